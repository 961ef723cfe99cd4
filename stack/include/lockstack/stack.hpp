// Stack: a last-in, first-out stack of unsigned 32-bit integers that several
// threads may share.
//
// Every operation takes the stack's own lock (a binary, non-re-entrant lock)
// for its whole work, so each one is atomic with respect to the others: a
// pop never sees half a push, and count() is the count at some instant
// between the call and the return. Sequences of operations are not atomic;
// a caller that needs, say, "top then pop" as one step must hold a lock of
// its own around them. The one-step operations cover the usual cases:
// tryPop() and tryTop() tell an empty stack in the same step that reads
// it, tryPush() reports a push that cannot be stored, pushMany() and
// popMany() move a whole batch under one lock hold, and waitPop() and
// waitPopMany() sleep until there is an item, or a batch, to take.
//
// Storage follows the item count: the stack holds max(count, capacity)
// slots of 4 bytes. Pushes and pops within the capacity never re-size;
// beyond it every push grows the storage by exactly one slot and every pop
// gives one back, while pushMany() and popMany() re-size once per call
// whatever the number of items. A caller expecting many items sets a larger
// capacity, at construction or through setCapacity().
//
// Running out of memory: the capacity is a reservation, and a stack that
// cannot have it goes on without it; a shrink that fails keeps the larger
// block. push() ends the process when its item cannot be stored; tryPush()
// and pushMany() return false instead and leave the stack exactly as it
// was. No operation throws: each one, and the constructor, is noexcept.
// Every result that says something (an item, a count, whether a push was
// stored) is [[nodiscard]]: to drop one on purpose, cast it to void.
//
// Empty stack: pop() and top() return 0, tryPop() and tryTop() return
// std::nullopt, popMany() returns 0, and popAll(), setTop() and swap() do
// nothing. 0 is also a legal item: tell the two apart by tryPop() or
// tryTop(), or by count() when no other thread can change the stack.
//
// Waiting: waitPop() and waitPopMany() sleep while the stack is empty,
// without a time limit or until their timeout, and every push (push(),
// tryPush(), pushMany()) compiled from these headers wakes as many sleeping
// waiters as it stored items, of those that no earlier push or close has
// woken; one compiled from 1.0's wakes none (see waitPop()). With nobody
// waiting, or every sleeper already woken, a push makes no system call for
// them.
// With an item on the stack, waitPop() costs what tryPop() costs: it reads
// no clock.
//
// Closing: close() ends the waiting for good. Every waitPop() asleep on the
// stack returns std::nullopt (waitPopMany() 0), and so does every later one
// that finds the stack empty, at once; items on the stack and items pushed
// later are still handed out, top first, so a closed stack drains.
// closeWhenIdle(n) lets the stack close itself once n threads wait on it
// while it is empty: the end of a worklist whose every pusher is one of
// those n threads.
//
// A Stack is used in place: it is neither copyable nor movable. Construction
// and destruction must not race with any other use of the same stack; a
// thread still in waitPop() is such a use, so a stack must not be destroyed
// while threads wait on it: the destructor, which takes the lock, ends the
// process with a one-line message when it finds one. So is a push until it
// returns: it wakes its waiters after letting the lock go, and a waiter may
// have its item first.
//
// fork(): the child has a copy of every stack as it was at that instant,
// and only the thread that forked. It may go on using a stack on which no
// thread of the parent was inside an operation at the fork, other than
// asleep in waitPop(). Such a sleeper does not exist in the child but stays
// counted there as a waiter, which costs the child's pushes only wake-ups
// that find nobody, and which closeWhenIdle() counts as a worker; the child
// must not destroy that stack, and ends with _exit(), as a child of a
// threaded process should. A stack that a thread
// of the parent was inside any other operation on may hold a lock that no
// thread of the child will let go: the child must not touch it.
//
// Signal handlers: no operation, the constructor and destructor included,
// may be called from one. Each takes the lock, which is not re-entrant: a
// handler that interrupts an operation of its own thread on the same stack
// waits for ever for a lock that thread holds, and several allocate.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "lockstack/event_count.hpp"
#include "lockstack/export.hpp"
#include "lockstack/lock.hpp"
#include "lockstack/storage.hpp"
#include "lockstack/thread_annotations.hpp"
#include "lockstack/timeout.hpp"

// push(), pop() and tryPop() carry their growth and shrink beyond the
// capacity inline, which makes them large enough for a compiler to call
// them out of line; within the capacity that call would cost about as much
// as the work, so they are always inlined.
#if defined(__GNUC__)
#define LOCKSTACK_NOINLINE __attribute__((noinline))
#define LOCKSTACK_ALWAYS_INLINE __attribute__((always_inline))
#else
#define LOCKSTACK_NOINLINE
#define LOCKSTACK_ALWAYS_INLINE
#endif

namespace lockstack {

// The padding is the lock's cache line of its own (see lock_). Exported
// member by member (lockstack/export.hpp), so that its private helpers stay
// inside the library.
class Stack {  // NOLINT(clang-analyzer-optin.performance.Padding)
 public:
  // An empty stack reserving `capacity` slots (0 is taken as 1). If that
  // reservation cannot be had it falls back to 1 slot, and if even that
  // cannot be had, to none: the first push then asks for its slot.
  LOCKSTACK_API explicit Stack(std::uint32_t capacity) noexcept;
  // Releases the storage and the lock. No other thread may be using it; a
  // thread waiting in waitPop() ends the process instead, with the line
  // "lockstack: stack destroyed while N threads wait in waitPop()".
  LOCKSTACK_API ~Stack();

  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;

  // Removes every item; the storage becomes a fresh block of `capacity`
  // slots (the old one is kept if the new one cannot be had). Does nothing
  // when empty.
  LOCKSTACK_API void popAll() noexcept LOCKSTACK_EXCLUDES(lock_);

  // Puts `value` on top. If there is no room for it (the storage cannot
  // grow, or 2^32 - 1 items are already on the stack), the process ends
  // with a one-line message on standard error: an item is never dropped.
  void push(std::uint32_t value) noexcept LOCKSTACK_ALWAYS_INLINE LOCKSTACK_EXCLUDES(lock_) {
    std::uint32_t toWake = 0;
    {
      LockGuard guard(lock_);
      if (count_ < capacity_ || growForPush()) {
        items_.slots()[count_++] = value;
      } else {
        pushBeyondCapacity(value);
      }
      toWake = claimWakesForPush(1);
    }
    wakeAfterPush(toWake);
  }

  // Removes the top item and returns it; 0 when empty.
  [[nodiscard]] std::uint32_t pop() noexcept LOCKSTACK_ALWAYS_INLINE LOCKSTACK_EXCLUDES(lock_) {
    LockGuard guard(lock_);
    if (count_ == 0) return 0;
    return takeTop();
  }

  // The top item, left in place; 0 when empty.
  [[nodiscard]] std::uint32_t top() const noexcept LOCKSTACK_EXCLUDES(lock_) {
    LockGuard guard(lock_);
    return count_ == 0 ? 0 : items_.slots()[count_ - 1];
  }

  // Overwrites the top item with `value`; does nothing when empty.
  void setTop(std::uint32_t value) noexcept LOCKSTACK_EXCLUDES(lock_) {
    LockGuard guard(lock_);
    if (count_ != 0) items_.slots()[count_ - 1] = value;
  }

  // Exchanges the two topmost items; does nothing with fewer than two.
  void swap() noexcept LOCKSTACK_EXCLUDES(lock_) {
    LockGuard guard(lock_);
    if (count_ < 2) return;
    std::uint32_t* const slots = items_.slots();
    const std::uint32_t below = slots[count_ - 2];
    slots[count_ - 2] = slots[count_ - 1];
    slots[count_ - 1] = below;
  }

  // The number of items on the stack.
  [[nodiscard]] std::uint32_t count() const noexcept LOCKSTACK_EXCLUDES(lock_) {
    LockGuard guard(lock_);
    return count_;
  }

  // Sets the reserved capacity to `capacity` (0 allowed) and re-sizes the
  // storage to max(count, capacity) when the new capacity is above the old
  // one or above the count; otherwise the storage keeps its size and later
  // pops shrink it. No item is ever removed. If the larger storage cannot be
  // had, the stack stays exactly as it was.
  LOCKSTACK_API void setCapacity(std::uint32_t capacity) noexcept LOCKSTACK_EXCLUDES(lock_);

  // Removes the top item and returns it; std::nullopt when empty. The
  // storage shrinks as in pop().
  [[nodiscard]] std::optional<std::uint32_t> tryPop() noexcept LOCKSTACK_ALWAYS_INLINE
      LOCKSTACK_EXCLUDES(lock_) {
    LockGuard guard(lock_);
    if (count_ == 0) return std::nullopt;
    return takeTop();
  }

  // The top item, left in place; std::nullopt when empty.
  [[nodiscard]] std::optional<std::uint32_t> tryTop() const noexcept LOCKSTACK_EXCLUDES(lock_) {
    LockGuard guard(lock_);
    if (count_ == 0) return std::nullopt;
    return items_.slots()[count_ - 1];
  }

  // Puts `value` on top, as push() does, and returns true. If there is no
  // room for it (the storage cannot grow, or 2^32 - 1 items are already on
  // the stack) it returns false and the stack is exactly as it was.
  [[nodiscard]] bool tryPush(std::uint32_t value) noexcept LOCKSTACK_EXCLUDES(lock_) {
    std::uint32_t toWake = 0;
    {
      LockGuard guard(lock_);
      if (count_ < capacity_) {
        items_.slots()[count_++] = value;
      } else if (!appendBeyondCapacity(&value, 1)) {
        return false;
      }
      toWake = claimWakesForPush(1);
    }
    wakeAfterPush(toWake);
    return true;
  }

  // Pushes items[0] to items[n - 1] in that order, so that items[n - 1] ends
  // on top, all or none: beyond the capacity the storage grows once, to the
  // new count. Returns false, the stack exactly as it was, when the storage
  // cannot grow or the count would pass 2^32 - 1. n == 0 touches nothing;
  // items == nullptr with n above 0 ends the process with a one-line message.
  [[nodiscard]] bool pushMany(const std::uint32_t* items, std::size_t n) noexcept
      LOCKSTACK_EXCLUDES(lock_) {
    if (n == 0) return true;
    if (items == nullptr) abortNullBatch("pushMany", n);
    std::uint32_t toWake = 0;
    {
      LockGuard guard(lock_);
      if (count_ <= capacity_ && n <= capacity_ - count_) {
        std::copy_n(items, n, items_.slots() + count_);
        count_ += static_cast<std::uint32_t>(n);
      } else if (!appendBeyondCapacity(items, n)) {
        return false;
      }
      toWake = claimWakesForPush(n);
    }
    wakeAfterPush(toWake);
    return true;
  }

  // Pops min(max, count) items into out[0], out[1], ..., the top first, and
  // returns how many; 0 when empty or max is 0, the stack then untouched.
  // The storage shrinks once, to max(count, capacity), as in pop(). out ==
  // nullptr with max above 0 ends the process with a one-line message, even
  // when the stack is empty.
  [[nodiscard]] std::size_t popMany(std::uint32_t* out, std::size_t max) noexcept
      LOCKSTACK_EXCLUDES(lock_) {
    if (out == nullptr && max != 0) abortNullBatch("popMany", max);
    LockGuard guard(lock_);
    return takeTopMany(out, max);
  }

  // The reserved capacity: what the constructor or the last setCapacity()
  // set, or less if the reservation could not be had.
  [[nodiscard]] std::uint32_t capacity() const noexcept LOCKSTACK_EXCLUDES(lock_) {
    LockGuard guard(lock_);
    return capacity_;
  }

  // Whether the stack holds no item.
  [[nodiscard]] bool empty() const noexcept LOCKSTACK_EXCLUDES(lock_) {
    LockGuard guard(lock_);
    return count_ == 0;
  }

  // Removes the top item and returns it, first sleeping, without a time
  // limit, for as long as the stack is empty and open; std::nullopt once it
  // is closed and empty (at once if it already was). The storage shrinks as
  // in pop(). With an item there it is tryPop(), and reads no clock.
  // A push compiled from 1.0's headers wakes no waiter (its inline code
  // predates waitPop()): its item is stored, and a waiter takes it only at
  // its timeout, or never without one. Rebuild every part of a program that
  // pushes onto a stack that threads wait on.
  [[nodiscard]] std::optional<std::uint32_t> waitPop() noexcept LOCKSTACK_ALWAYS_INLINE
      LOCKSTACK_EXCLUDES(lock_) {
    return waitPop(noTimeLimit());
  }

  // As waitPop(), but also returns std::nullopt once `timeout` has passed
  // with the stack empty, and never before: a signal, a spurious wake-up or
  // an item that another thread took first sends it back to sleep for the
  // rest of the time, measured on std::chrono::steady_clock from the moment
  // it found the stack empty (the clock is read only then). Any duration
  // type will do (integer or floating point, any period): it is rounded up
  // to whole nanoseconds, never down. A timeout of 0 or less, or NaN, is
  // tryPop(); one of 292 years or more, or infinity, has no limit. closed()
  // tells a timeout from a close.
  template <class Rep, class Period>
  [[nodiscard]] LOCKSTACK_ALWAYS_INLINE std::optional<std::uint32_t> waitPop(
      std::chrono::duration<Rep, Period> timeout) noexcept LOCKSTACK_EXCLUDES(lock_) {
    {
      LockGuard guard(lock_);
      if (count_ != 0) return takeTop();
    }
    std::uint32_t item = 0;
    if (waitWhileEmptyInLibrary(nanosecondsAtLeast(timeout), item)) return item;
    return std::nullopt;
  }

  // Pops min(max, count) items into out[0], out[1], ..., the top first, as
  // popMany() does, and returns how many, first sleeping, without a time
  // limit, for as long as the stack is empty and open; 0 once it is closed
  // and empty (at once if it already was). The items are taken in the one
  // lock hold that finds them, so a batch pushed by one pushMany() comes out
  // whole, its last item first, unless another thread takes part of it
  // first. A thread asleep here is a waiter as one in waitPop() is: a push
  // wakes it, close() ends its wait, and closeWhenIdle() counts it. max == 0
  // returns 0 at once, without taking the lock or waiting; out == nullptr
  // with max above 0 ends the process with a one-line message, even when
  // the stack is closed. With an item on the stack it is popMany(), and
  // reads no clock. A push compiled from 1.0's headers wakes no waiter, as
  // for waitPop().
  [[nodiscard]] std::size_t waitPopMany(std::uint32_t* out,
                                        std::size_t max) noexcept LOCKSTACK_ALWAYS_INLINE
      LOCKSTACK_EXCLUDES(lock_) {
    return waitPopMany(out, max, noTimeLimit());
  }

  // As waitPopMany(), but also returns 0 once `timeout` has passed with the
  // stack empty, and never before, measured and rounded as for
  // waitPop(timeout): a timeout of 0 or less, or NaN, is popMany(); one of
  // 292 years or more, or infinity, has no limit. closed() tells a timeout
  // from a close.
  template <class Rep, class Period>
  [[nodiscard]] LOCKSTACK_ALWAYS_INLINE std::size_t waitPopMany(
      std::uint32_t* out, std::size_t max, std::chrono::duration<Rep, Period> timeout) noexcept
      LOCKSTACK_EXCLUDES(lock_) {
    if (max == 0) return 0;
    if (out == nullptr) abortNullBatch("waitPopMany", max);
    {
      LockGuard guard(lock_);
      if (count_ != 0) return takeTopMany(out, max);
    }
    return waitWhileEmptyManyInLibrary(nanosecondsAtLeast(timeout), out, max);
  }

  // Closes the stack, for good: every waitPop() asleep on it returns
  // std::nullopt, and every later waitPop() that finds it empty does so at
  // once; waitPopMany() returns 0 alike. Pushes still store their items and
  // pops still take them, top first, so a closed stack drains. Costs each
  // sleeping waiter that no push has woken yet one wake-up, and nothing
  // when nobody waits; closing a closed stack does nothing. Never
  // allocates.
  void close() noexcept LOCKSTACK_EXCLUDES(lock_) {
    lock_.beforeHoldOutOfSight();
    closeAndWakeWaiters();
    lock_.afterHoldOutOfSight();
  }

  // Whether the stack is closed (by close() or closeWhenIdle()); once true,
  // true for good. Tells a waitPop()'s std::nullopt at a close from one at a
  // timeout.
  [[nodiscard]] bool closed() const noexcept LOCKSTACK_EXCLUDES(lock_) {
    LockGuard guard(lock_);
    return closed_;
  }

  // Has the stack close itself, as close() does, as soon as `workers`
  // threads wait in waitPop() or waitPopMany() on it at once while it is
  // empty (a timed one counts while it waits); if that many already wait
  // on it empty, it closes now. 0, the default, means never. Suits a worklist whose every
  // pusher is one of those waiting workers: with no item on the stack and
  // none being worked on, none can come. The first items must be on the
  // stack before the workers start, or the first workers to find it empty
  // close it before the work has begun. Never allocates.
  void closeWhenIdle(std::uint32_t workers) noexcept LOCKSTACK_EXCLUDES(lock_) {
    lock_.beforeHoldOutOfSight();
    closeWhenIdleAndWake(workers);
    lock_.afterHoldOutOfSight();
  }

 private:
  friend class StackProbe;  // tests: reaches the fields directly

  // Beyond the capacity, where the storage holds exactly count_ slots,
  // grows it by the slot that push() needs, or ends the process when it
  // cannot. Returns false, having done nothing, when the storage has slots
  // to spare (after setCapacity() lowered the capacity): that rare push goes
  // out of line.
  bool growForPush() noexcept LOCKSTACK_REQUIRES(lock_) {
    if (count_ != items_.size()) return false;
    if (!items_.resizeNow(count_ + 1)) abortUnstoredPush();
    return true;
  }
  // push() beyond the capacity while the storage has slots to spare (after
  // setCapacity() lowered the capacity), and in programs built against 1.0,
  // whose inline push() calls it for every push beyond the capacity.
  // Exported for both.
  LOCKSTACK_API LOCKSTACK_NOINLINE void pushBeyondCapacity(std::uint32_t value) noexcept
      LOCKSTACK_REQUIRES(lock_);
  // Ends the process for a push() whose storage could not grow by its slot,
  // saying why. Exported: the inline push() calls it.
  [[noreturn]] LOCKSTACK_API LOCKSTACK_NOINLINE void abortUnstoredPush() const noexcept
      LOCKSTACK_REQUIRES(lock_);
  // Ends the process for a pushMany(), popMany() or waitPopMany() given a
  // null pointer and a count above 0, saying so. Exported: all are inline.
  [[noreturn]] LOCKSTACK_API LOCKSTACK_NOINLINE static void abortNullBatch(const char* operation,
                                                                           std::size_t n) noexcept;
  // Stores items[0..n) on top when the storage can grow to the new count;
  // otherwise returns false having changed nothing.
  LOCKSTACK_API LOCKSTACK_NOINLINE bool appendBeyondCapacity(const std::uint32_t* items,
                                                             std::size_t n) noexcept
      LOCKSTACK_REQUIRES(lock_);
  // Whether the storage holds at least `slots` (1 or more) slots once it has
  // been re-sized to exactly that many; a failed re-size keeps the block as
  // it was. Inline in the library's growth paths, and not exported.
  bool growTo(std::uint32_t slots) noexcept LOCKSTACK_REQUIRES(lock_);

  // Pops min(max, count_) items into out, the top first, and returns how
  // many; with none popped the storage is left alone.
  std::uint32_t takeTopMany(std::uint32_t* out, std::size_t max) LOCKSTACK_REQUIRES(lock_) {
    const std::uint32_t popped = max < count_ ? static_cast<std::uint32_t>(max) : count_;
    if (popped == 0) return 0;
    const std::uint32_t* const slots = items_.slots();
    std::reverse_copy(slots + (count_ - popped), slots + count_, out);
    count_ -= popped;
    shrinkStorage();
    return popped;
  }

  // Removes the top item, which must exist, and returns it.
  std::uint32_t takeTop() LOCKSTACK_REQUIRES(lock_) {
    const std::uint32_t value = items_.slots()[--count_];
    shrinkStorage();
    return value;
  }

  // Re-sizes to max(count, capacity) after items went. A failed shrink
  // keeps the larger block; nothing is lost. Beyond the capacity the storage
  // held at least one slot per item that was there, so there is a slot to
  // give back: no compare with its size is needed first. At the capacity or
  // below, it goes back to the capacity (at 0, the block goes).
  void shrinkStorage() LOCKSTACK_REQUIRES(lock_) {
    if (count_ > capacity_) {
      static_cast<void>(items_.resizeNow(count_));
    } else if (items_.size() != capacity_) {
      static_cast<void>(items_.resize(capacity_));
    }
  }

  // A function, not a static data member: a DLL's importers could not reach
  // the member's one definition.
  static constexpr std::chrono::nanoseconds noTimeLimit() noexcept {
    return internal::kNoTimeLimit;
  }

  // `timeout` rounded up to whole nanoseconds, 0 when negative or NaN, and
  // noTimeLimit() when it is that long or longer (lockstack/timeout.hpp).
  template <class Rep, class Period>
  static std::chrono::nanoseconds nanosecondsAtLeast(
      std::chrono::duration<Rep, Period> timeout) noexcept {
    return internal::nanosecondsAtLeast(timeout);
  }

  // waitWhileEmpty(), whose lock is taken in the library, as ThreadSanitizer
  // must see it from the caller's side (lockstack/lock.hpp).
  bool waitWhileEmptyInLibrary(std::chrono::nanoseconds timeout, std::uint32_t& item) noexcept
      LOCKSTACK_EXCLUDES(lock_) {
    lock_.beforeHoldOutOfSight();
    const bool took = waitWhileEmpty(timeout, item);
    lock_.afterHoldOutOfSight();
    return took;
  }
  // waitPop()'s work once its first look found the stack empty: takes the
  // lock again, and from there on is the whole wait, an item that came in
  // between included; true, the item in `item`, when it took one. `timeout`
  // is noTimeLimit() or at least 0. Out of line, so that the inline look
  // costs what tryPop() costs (a std::optional returned from here would be
  // merged with the look's through memory); exported, since the inline
  // waitPop() calls it.
  LOCKSTACK_API LOCKSTACK_NOINLINE bool waitWhileEmpty(std::chrono::nanoseconds timeout,
                                                       std::uint32_t& item) noexcept
      LOCKSTACK_EXCLUDES(lock_);
  // waitWhileEmptyMany(), as waitWhileEmptyInLibrary() is waitWhileEmpty().
  std::size_t waitWhileEmptyManyInLibrary(std::chrono::nanoseconds timeout, std::uint32_t* out,
                                          std::size_t max) noexcept LOCKSTACK_EXCLUDES(lock_) {
    lock_.beforeHoldOutOfSight();
    const std::size_t taken = waitWhileEmptyMany(timeout, out, max);
    lock_.afterHoldOutOfSight();
    return taken;
  }
  // waitPopMany()'s work once its first look found the stack empty, as
  // waitWhileEmpty() is waitPop()'s: returns how many items it popped into
  // out (max is 1 or more, out not null). Exported, since the inline
  // waitPopMany() calls it.
  LOCKSTACK_API LOCKSTACK_NOINLINE std::size_t waitWhileEmptyMany(std::chrono::nanoseconds timeout,
                                                                  std::uint32_t* out,
                                                                  std::size_t max) noexcept
      LOCKSTACK_EXCLUDES(lock_);
  // What waitWhileEmpty() and waitWhileEmptyMany() share: a fresh look
  // under the lock, the sleep while empty, then the take of up to `max`
  // items in the hold that ends the sleep.
  std::size_t takeAfterWaitingWhileEmpty(std::chrono::nanoseconds timeout, std::uint32_t* out,
                                         std::size_t max) noexcept LOCKSTACK_EXCLUDES(lock_);
  // Counted in waiters_, sleeps until the stack has an item, is closed or
  // `deadline` has passed; closes it when the idle rule says so, and then
  // returns how many other waiters to wake once the lock is let go.
  std::uint32_t sleepWhileEmpty(EventCount::Clock::time_point deadline) LOCKSTACK_REQUIRES(lock_);
  // close() and closeWhenIdle() in the library, whose lock ThreadSanitizer
  // does not see there: their inline callers tell it of the hold, so that
  // what a thread did before a close is ordered before what a waiter that
  // the close ended does next. Exported: the inline callers call them.
  LOCKSTACK_API void closeAndWakeWaiters() noexcept LOCKSTACK_EXCLUDES(lock_);
  LOCKSTACK_API void closeWhenIdleAndWake(std::uint32_t workers) noexcept LOCKSTACK_EXCLUDES(lock_);
  // Whether closeWhenIdle()'s count of workers wait on the stack.
  bool allWorkersWait() const LOCKSTACK_REQUIRES(lock_) {
    return idleWorkers_ != 0 && waiters_ >= idleWorkers_;
  }
  // Closes an open stack and returns how many of the threads waiting on it
  // it has granted a wake, every one not yet granted one (step 2 of the wake
  // rule); 0 when it was closed already.
  std::uint32_t markClosed() LOCKSTACK_REQUIRES(lock_);

  // The wake rule: a push or a close wakes only sleepers that no earlier
  // push or close has woken. It is the counting of glibc's condition
  // variable before 2.25 (nptl/DESIGN-condvar.txt: a signal wakes only while
  // total_seq, the waiters, is ahead of wakeup_seq, the wakes granted, and a
  // waiter that returns consumes one, woken_seq), kept here under the
  // stack's own lock: waiters_ is the threads in the wait, woken_ those of
  // them that a wake has been granted to and that have not yet had the lock
  // again. The steps, each under the lock:
  //  1. A push of k items grants min(k, waiters_ - woken_) wakes, adding
  //     them to woken_ (claimWakesForPush), and makes that many wake-ups
  //     once the lock is let go; none, and no system call, when every
  //     waiter has been granted one.
  //  2. A close grants every wake not yet granted (markClosed).
  //  3. Each return from the event count's wait, whatever ended it (a
  //     notify, a signal, a timeout, nothing at all), takes one off woken_
  //     while it is above 0 (sleepWhileEmpty).
  // Why no wake-up is lost: call a waiter due when it will come back to
  // the lock without another notify. woken_ never exceeds the waiters due.
  // A grant is made under the lock, when every counted waiter is in the
  // event count's wait, and at least waiters_ - woken_ of them are not due;
  // each of those read the event count's word before the grant, and the
  // notify that follows advances the word before it wakes anyone, so each
  // one not yet asleep returns at once, and of those asleep the notify
  // wakes k (the futex, SRW) or all (the parking lot): at least k more are
  // due. A thread that counts itself between the grant and the notify may
  // be woken in place of one the grant stood for; it is then due instead:
  // woken_ counts wakes, not threads, and which waiter comes back does not
  // matter, only how many. Step 3 takes a due waiter's return off both
  // sides; a return that was not due (a signal, a timeout, a spurious one)
  // takes one off woken_ alone, which leaves it low: that costs a later
  // push a wake-up, never a sleeper left asleep. So a push that grants
  // fewer wakes than its items finds every other waiter due, on its way to
  // the lock to take an item or see the close.
  //
  // Under the lock, after a push of `items` items: the wakes it grants
  // (step 1). With nobody waiting it costs one load of waiters_, beside
  // count_, and this test.
  std::uint32_t claimWakesForPush(std::size_t items) LOCKSTACK_REQUIRES(lock_) {
    if (waiters_ == 0) return 0;
    return claimWakes(items);
  }
  // Grants up to `wanted` of the wakes not yet granted; returns how many.
  std::uint32_t claimWakes(std::size_t wanted) LOCKSTACK_REQUIRES(lock_) {
    const std::uint32_t notYetWoken = waiters_ - woken_;
    const std::uint32_t wakes =
        wanted < notYetWoken ? static_cast<std::uint32_t>(wanted) : notYetWoken;
    woken_ += wakes;
    return wakes;
  }
  // After the push's hold, with the lock let go, so that a woken waiter does
  // not find it still held.
  void wakeAfterPush(std::uint32_t toWake) noexcept LOCKSTACK_EXCLUDES(lock_) {
    if (toWake != 0) wakeWaiters(toWake);
  }
  // Lets up to `waiters` sleepers go. Exported: the inline pushes call it.
  // Pushes compiled from 1.1's headers call it too, with min(items,
  // waiters_) read under their lock and no wake granted: they wake as 1.1
  // did, sleepers already woken included, and leave woken_ as it was, which
  // is only ever low, never high, by step 3; so they neither lose a wake-up
  // nor make a later push skip a sleeper.
  LOCKSTACK_API LOCKSTACK_NOINLINE void wakeWaiters(std::uint32_t waiters) noexcept
      LOCKSTACK_EXCLUDES(lock_);

  static constexpr std::size_t kCacheLineBytes = 64;

  Storage items_ LOCKSTACK_GUARDED_BY(lock_);
  std::uint32_t count_ LOCKSTACK_GUARDED_BY(lock_) = 0;
  std::uint32_t capacity_ LOCKSTACK_GUARDED_BY(lock_) = 0;
  // Threads in waitPop() or waitPopMany() that found the stack empty, on
  // the line that a push already works on.
  std::uint32_t waiters_ LOCKSTACK_GUARDED_BY(lock_) = 0;
  // Where they sleep; touched only when waiters_ is not 0.
  EventCount arrivals_;
  // Set once, by close() or by the last idle worker, never cleared; and
  // closeWhenIdle()'s count of workers (0: never). Both in the first line's
  // padding, where 1.0 programs already place bytes for them.
  bool closed_ LOCKSTACK_GUARDED_BY(lock_) = false;
  std::uint32_t idleWorkers_ LOCKSTACK_GUARDED_BY(lock_) = 0;
  // Of the waiters_, those granted a wake that have not yet had the lock
  // again (the wake rule, at claimWakesForPush()); never above waiters_.
  // In the same padding.
  std::uint32_t woken_ LOCKSTACK_GUARDED_BY(lock_) = 0;
  // On a cache line of its own: threads that wait for the lock then keep
  // taking that line, not the one with the fields the holder is working on.
  alignas(kCacheLineBytes) mutable Lock lock_;
};

}  // namespace lockstack
