#include "lockstack/allocator.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "heap.hpp"

namespace lockstack {
namespace {

void* heapResize(void* block, std::size_t bytes) { return std::realloc(block, bytes); }
void heapRelease(void* block) { std::free(block); }

// The slot counts whose bytes fit in std::size_t: all of them on 64-bit
// targets, up to 0x3fffffff on 32-bit ones.
constexpr std::uint32_t kHeapSlotLimit = static_cast<std::uint32_t>(
    std::min<std::uint64_t>(std::numeric_limits<std::uint32_t>::max(),
                            std::numeric_limits<std::size_t>::max() / sizeof(std::uint32_t)));

}  // namespace

namespace internal {

// A program sees the same object as heapAllocator(). While the slot limit
// says it is installed, the library and the inline re-sizes call realloc and
// free directly (heap.hpp, storage.hpp).
const Allocator cHeap{heapResize, heapRelease};
std::atomic<const Allocator*> installedAllocator{&cHeap};
std::atomic<std::uint32_t> heapSlotLimit{kHeapSlotLimit};

}  // namespace internal

const Allocator& heapAllocator() noexcept { return internal::cHeap; }

void setAllocator(const Allocator* allocator) noexcept {
  internal::installedAllocator.store(allocator != nullptr ? allocator : &internal::cHeap,
                                     std::memory_order_release);
  const bool heap = allocator == nullptr || allocator == &internal::cHeap;
  internal::heapSlotLimit.store(heap ? kHeapSlotLimit : 0, std::memory_order_relaxed);
}

const Allocator& currentAllocator() noexcept {
  return *internal::installedAllocator.load(std::memory_order_acquire);
}

}  // namespace lockstack
