#include "fuzz/stack_model.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

namespace lockstack::fuzz {

StackModel::StackModel(std::uint32_t capacity, FailMask mask) : mask_(mask) {
  capacity_ = std::max<std::uint32_t>(capacity, 1);
  // If the full size is refused, a single slot is tried: capacity 8 with only the first request
  // failing ends with capacity_ 1, slots_ 1 and requests_ 2.
  if (obtain(capacity_)) return;
  capacity_ = obtain(1) ? 1 : 0;
}

void StackModel::beginOperation(FailMask mask) {
  mask_ = mask;
  requests_ = 0;
}

bool StackModel::pushWouldAbort() const {
  if (count() == std::numeric_limits<std::uint32_t>::max()) return true;
  if (count() < capacity_) return false;
  const std::uint32_t needed = count() + 1;
  // A block left larger by setCapacity still has the slot when its shrink fails.
  if (needed == slots_ || slots_ > needed) return false;
  // Asks without counting a request, so the answer holds for a push() made next under the same
  // mask.
  return !couldObtain(needed);
}

void StackModel::popAll() {
  if (items_.empty()) return;
  items_.clear();
  static_cast<void>(renewStorage(capacity_));
}

void StackModel::push(std::uint32_t value) {
  items_.push_back(value);
  if (count() > capacity_) static_cast<void>(resizeStorage(count()));
}

std::uint32_t StackModel::pop() {
  if (items_.empty()) return 0;
  const std::uint32_t value = items_.back();
  items_.pop_back();
  // With capacity 4, popping the sixth item asks for 5 slots. A refused shrink keeps the larger
  // block, and the next pop tries again.
  static_cast<void>(resizeStorage(std::max(count(), capacity_)));
  return value;
}

std::uint32_t StackModel::top() const { return items_.empty() ? 0 : items_.back(); }

void StackModel::setTop(std::uint32_t value) {
  if (!items_.empty()) items_.back() = value;
}

void StackModel::swap() {
  if (items_.size() >= 2) std::swap(items_[items_.size() - 1], items_[items_.size() - 2]);
}

std::uint32_t StackModel::count() const { return static_cast<std::uint32_t>(items_.size()); }

void StackModel::setCapacity(std::uint32_t capacity) {
  // Otherwise only the limit drops: going from capacity 8 to 3 with 5 items keeps the 8 slots
  // until a later operation resizes them.
  if (capacity > capacity_ || capacity > count()) {
    const std::uint32_t wanted = std::max(capacity, count());
    // Growth that cannot be had leaves everything as it was.
    if (!resizeStorage(wanted) && slots_ < wanted) return;
  }
  capacity_ = capacity;
}

std::optional<std::uint32_t> StackModel::tryPop() {
  if (items_.empty()) return std::nullopt;
  return pop();
}

std::optional<std::uint32_t> StackModel::waitPop(std::chrono::nanoseconds timeout) {
  if (items_.empty() && timeout > std::chrono::nanoseconds::zero() && idleWorkers_ == 1)
    closed_ = true;
  return tryPop();
}

std::size_t StackModel::waitPopMany(std::uint32_t* out, std::size_t max,
                                    std::chrono::nanoseconds timeout) {
  if (max == 0) return 0;
  if (items_.empty() && timeout > std::chrono::nanoseconds::zero() && idleWorkers_ == 1)
    closed_ = true;
  return popMany(out, max);
}

std::optional<std::uint32_t> StackModel::tryTop() const {
  if (items_.empty()) return std::nullopt;
  return items_.back();
}

bool StackModel::tryPush(std::uint32_t value) { return pushMany(&value, 1); }

bool StackModel::pushMany(const std::uint32_t* items, std::size_t n) {
  if (n == 0) return true;
  // Subtracting avoids a sum that could wrap, and makes the cast below lossless.
  if (n > std::numeric_limits<std::uint32_t>::max() - count()) return false;
  const auto grown = static_cast<std::uint32_t>(count() + n);
  // Within the capacity the slots are there; beyond it the storage must
  // grow once, to exactly the new count, or the push is refused.
  if (grown > capacity_ && !resizeStorage(grown) && slots_ < grown) return false;
  items_.insert(items_.end(), items, items + n);
  return true;
}

std::size_t StackModel::popMany(std::uint32_t* out, std::size_t max) {
  std::size_t popped = 0;
  for (; popped < max && !items_.empty(); ++popped) {
    out[popped] = items_.back();
    items_.pop_back();
  }
  // One resize serves the whole batch, where repeated pop() calls could each make a request.
  if (popped != 0) static_cast<void>(resizeStorage(std::max(count(), capacity_)));
  return popped;
}

bool StackModel::couldObtain(std::uint32_t slots) const {
  return std::uint64_t{slots} <= kMaxAddressableSlots && !failsAt(mask_, requests_) &&
         std::uint64_t{slots} * sizeof(std::uint32_t) <= kMaxBlockBytes;
}

bool StackModel::obtain(std::uint32_t slots) {
  // The storage refuses these itself, without asking the allocator.
  if (std::uint64_t{slots} > kMaxAddressableSlots) return false;
  const bool granted = couldObtain(slots);
  // A refused request counts too, so the next one in the operation is checked under a new number.
  ++requests_;
  if (granted) slots_ = slots;
  return granted;
}

bool StackModel::resizeStorage(std::uint32_t slots) {
  if (slots == slots_) return true;
  if (slots == 0) {
    slots_ = 0;
    return true;
  }
  return obtain(slots);
}

// Unlike resizeStorage(), asks even when the size is unchanged, so popAll() at full capacity still
// makes a request that can fail.
bool StackModel::renewStorage(std::uint32_t slots) {
  if (slots == 0) {
    slots_ = 0;
    return true;
  }
  return obtain(slots);
}

}  // namespace lockstack::fuzz
