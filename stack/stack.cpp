#include "lockstack/stack.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <ratio>

#include "heap.hpp"

namespace lockstack {

namespace {

// A Stack as 1.0 laid it out, for this platform's lock: the storage (a
// pointer and a size), the count and the capacity on the first cache line,
// the lock on a line of its own. Programs built against 1.0 place a Stack of
// this size and alignment, and their inline operations reach these fields at
// these offsets: through 1.x a field that is added must fit in the first
// line's padding. The constructor checks it, where the fields can be named.
struct StackOf1_0 {  // NOLINT(clang-analyzer-optin.performance.Padding)
  struct {
    std::uint32_t* block;
    std::uint32_t size;
  } items;
  std::uint32_t count;
  std::uint32_t capacity;
  alignas(64) Lock lock;
};

// An item that cannot be stored has nowhere to go: going on would either
// drop it or write past the storage.
[[noreturn]] void abortPush(const char* reason) noexcept {
  std::fprintf(stderr, "lockstack: cannot push: %s\n", reason);
  std::abort();
}

// A waiter would sleep for ever on freed memory, or wake to touch it: better
// that the program stops here, saying why, than later and silently.
[[noreturn]] void abortDestroyedWhileWaiting(std::uint32_t waiters) noexcept {
  std::fprintf(stderr, "lockstack: stack destroyed while %u threads wait in waitPop()\n",
               static_cast<unsigned>(waiters));
  std::abort();
}

// When a wait of `timeout` from now ends: Clock::time_point::max() for no
// limit, and for a time beyond the clock's range. The room left is taken
// from max() only when the clock reads 0 or more, where the difference
// cannot overflow; from a negative time every timeout fits.
EventCount::Clock::time_point deadlineAfter(std::chrono::nanoseconds timeout) {
  using Clock = EventCount::Clock;
  static_assert(std::ratio_less_equal_v<std::nano, Clock::period>,
                "a timeout in nanoseconds, rounded up to the clock's ticks, never overflows them");
  if (timeout == std::chrono::nanoseconds::max()) return Clock::time_point::max();
  const Clock::time_point now = Clock::now();
  const auto ticks = std::chrono::ceil<Clock::duration>(timeout);
  if (now.time_since_epoch() >= Clock::duration::zero() && ticks >= Clock::time_point::max() - now)
    return Clock::time_point::max();
  return now + ticks;
}

}  // namespace

Stack::Stack(std::uint32_t capacity) noexcept {
  static_assert(sizeof(Stack) == sizeof(StackOf1_0), "a Stack keeps the size of 1.0 through 1.x");
  static_assert(alignof(Stack) == alignof(StackOf1_0),
                "a Stack keeps the alignment of 1.0 through 1.x");
  static_assert(offsetof(Stack, items_) == offsetof(StackOf1_0, items) &&
                    offsetof(Storage, block_) == offsetof(decltype(StackOf1_0::items), block) &&
                    offsetof(Storage, size_) == offsetof(decltype(StackOf1_0::items), size) &&
                    offsetof(Stack, count_) == offsetof(StackOf1_0, count) &&
                    offsetof(Stack, capacity_) == offsetof(StackOf1_0, capacity) &&
                    offsetof(Stack, lock_) == offsetof(StackOf1_0, lock),
                "every field of 1.0 keeps its offset through 1.x");
  // Where 1.0 programs' Stack has padding.
  static_assert(offsetof(Stack, closed_) < kCacheLineBytes &&
                    offsetof(Stack, idleWorkers_) + sizeof(idleWorkers_) <= kCacheLineBytes &&
                    offsetof(Stack, woken_) + sizeof(woken_) <= kCacheLineBytes,
                "the fields added since 1.0 fit in the first cache line's padding");
  LockGuard guard(lock_);
  capacity_ = capacity == 0 ? 1 : capacity;
  if (items_.resize(capacity_)) return;
  capacity_ = items_.resize(1) ? 1 : 0;
}

Stack::~Stack() {
  LockGuard guard(lock_);
  if (waiters_ != 0) abortDestroyedWhileWaiting(waiters_);
  static_cast<void>(items_.resize(0));
  capacity_ = 0;
  count_ = 0;
}

void Stack::popAll() noexcept {
  LockGuard guard(lock_);
  if (count_ == 0) return;
  count_ = 0;
  // Keeping the old block when no fresh one can be had loses nothing.
  static_cast<void>(items_.renew(capacity_));
}

// Defined before its callers, so that both inline it.
bool Stack::growTo(std::uint32_t slots) noexcept {
  // The block may be larger than needed after setCapacity(); a shrink that
  // fails still leaves the slots the new items need.
  return slots == items_.size() || items_.reallocate(slots) || items_.size() >= slots;
}

void Stack::pushBeyondCapacity(std::uint32_t value) noexcept {
  if (count_ == std::numeric_limits<std::uint32_t>::max()) {
    abortPush("the stack already holds 4294967295 items");
  }
  const std::uint32_t grown = count_ + 1;
  if (!growTo(grown)) abortPush("out of memory");
  items_.slots()[count_] = value;
  count_ = grown;
}

void Stack::abortUnstoredPush() const noexcept {
  if (count_ == std::numeric_limits<std::uint32_t>::max()) {
    abortPush("the stack already holds 4294967295 items");
  }
  abortPush("out of memory");
}

void Stack::abortNullBatch(const char* operation, std::size_t n) noexcept {
  std::fprintf(stderr, "lockstack: %s() given a null pointer and a count of %zu\n", operation, n);
  std::abort();
}

bool Stack::appendBeyondCapacity(const std::uint32_t* items, std::size_t n) noexcept {
  // Checked before the sum is formed, so that neither it nor n wraps.
  if (n > std::numeric_limits<std::uint32_t>::max() - count_) return false;
  const auto grown = static_cast<std::uint32_t>(count_ + n);
  if (!growTo(grown)) return false;
  std::copy_n(items, n, items_.slots() + count_);
  count_ = grown;
  return true;
}

void Stack::setCapacity(std::uint32_t capacity) noexcept {
  LockGuard guard(lock_);
  if (capacity > capacity_ || capacity > count_) {
    const std::uint32_t wanted = capacity > count_ ? capacity : count_;
    if (!items_.resize(wanted) && items_.size() < wanted) return;
  }
  capacity_ = capacity;
}

// The deadline is fixed once, on the steady clock, so that however often the
// sleep is cut short the call waits for the whole of its time and no longer.
// A waiter counts itself in waiters_ for the whole wait, while the lock is
// held at every change, so that a push or a close sees it before the waiter
// can miss their wake (the event count reads its word under the same lock).
// The idle rule is looked at on every pass, not only on entry: after a push
// woke this waiter, a thread that does not wait (tryPop(), popMany()) may
// have emptied the stack again, and then nobody else would see the idle
// state.
std::size_t Stack::takeAfterWaitingWhileEmpty(std::chrono::nanoseconds timeout, std::uint32_t* out,
                                              std::size_t max) noexcept {
  std::uint32_t othersToWake = 0;
  std::size_t taken = 0;
  {
    LockGuard guard(lock_);
    if (count_ == 0 && !closed_ && timeout != std::chrono::nanoseconds::zero()) {
      othersToWake = sleepWhileEmpty(deadlineAfter(timeout));
    }
    if (count_ != 0) {
      taken = takeTopMany(out, max);
      // More threads than the idle rule's count may wait: one that leaves
      // with the last item can leave enough of the others idle, and none of
      // them would look again.
      if (count_ == 0 && allWorkersWait()) othersToWake = markClosed();
    }
  }
  if (othersToWake != 0) arrivals_.notify(othersToWake);
  return taken;
}

bool Stack::waitWhileEmpty(std::chrono::nanoseconds timeout, std::uint32_t& item) noexcept {
  return takeAfterWaitingWhileEmpty(timeout, &item, 1) != 0;
}

std::size_t Stack::waitWhileEmptyMany(std::chrono::nanoseconds timeout, std::uint32_t* out,
                                      std::size_t max) noexcept {
  return takeAfterWaitingWhileEmpty(timeout, out, max);
}

// Returns how many other waiters this one must wake, having closed the
// stack as its last idle worker. The idle worker leaves the count before it
// closes: it holds the lock, awake, and is no sleeper to grant a wake to.
std::uint32_t Stack::sleepWhileEmpty(EventCount::Clock::time_point deadline) {
  const bool limited = deadline != EventCount::Clock::time_point::max();
  ++waiters_;
  while (count_ == 0 && !closed_) {
    if (allWorkersWait()) {
      --waiters_;
      return markClosed();
    }
    if (limited && EventCount::Clock::now() >= deadline) break;
    arrivals_.wait(lock_, deadline);
    // Step 3 of the wake rule (stack.hpp): back with the lock, this thread
    // is no longer one that a granted wake is on its way to, whatever ended
    // the wait. Taking one off for a return that no grant stood behind
    // leaves woken_ low, which costs a wake-up, never loses one.
    if (woken_ != 0) --woken_;
  }
  --waiters_;
  return 0;
}

std::uint32_t Stack::markClosed() {
  if (closed_) return 0;
  closed_ = true;
  return claimWakes(waiters_);
}

void Stack::closeAndWakeWaiters() noexcept {
  std::uint32_t waiting = 0;
  {
    LockGuard guard(lock_);
    waiting = markClosed();
  }
  if (waiting != 0) arrivals_.notify(waiting);
}

void Stack::closeWhenIdleAndWake(std::uint32_t workers) noexcept {
  std::uint32_t waiting = 0;
  {
    LockGuard guard(lock_);
    idleWorkers_ = workers;
    if (count_ == 0 && allWorkersWait()) waiting = markClosed();
  }
  if (waiting != 0) arrivals_.notify(waiting);
}

// The count of wakes is granted under the lock by the caller (or, by a
// push compiled from 1.1's headers, not at all: see stack.hpp); here is only
// the notify.
void Stack::wakeWaiters(std::uint32_t waiters) noexcept { arrivals_.notify(waiters); }

}  // namespace lockstack
