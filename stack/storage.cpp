#include "lockstack/storage.hpp"

#include <cstddef>
#include <limits>

#include "lockstack/allocator.hpp"

namespace lockstack {
namespace {

// Byte count of `slots` slots, or 0 when it does not fit in std::size_t.
std::size_t bytesFor(std::uint32_t slots) noexcept {
  const std::uint64_t bytes = std::uint64_t{slots} * sizeof(std::uint32_t);
  if (bytes > std::numeric_limits<std::size_t>::max()) return 0;
  return static_cast<std::size_t>(bytes);
}

}  // namespace

Storage::~Storage() { releaseBlock(); }

bool Storage::resizeBlock(std::uint32_t slots) noexcept {
  if (slots == 0) {
    releaseBlock();
    return true;
  }
  const std::size_t bytes = bytesFor(slots);
  if (bytes == 0) return false;
  void* resized = currentAllocator().resize(block_, bytes);
  if (resized == nullptr) return false;
  block_ = static_cast<std::uint32_t*>(resized);
  size_ = slots;
  return true;
}

bool Storage::renew(std::uint32_t slots) noexcept {
  if (slots == 0) {
    releaseBlock();
    return true;
  }
  const std::size_t bytes = bytesFor(slots);
  if (bytes == 0) return false;
  void* fresh = currentAllocator().resize(nullptr, bytes);
  if (fresh == nullptr) return false;
  releaseBlock();
  block_ = static_cast<std::uint32_t*>(fresh);
  size_ = slots;
  return true;
}

void Storage::releaseBlock() noexcept {
  if (block_ != nullptr) currentAllocator().release(block_);
  block_ = nullptr;
  size_ = 0;
}

}  // namespace lockstack
