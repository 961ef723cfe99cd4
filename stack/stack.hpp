// Stack: a last-in, first-out stack of unsigned 32-bit integers that several
// threads may share.
//
// Every operation takes the stack's own lock (a binary, non-re-entrant lock)
// for its whole work, so each one is atomic with respect to the others: a
// pop never sees half a push, and count() is the count at some instant
// between the call and the return. Sequences of operations are not atomic;
// a caller that needs, say, "top then pop" as one step must hold a lock of
// its own around them.
//
// Storage follows the item count: the stack holds max(count, capacity)
// slots of 4 bytes. Pushes and pops within the capacity never re-size;
// beyond it every push grows the storage by exactly one slot and every pop
// gives one back. A caller expecting many items sets a larger capacity, at
// construction or through setCapacity().
//
// Running out of memory: the capacity is a reservation, and a stack that
// cannot have it goes on without it; a shrink that fails keeps the larger
// block. Only an item that cannot be stored at all (see push) ends the
// process. No operation returns an error or throws.
//
// Empty stack: pop() and top() return 0, and popAll(), setTop() and swap()
// do nothing. 0 is also a legal item, so tell the two apart by count().
//
// A Stack is used in place: it is neither copyable nor movable. Construction
// and destruction must not race with any other use of the same stack.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stack/export.hpp"
#include "stack/lock.hpp"
#include "stack/storage.hpp"
#include "stack/thread_annotations.hpp"

#if defined(__GNUC__)
#define LOCKSTACK_NOINLINE __attribute__((noinline))
#else
#define LOCKSTACK_NOINLINE
#endif

namespace lockstack {

// The padding is the lock's cache line of its own (see lock_).
class LOCKSTACK_API Stack {  // NOLINT(clang-analyzer-optin.performance.Padding)
 public:
  // An empty stack reserving `capacity` slots (0 is taken as 1). If that
  // reservation cannot be had it falls back to 1 slot, and if even that
  // cannot be had, to none: the first push then asks for its slot.
  explicit Stack(std::uint32_t capacity);
  // Releases the storage and the lock. No other thread may be using it.
  ~Stack();

  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;

  // Removes every item; the storage becomes a fresh block of `capacity`
  // slots (the old one is kept if the new one cannot be had). Does nothing
  // when empty.
  void popAll() LOCKSTACK_EXCLUDES(lock_);

  // Puts `value` on top. If there is no room for it (the storage cannot
  // grow, or 2^32 - 1 items are already on the stack), the process ends
  // with a one-line message on standard error: an item is never dropped.
  void push(std::uint32_t value) LOCKSTACK_EXCLUDES(lock_) {
    LockGuard guard(lock_);
    if (count_ < capacity_) {
      items_.slots()[count_++] = value;
      return;
    }
    pushBeyondCapacity(value);
  }

  // Removes the top item and returns it; 0 when empty.
  std::uint32_t pop() LOCKSTACK_EXCLUDES(lock_) {
    LockGuard guard(lock_);
    if (count_ == 0) return 0;
    const std::uint32_t value = items_.slots()[--count_];
    // A failed shrink keeps the larger block; nothing is lost.
    static_cast<void>(items_.resize(count_ < capacity_ ? capacity_ : count_));
    return value;
  }

  // The top item, left in place; 0 when empty.
  std::uint32_t top() const LOCKSTACK_EXCLUDES(lock_) {
    LockGuard guard(lock_);
    return count_ == 0 ? 0 : items_.slots()[count_ - 1];
  }

  // Overwrites the top item with `value`; does nothing when empty.
  void setTop(std::uint32_t value) LOCKSTACK_EXCLUDES(lock_) {
    LockGuard guard(lock_);
    if (count_ != 0) items_.slots()[count_ - 1] = value;
  }

  // Exchanges the two topmost items; does nothing with fewer than two.
  void swap() LOCKSTACK_EXCLUDES(lock_) {
    LockGuard guard(lock_);
    if (count_ < 2) return;
    std::uint32_t* const slots = items_.slots();
    const std::uint32_t below = slots[count_ - 2];
    slots[count_ - 2] = slots[count_ - 1];
    slots[count_ - 1] = below;
  }

  // The number of items on the stack.
  std::uint32_t count() const LOCKSTACK_EXCLUDES(lock_) {
    LockGuard guard(lock_);
    return count_;
  }

  // Sets the reserved capacity to `capacity` (0 allowed) and re-sizes the
  // storage to max(count, capacity) when the new capacity is above the old
  // one or above the count; otherwise the storage keeps its size and later
  // pops shrink it. No item is ever removed. If the larger storage cannot be
  // had, the stack stays exactly as it was.
  void setCapacity(std::uint32_t capacity) LOCKSTACK_EXCLUDES(lock_);

 private:
  friend class StackProbe;  // tests: reaches the fields directly

  // Out of line even under link-time optimisation, so that within the
  // capacity a push stays a compare and a store.
  LOCKSTACK_NOINLINE void pushBeyondCapacity(std::uint32_t value) LOCKSTACK_REQUIRES(lock_);

  static constexpr std::size_t kCacheLineBytes = 64;

  Storage items_ LOCKSTACK_GUARDED_BY(lock_);
  std::uint32_t count_ LOCKSTACK_GUARDED_BY(lock_) = 0;
  std::uint32_t capacity_ LOCKSTACK_GUARDED_BY(lock_) = 0;
  // On a cache line of its own: threads that wait for the lock then keep
  // taking that line, not the one with the fields the holder is working on.
  alignas(kCacheLineBytes) mutable Lock lock_;
};

}  // namespace lockstack
