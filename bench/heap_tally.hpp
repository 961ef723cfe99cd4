// Heap accounting for the memory workloads: every container under measurement
// obtains its memory through one of the counting allocators here, which keep
// a tally of the bytes asked for and not yet given back. The tally is what the
// container holds, without the C heap's own rounding and headers, so the
// figures compare the containers and not the allocator beneath them.
//
// The timed workloads use the plain heap instead: the tally is not free, and
// the memory workloads run on one thread, so it is a plain counter.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>

#include "lockstack/allocator.hpp"
#include "lockstack/stack.hpp"

namespace lockstack::bench {

inline std::size_t tallyBytes = 0;

// Bytes that the counting allocators hold right now.
inline std::size_t heldBytes() noexcept { return tallyBytes; }

// The C heap as it is: what the stack's default allocator calls.
struct PlainHeap {
  static void* resize(void* block, std::size_t bytes) noexcept {
    return std::realloc(block, bytes);
  }
  static void release(void* block) noexcept { std::free(block); }
};

// realloc and free with a tally. realloc is not told the old size, so each
// block carries it in a header of its own.
struct CountedHeap {
  static void* resize(void* block, std::size_t bytes) noexcept {
    std::byte* const base = headerOf(block);
    const std::size_t before = base == nullptr ? 0 : sizeAt(base);
    void* const moved = std::realloc(base, bytes + kHeader);
    if (moved == nullptr) return nullptr;
    ::new (moved) std::size_t(bytes);
    tallyBytes = tallyBytes - before + bytes;
    return static_cast<std::byte*>(moved) + kHeader;
  }

  static void release(void* block) noexcept {
    std::byte* const base = headerOf(block);
    tallyBytes -= sizeAt(base);
    std::free(base);
  }

 private:
  // A whole alignment unit, so that the block after it stays aligned.
  static constexpr std::size_t kHeader = alignof(std::max_align_t);

  static std::byte* headerOf(void* block) noexcept {
    return block == nullptr ? nullptr : static_cast<std::byte*>(block) - kHeader;
  }
  static std::size_t sizeAt(std::byte* base) noexcept {
    return *std::launder(reinterpret_cast<std::size_t*>(base));
  }
};

// A standard allocator with the tally, for the standard and Boost containers.
template <class T>
struct CountingAllocator {
  using value_type = T;

  CountingAllocator() = default;
  template <class U>
  CountingAllocator(const CountingAllocator<U>&) noexcept {}  // NOLINT: rebinding converts

  T* allocate(std::size_t n) {
    T* const items = std::allocator<T>{}.allocate(n);
    tallyBytes += n * sizeof(T);
    return items;
  }
  void deallocate(T* items, std::size_t n) noexcept {
    tallyBytes -= n * sizeof(T);
    std::allocator<T>{}.deallocate(items, n);
  }

  template <class U>
  bool operator==(const CountingAllocator<U>&) const noexcept {
    return true;
  }
  template <class U>
  bool operator!=(const CountingAllocator<U>&) const noexcept {
    return false;
  }
};

// Routes every Stack's storage through CountedHeap while it lives. A Stack
// must be made after it and gone before it, so that its block goes back to
// the allocator that gave it.
class CountedStackHeap {
 public:
  CountedStackHeap() noexcept { setAllocator(&kCounted); }
  ~CountedStackHeap() { setAllocator(nullptr); }
  CountedStackHeap(const CountedStackHeap&) = delete;
  CountedStackHeap& operator=(const CountedStackHeap&) = delete;

 private:
  static constexpr Allocator kCounted{CountedHeap::resize, CountedHeap::release};
};

// A Stack whose storage is counted: the counting allocator is installed
// before the stack exists and removed after it is gone.
class CountedStack {
 public:
  explicit CountedStack(std::uint32_t capacity) : stack_(capacity) {}

  void push(std::uint32_t value) { stack_.push(value); }
  std::uint32_t pop() { return stack_.pop(); }
  void popAll() { stack_.popAll(); }

 private:
  CountedStackHeap heap_;
  Stack stack_;
};

}  // namespace lockstack::bench
