// A trial, measured in the traversal and not shipped (docs/bench-tried.md):
// a per-thread handle over a shared stack, in the manner of the local
// queues of work-stealing schedulers (Blumofe and Leiserson), where the
// steal is a popMany of the shared stack. A thread pushes onto and pops
// from a buffer of its own, a LIFO that no other thread sees; the buffer
// spills its older half to the stack in one pushMany when it is full, or
// all of it but the newest item once another thread is asleep in the
// stack, and refills with one popMany of half its size when it is empty.
//
// The "someone sleeps" hint is a count beside the stack, outside it (the
// stack's layout is not changed): a thread adds itself before it sleeps in
// waitPop() and takes itself off after, and a push reads it with a relaxed
// load. A thread sleeps only with its buffer empty, so once every thread
// sleeps no vertex is in any buffer, and closeWhenIdle() closes the stack
// as it would without handles. The hint may be stale: a push that misses a
// sleeper only spills later, at the next push, when its buffer fills, or
// when its thread runs dry.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "bench/die.hpp"
#include "lockstack/stack.hpp"

namespace lockstack::bench {

// The threads asleep in the shared stack, as the handles tell each other.
struct SleepHint {
  std::atomic<std::uint32_t> sleeping{0};
};

// Single-threaded: one thread's handle, used by that thread alone.
class LocalWorklist {
 public:
  LocalWorklist(Stack& shared, SleepHint& hint, std::size_t size)
      : shared_(shared), hint_(hint), size_(size) {
    local_.reserve(size);
  }

  void push(std::uint32_t item) {
    local_.push_back(item);
    if (local_.size() == size_) {
      spillOldest(size_ / 2);
    } else if (local_.size() > 1 && hint_.sleeping.load(std::memory_order_relaxed) != 0) {
      spillOldest(local_.size() - 1);
    }
  }

  // The newest item of the buffer, or of the stack's top when the buffer is
  // empty, sleeping only when both are; std::nullopt once the stack closed.
  std::optional<std::uint32_t> pop() {
    if (local_.empty()) refill();
    if (!local_.empty()) {
      const std::uint32_t item = local_.back();
      local_.pop_back();
      return item;
    }
    hint_.sleeping.fetch_add(1, std::memory_order_relaxed);
    const std::optional<std::uint32_t> item = shared_.waitPop();
    hint_.sleeping.fetch_sub(1, std::memory_order_relaxed);
    return item;
  }

 private:
  void spillOldest(std::size_t count) {
    if (!shared_.pushMany(local_.data(), count)) die("local worklist: pushMany refused");
    local_.erase(local_.begin(), local_.begin() + static_cast<std::ptrdiff_t>(count));
  }

  // popMany hands out the top first; the buffer keeps it last, to pop next.
  void refill() {
    local_.resize(size_ / 2);
    local_.resize(shared_.popMany(local_.data(), local_.size()));
    std::reverse(local_.begin(), local_.end());
  }

  Stack& shared_;
  SleepHint& hint_;
  const std::size_t size_;
  std::vector<std::uint32_t> local_;
};

}  // namespace lockstack::bench
