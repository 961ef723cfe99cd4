#include "lockstack/allocator.hpp"

#include <atomic>
#include <cstdlib>

namespace lockstack {
namespace {

void* heapResize(void* block, std::size_t bytes) { return std::realloc(block, bytes); }
void heapRelease(void* block) { std::free(block); }

constexpr Allocator kHeap{heapResize, heapRelease};
std::atomic<const Allocator*> installed{&kHeap};

}  // namespace

const Allocator& heapAllocator() noexcept { return kHeap; }

void setAllocator(const Allocator* allocator) noexcept {
  installed.store(allocator != nullptr ? allocator : &kHeap, std::memory_order_release);
}

const Allocator& currentAllocator() noexcept { return *installed.load(std::memory_order_acquire); }

}  // namespace lockstack
