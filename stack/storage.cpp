/*
 * Frees, resizes and replaces one heap block; renew and releaseBlock set block_ and size_
 * together, and a request for zero slots frees the block and counts as success.
 */
#include "lockstack/storage.hpp"

#include <cstddef>

#include "heap.hpp"

namespace lockstack {

Storage::~Storage() { releaseBlock(); }

bool Storage::resizeBlock(std::uint32_t slots) noexcept {
  if (LOCKSTACK_USUALLY(slots != 0)) return reallocate(slots);
  releaseBlock();
  return true;
}

void* Storage::resizedBlock(void* block, std::uint32_t slots) noexcept {
  const std::size_t bytes = bytesOf(slots);
  if (bytes == 0) return nullptr;
  return internal::resizeOnInstalled(block, bytes);
}

bool Storage::renew(std::uint32_t slots) noexcept {
  if (slots == 0) {
    releaseBlock();
    return true;
  }
  const std::size_t bytes = bytesOf(slots);
  if (bytes == 0) return false;
  void* fresh = internal::resizeOnInstalled(nullptr, bytes);
  if (fresh == nullptr) return false;
  // The old block goes only once the new one is in hand, so a failed renewal leaves block_ and
  // size_ as they were.
  releaseBlock();
  block_ = static_cast<std::uint32_t*>(fresh);
  size_ = slots;
  return true;
}

void Storage::releaseBlock() noexcept {
  if (block_ != nullptr) internal::releaseOnInstalled(block_);
  block_ = nullptr;
  size_ = 0;
}

}  // namespace lockstack
