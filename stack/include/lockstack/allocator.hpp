// Allocator: where every Stack obtains, re-sizes and releases its storage.
//
// The default is the C heap (realloc and free). A program or a test may
// install its own, for instance to make a chosen allocation fail or to see
// how many bytes a stack holds. Install it while no Stack exists: a block
// must go back to the allocator it came from.
#pragma once

// Below C++17, lockstack's #error and nothing after it.
#include "lockstack/export.hpp"
#if LOCKSTACK_CPLUSPLUS >= 201703L

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace lockstack {

struct Allocator {
  // Like realloc: re-sizes `block` (nullptr: obtains a new one) to `bytes`,
  // which is never 0, keeping the contents below the smaller of the two
  // sizes. On failure returns nullptr and leaves `block` as it was.
  void* (*resize)(void* block, std::size_t bytes);
  // Gives back a block that `resize` returned; never called with nullptr.
  void (*release)(void* block);
};

// The C heap.
LOCKSTACK_API const Allocator& heapAllocator() noexcept;

// The allocator stacks use from now on. `allocator` must outlive every
// block obtained through it; nullptr puts the C heap back.
LOCKSTACK_API void setAllocator(const Allocator* allocator) noexcept;
LOCKSTACK_API const Allocator& currentAllocator() noexcept;

namespace internal {
// The most slots that Storage's inline re-sizes hand to realloc themselves,
// kept by setAllocator(): while the C heap is installed, every count whose
// byte count fits in std::size_t (all of them on 64-bit targets); while any
// other allocator is, 0, so that it gets every request. Not part of the
// API.
LOCKSTACK_API extern std::atomic<std::uint32_t> heapSlotLimit;
}  // namespace internal

}  // namespace lockstack

#endif  // LOCKSTACK_CPLUSPLUS >= 201703L
