// FaultHeap: the fuzzer's allocator. It keeps a ledger of the blocks it has
// handed out, so the fuzzer can read what a stack's storage really holds,
// and it refuses the allocations the input asks it to refuse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace lockstack::fuzz {

// Larger requests are refused, so that a capacity of 2^32 - 1 slots tries
// for 16 GiB only in the model's mind. The model knows this limit.
constexpr std::size_t kMaxBlockBytes = std::size_t{1} << 16;

// Slot counts whose byte size does not fit in std::size_t: the storage
// refuses them itself, before the allocator is asked.
constexpr std::uint64_t kMaxAddressableSlots =
    std::numeric_limits<std::size_t>::max() / sizeof(std::uint32_t);

// Bit i of a fail mask: the i-th allocation of one operation fails.
using FailMask = unsigned;

inline bool failsAt(FailMask mask, unsigned call) { return ((mask >> call) & 1U) != 0; }

struct Block {
  const std::uint32_t* slots;
  std::size_t bytes;
};

class FaultHeap {
 public:
  // Installs the heap for the stacks made in this scope, and checks on the
  // way out that every block came back.
  FaultHeap();
  ~FaultHeap();
  FaultHeap(const FaultHeap&) = delete;
  FaultHeap& operator=(const FaultHeap&) = delete;

  // The next operation's allocations fail as `mask` says; counting restarts.
  void beginOperation(FailMask mask);
  // How many times the allocator was asked for memory since beginOperation.
  unsigned requests() const;

  std::size_t liveBlocks() const;
  // The one live block; only meaningful when liveBlocks() == 1.
  Block onlyBlock() const;
};

}  // namespace lockstack::fuzz
