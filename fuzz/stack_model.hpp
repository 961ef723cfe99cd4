// StackModel: what a Stack must do, written as plainly as possible: the
// items in a vector, the capacity, and the number of slots the storage
// must hold, with the rules for allocations that fail. Its operations have
// the Stack's signatures, so that one piece of code can drive either.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "fuzz/fault_heap.hpp"

namespace lockstack::fuzz {

class StackModel {
 public:
  // Construction with `capacity`; the allocations of this operation fail
  // as `mask` says.
  StackModel(std::uint32_t capacity, FailMask mask);

  // Each operation below first takes the fail mask of its allocations.
  void beginOperation(FailMask mask);
  // Allocations the operation has asked for so far.
  unsigned requests() const { return requests_; }

  // A push the stack must refuse by ending the process.
  bool pushWouldAbort() const;

  void popAll();
  void push(std::uint32_t value);
  std::uint32_t pop();
  std::uint32_t top() const;
  void setTop(std::uint32_t value);
  void swap();
  std::uint32_t count() const;
  void setCapacity(std::uint32_t capacity);
  std::optional<std::uint32_t> tryPop();
  std::optional<std::uint32_t> tryTop() const;
  bool tryPush(std::uint32_t value);
  bool pushMany(const std::uint32_t* items, std::size_t n);
  std::size_t popMany(std::uint32_t* out, std::size_t max);
  bool empty() const { return items_.empty(); }
  // The model has no other thread to wait for: a waitPop takes the top item
  // at the instant it takes effect, or finds the stack empty then, which is
  // what explains its std::nullopt once its time is up or the stack is
  // closed. Waiting with closeWhenIdle(1), it is the last worker to wait, and
  // closes the stack.
  std::optional<std::uint32_t> waitPop(std::chrono::nanoseconds timeout);
  // waitPop()'s rule for a batch: max == 0 takes no effect at all (no wait,
  // no idle worker); otherwise popMany() at the instant it takes effect.
  std::size_t waitPopMany(std::uint32_t* out, std::size_t max, std::chrono::nanoseconds timeout);
  void close() { closed_ = true; }
  bool closed() const { return closed_; }
  // With no thread waiting, it only sets the count.
  void closeWhenIdle(std::uint32_t workers) { idleWorkers_ = workers; }
  std::uint32_t idleWorkers() const { return idleWorkers_; }

  std::uint32_t capacity() const { return capacity_; }
  std::uint32_t slots() const { return slots_; }
  const std::vector<std::uint32_t>& items() const { return items_; }

 private:
  bool couldObtain(std::uint32_t slots) const;
  bool obtain(std::uint32_t slots);
  bool resizeStorage(std::uint32_t slots);
  bool renewStorage(std::uint32_t slots);

  std::vector<std::uint32_t> items_;
  std::uint32_t capacity_ = 0;
  std::uint32_t slots_ = 0;
  FailMask mask_ = 0;
  unsigned requests_ = 0;
  bool closed_ = false;
  std::uint32_t idleWorkers_ = 0;
};

}  // namespace lockstack::fuzz
