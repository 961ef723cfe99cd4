// The library's own way to the installed allocator, for its sources only
// (never installed, never included by a public header): the pointer read in
// place rather than through currentAllocator(), and the C heap called
// directly when it is the one installed. Beyond the capacity every push and
// pop re-sizes, and a call to find the allocator and an indirect call into
// it would be paid each time, next to realloc, by every program that never
// installs one. Any other allocator still gets every request.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "lockstack/allocator.hpp"
#include "lockstack/storage.hpp"

// Hidden on ELF even as a declaration, so that the library reaches these
// through its own addresses and not through the global offset table. A DLL
// exports only what is marked, so Windows needs nothing.
#if defined(__GNUC__) && !defined(_WIN32)
#define LOCKSTACK_INTERNAL __attribute__((visibility("hidden")))
#else
#define LOCKSTACK_INTERNAL
#endif

// The branch that nearly every call takes, laid out as the straight line:
// the C heap, which nearly every program keeps, and a re-size to some slots
// rather than to none.
#if defined(__GNUC__)
#define LOCKSTACK_USUALLY(condition) __builtin_expect(static_cast<bool>(condition), 1)
#else
#define LOCKSTACK_USUALLY(condition) (condition)
#endif

namespace lockstack {
namespace internal {

LOCKSTACK_INTERNAL extern const Allocator cHeap;
LOCKSTACK_INTERNAL extern std::atomic<const Allocator*> installedAllocator;

inline bool heapIsInstalled() noexcept {
  return heapSlotLimit.load(std::memory_order_relaxed) != 0;
}

inline void* resizeOnInstalled(void* block, std::size_t bytes) noexcept {
  if (LOCKSTACK_USUALLY(heapIsInstalled())) {
    return std::realloc(block, bytes);
  }
  return installedAllocator.load(std::memory_order_acquire)->resize(block, bytes);
}

inline void releaseOnInstalled(void* block) noexcept {
  if (LOCKSTACK_USUALLY(heapIsInstalled())) {
    std::free(block);
  } else {
    installedAllocator.load(std::memory_order_acquire)->release(block);
  }
}

}  // namespace internal

inline bool Storage::reallocate(std::uint32_t slots) noexcept {
  const std::size_t bytes = bytesOf(slots);
  if (bytes == 0) return false;
  void* const resized = internal::resizeOnInstalled(block_, bytes);
  if (resized == nullptr) return false;
  block_ = static_cast<std::uint32_t*>(resized);
  size_ = slots;
  return true;
}

}  // namespace lockstack
