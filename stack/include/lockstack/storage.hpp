// Storage: the one owner of a Stack's heap block of 32-bit slots.
//
// A storage of zero slots holds no block at all, so the allocator is never
// asked for 0 bytes. Sizes whose byte count does not fit in std::size_t
// (0x40000000 slots and up on 32-bit targets) are refused like any failed
// allocation, before the allocator is asked. Not thread-safe: the Stack that
// owns it guards it with its lock.
#pragma once

// Below C++17, lockstack's #error and nothing after it.
#include "lockstack/export.hpp"
#if LOCKSTACK_CPLUSPLUS >= 201703L

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "lockstack/allocator.hpp"

namespace lockstack {

class Stack;

class Storage {
 public:
  Storage() = default;
  ~Storage();
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  std::uint32_t* slots() noexcept { return block_; }
  const std::uint32_t* slots() const noexcept { return block_; }
  std::uint32_t size() const noexcept { return size_; }

  // Re-sizes to `slots`, keeping the items below the smaller size; a re-size
  // to the current size costs nothing. Returns false, and keeps the block
  // exactly as it was, when the memory cannot be had.
  bool resize(std::uint32_t slots) noexcept { return slots == size_ || resizeBlock(slots); }

  // Replaces the block by a fresh one of `slots` (contents unspecified). The
  // old block is let go only once the new one is had: on failure it returns
  // false and keeps the old block.
  bool renew(std::uint32_t slots) noexcept;

 private:
  // Its growth path re-sizes through reallocate(), inlined into it.
  friend class Stack;

  // Exported from a shared library: the inline resize() above calls it.
  LOCKSTACK_API bool resizeBlock(std::uint32_t slots) noexcept;
  // Re-sizes to `slots` without first comparing it with the size, for a
  // caller that knows the two differ; false, the block kept as it was, when
  // the memory cannot be had or `slots` is 0. Stack's push and pop use it
  // beyond the capacity, where every call re-sizes: with the C heap
  // installed it calls realloc itself, so that growth costs realloc and a
  // test, and no call into the library.
  bool resizeNow(std::uint32_t slots) noexcept {
    // One compare asks both whether the C heap is installed and whether
    // `slots` is from 1 to the count whose bytes fit (slots - 1 wraps for 0).
    void* const resized = slots - 1 < internal::heapSlotLimit.load(std::memory_order_relaxed)
                              ? std::realloc(block_, std::size_t{slots} * sizeof(std::uint32_t))
                              : resizedBlock(block_, slots);
    if (resized == nullptr) return false;
    block_ = static_cast<std::uint32_t*>(resized);
    size_ = slots;
    return true;
  }
  // The byte count of `slots` slots, or 0 when it does not fit in
  // std::size_t.
  static std::size_t bytesOf(std::uint32_t slots) noexcept {
    const std::uint64_t bytes = std::uint64_t{slots} * sizeof(std::uint32_t);
    if (bytes > std::numeric_limits<std::size_t>::max()) return 0;
    return static_cast<std::size_t>(bytes);
  }
  // `block` re-sized to `slots` slots by the installed allocator, or nullptr
  // (`block` untouched) when that fails, when `slots` is 0 or when its bytes
  // do not fit in std::size_t. Exported: the inline resizeNow() calls it.
  LOCKSTACK_API static void* resizedBlock(void* block, std::uint32_t slots) noexcept;
  // resizeBlock() for 1 slot or more. Inline in the library's own sources,
  // which define it (stack/heap.hpp); a program never calls it.
  inline bool reallocate(std::uint32_t slots) noexcept;
  void releaseBlock() noexcept;

  std::uint32_t* block_ = nullptr;
  std::uint32_t size_ = 0;
};

}  // namespace lockstack

#endif  // LOCKSTACK_CPLUSPLUS >= 201703L
