#include "lockstack/allocator.hpp"

#include <atomic>
#include <cstdlib>

#include "heap.hpp"

namespace lockstack {
namespace {

void* heapResize(void* block, std::size_t bytes) { return std::realloc(block, bytes); }
void heapRelease(void* block) { std::free(block); }

}  // namespace

namespace internal {

// A program sees the same object as heapAllocator(). Wherever the flag says
// it is installed, the library and the inline re-sizes call realloc and free
// directly (heap.hpp, storage.hpp).
const Allocator cHeap{heapResize, heapRelease};
std::atomic<const Allocator*> installedAllocator{&cHeap};
std::atomic<bool> heapIsInstalled{true};

}  // namespace internal

const Allocator& heapAllocator() noexcept { return internal::cHeap; }

void setAllocator(const Allocator* allocator) noexcept {
  internal::installedAllocator.store(allocator != nullptr ? allocator : &internal::cHeap,
                                     std::memory_order_release);
  internal::heapIsInstalled.store(allocator == nullptr || allocator == &internal::cHeap,
                                  std::memory_order_relaxed);
}

const Allocator& currentAllocator() noexcept {
  return *internal::installedAllocator.load(std::memory_order_acquire);
}

}  // namespace lockstack
