// The stacks that the benchmarks set beside lockstack::Stack: what a C++ user
// would write instead, and the floor of the stack's own design.
//
// Each one offers the Stack's calls that the workloads use: construction with
// a capacity, push, pop (0 when empty) and popAll. Their popAll empties the
// stack and gives its memory back down to the capacity, as Stack's does, so
// that a row compares the same work; the lock-free stack cannot give memory
// back and pops its items one by one. The allocator parameter lets the memory
// workloads count what each one holds.
#pragma once

#include <algorithm>
#include <boost/lockfree/stack.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stack>
#include <vector>

#include "bench/die.hpp"
#include "bench/heap_tally.hpp"
#include "lockstack/lock.hpp"
#include "lockstack/thread_annotations.hpp"

namespace lockstack::bench {

// std::lock_guard as a guard that takes a pointer, as absl::MutexLock does.
template <class Mutex>
class PointerGuard {
 public:
  explicit PointerGuard(Mutex* mutex) : guard_(*mutex) {}

 private:
  std::lock_guard<Mutex> guard_;
};

// std::vector behind a mutex, its capacity reserved up front: by default
// std::mutex, the platform's mutex, which is what a C++ user would write.
// Any mutex whose guard is Guard<Mutex>(mutex) serves.
template <class Alloc = std::allocator<std::uint32_t>, class Mutex = std::mutex,
          class Guard = PointerGuard<Mutex>>
class MutexVector {
 public:
  explicit MutexVector(std::uint32_t capacity) : capacity_(capacity) { items_.reserve(capacity); }

  void push(std::uint32_t value) {
    Guard guard(&mutex_);
    items_.push_back(value);
  }

  std::uint32_t pop() {
    Guard guard(&mutex_);
    if (items_.empty()) return 0;
    const std::uint32_t value = items_.back();
    items_.pop_back();
    return value;
  }

  void popAll() {
    Guard guard(&mutex_);
    if (items_.empty()) return;
    Items fresh;
    fresh.reserve(capacity_);
    items_.swap(fresh);
  }

  // A batch in one hold, as a C++ user would write it: a range inserted at
  // the end, and the top items taken off the end, the top first.
  void pushMany(const std::uint32_t* items, std::size_t n) {
    Guard guard(&mutex_);
    items_.insert(items_.end(), items, items + n);
  }

  std::size_t popMany(std::uint32_t* out, std::size_t max) {
    Guard guard(&mutex_);
    const std::size_t taken = std::min(max, items_.size());
    std::copy_n(items_.rbegin(), taken, out);
    items_.resize(items_.size() - taken);
    return taken;
  }

 private:
  using Items = std::vector<std::uint32_t, Alloc>;

  const std::uint32_t capacity_;
  Mutex mutex_;
  Items items_;
};

// std::stack over its default std::deque, behind a std::mutex. A deque cannot
// reserve, so the capacity is not used.
template <class Alloc = std::allocator<std::uint32_t>>
class MutexDeque {
 public:
  explicit MutexDeque(std::uint32_t /*capacity*/) {}

  void push(std::uint32_t value) {
    std::lock_guard<std::mutex> guard(mutex_);
    items_.push(value);
  }

  std::uint32_t pop() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (items_.empty()) return 0;
    const std::uint32_t value = items_.top();
    items_.pop();
    return value;
  }

  void popAll() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (items_.empty()) return;
    Items().swap(items_);
  }

 private:
  using Items = std::stack<std::uint32_t, std::deque<std::uint32_t, Alloc>>;

  std::mutex mutex_;
  Items items_;
};

// boost::lockfree::stack, its capacity reserved as free nodes. It never gives
// a node back before it is destroyed.
template <class Alloc = std::allocator<std::uint32_t>>
class LockFree {
 public:
  explicit LockFree(std::uint32_t capacity) : items_(capacity) {}

  void push(std::uint32_t value) {
    if (!items_.push(value)) die("the lock-free stack cannot allocate a node");
  }

  std::uint32_t pop() {
    std::uint32_t value = 0;
    items_.pop(value);
    return value;
  }

  void popAll() {
    items_.consume_all([](std::uint32_t) {});
  }

  // Boost links a whole range in with one compare-and-swap; it has no range
  // pop, so a batch comes off one item at a time.
  void pushMany(const std::uint32_t* items, std::size_t n) {
    if (items_.push(items, items + n) != items + n)
      die("the lock-free stack cannot allocate nodes");
  }

  std::size_t popMany(std::uint32_t* out, std::size_t max) {
    std::size_t taken = 0;
    while (taken < max && items_.pop(out[taken])) ++taken;
    return taken;
  }

 private:
  boost::lockfree::stack<std::uint32_t, boost::lockfree::allocator<Alloc>> items_;
};

// The floor of the design: the stack's own lock around a bare block that
// grows and shrinks by one slot with realloc beyond the capacity, with no
// seam, no checks beyond the one that keeps it correct, and no call it can
// avoid. Stack should cost what this costs. Where its lock lives is a
// parameter, so that one run can tell whether the lock wants a cache line of
// its own or does better beside the fields that its holder works on.
enum class LockPlace { kBesideTheFields, kOwnCacheLine };

// With its lock on its own line, the padding is the point.
template <class Heap = PlainHeap, LockPlace kPlace = LockPlace::kBesideTheFields>
class ReallocFloor {  // NOLINT(clang-analyzer-optin.performance.Padding)
 public:
  explicit ReallocFloor(std::uint32_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {
    resize(capacity_);
  }
  ~ReallocFloor() { Heap::release(slots_); }
  ReallocFloor(const ReallocFloor&) = delete;
  ReallocFloor& operator=(const ReallocFloor&) = delete;

  void push(std::uint32_t value) {
    LockGuard guard(lock_);
    if (count_ == size_) resize(count_ + 1);
    slots_[count_++] = value;
  }

  std::uint32_t pop() {
    LockGuard guard(lock_);
    if (count_ == 0) return 0;
    const std::uint32_t value = slots_[--count_];
    if (count_ >= capacity_) resize(count_);
    return value;
  }

  void popAll() {
    LockGuard guard(lock_);
    if (count_ == 0) return;
    count_ = 0;
    void* const fresh = Heap::resize(nullptr, bytesFor(capacity_));
    if (fresh == nullptr) die("the floor cannot allocate");
    Heap::release(slots_);
    slots_ = static_cast<std::uint32_t*>(fresh);
    size_ = capacity_;
  }

 private:
  static std::size_t bytesFor(std::uint32_t slots) { return std::size_t{slots} * sizeof(*slots_); }

  void resize(std::uint32_t slots) LOCKSTACK_REQUIRES(lock_) {
    void* const moved = Heap::resize(slots_, bytesFor(slots));
    if (moved == nullptr) die("the floor cannot re-size");
    slots_ = static_cast<std::uint32_t*>(moved);
    size_ = slots;
  }

  static constexpr std::size_t kLockAlignment =
      kPlace == LockPlace::kOwnCacheLine ? 64 : alignof(Lock);

  const std::uint32_t capacity_;
  std::uint32_t* slots_ LOCKSTACK_GUARDED_BY(lock_) = nullptr;
  std::uint32_t count_ LOCKSTACK_GUARDED_BY(lock_) = 0;
  std::uint32_t size_ LOCKSTACK_GUARDED_BY(lock_) = 0;
  alignas(kLockAlignment) Lock lock_;
};

}  // namespace lockstack::bench
