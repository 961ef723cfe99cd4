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

// The library compares with this address to call the C heap directly
// (heap.hpp); a program sees the same object as heapAllocator().
const Allocator cHeap{heapResize, heapRelease};
std::atomic<const Allocator*> installedAllocator{&cHeap};

}  // namespace internal

const Allocator& heapAllocator() noexcept { return internal::cHeap; }

void setAllocator(const Allocator* allocator) noexcept {
  internal::installedAllocator.store(allocator != nullptr ? allocator : &internal::cHeap,
                                     std::memory_order_release);
}

const Allocator& currentAllocator() noexcept {
  return *internal::installedAllocator.load(std::memory_order_acquire);
}

}  // namespace lockstack
