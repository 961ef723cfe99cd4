// StackProbe: reaches a Stack's fields for states no sequence of operations
// can reach in a test's time (a count of 2^32 - 1), for the number of
// threads waiting, which no operation returns, for its lock, whose word
// LockProbe reads, for the event count's word, for the nanoseconds that
// waitPop(timeout) makes of a timeout, and for the pushes that programs
// built against 1.0 and 1.1 make. Stack names it a friend.
#pragma once

#include <chrono>
#include <cstdint>

#include "lockstack/lock.hpp"
#include "lockstack/stack.hpp"

namespace lockstack {

class StackProbe {
 public:
  // Threads in waitPop() that found the stack empty and have not yet
  // returned: once a test sees them here, a push must reach them.
  static std::uint32_t waiters(const Stack& stack) {
    LockGuard guard(stack.lock_);
    return stack.waiters_;
  }

  static Lock& lock(Stack& stack) { return stack.lock_; }

  // Where the waiters sleep: on the futex path the event count is its one
  // word, the address that its FUTEX_WAIT and FUTEX_WAKE calls name.
  static const void* arrivals(const Stack& stack) { return &stack.arrivals_; }

  template <class Rep, class Period>
  static std::chrono::nanoseconds nanosecondsAtLeast(std::chrono::duration<Rep, Period> timeout) {
    return Stack::nanosecondsAtLeast(timeout);
  }

  // push() as the 1.0 headers inline it: beyond the capacity every push
  // goes out of line, whatever the storage holds.
  static void pushAsOneDotZero(Stack& stack, std::uint32_t value) {
    LockGuard guard(stack.lock_);
    if (stack.count_ < stack.capacity_) {
      stack.items_.slots()[stack.count_++] = value;
    } else {
      stack.pushBeyondCapacity(value);
    }
  }

  // push() as the 1.1 headers inline it: min(1, waiters_) read under the
  // lock, then that many woken, with no wake granted under the lock.
  static void pushAsOneDotOne(Stack& stack, std::uint32_t value) {
    std::uint32_t waiting = 0;
    {
      LockGuard guard(stack.lock_);
      if (stack.count_ < stack.capacity_ || stack.growForPush()) {
        stack.items_.slots()[stack.count_++] = value;
      } else {
        stack.pushBeyondCapacity(value);
      }
      waiting = stack.waiters_;
    }
    if (waiting != 0) stack.wakeWaiters(1);
  }

  // Wakes one thread asleep in waitPop(), as a push of one item does after
  // it has let the lock go.
  static void wakeOneWaiter(Stack& stack) { stack.wakeWaiters(1); }

  // The storage is left as it is: with a count above its size only an
  // operation that fails before touching a slot may follow.
  static void setCount(Stack& stack, std::uint32_t count) {
    LockGuard guard(stack.lock_);
    stack.count_ = count;
  }
};

}  // namespace lockstack
