#include "fuzz/fault_heap.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lockstack/allocator.hpp"

namespace lockstack::fuzz {
namespace {

// Fresh bytes get a pattern no test value is likely to match, so that a read
// of a slot that was never written shows up as a wrong result.
constexpr unsigned char kFreshByte = 0xA5;

struct Entry {
  void* block = nullptr;
  std::size_t bytes = 0;
};

// One stack holds at most two blocks at once (popAll has the fresh one
// before it lets the old one go); more means blocks are being lost.
constexpr std::size_t kMaxLive = 4;

struct Ledger {
  std::array<Entry, kMaxLive> live{};
  std::size_t liveCount = 0;
  FailMask mask = 0;
  unsigned requests = 0;
};

Ledger ledger;

[[noreturn]] void heapFault(const char* what) {
  std::fprintf(stderr, "fault heap: %s\n", what);
  std::abort();
}

Entry* find(void* block) {
  auto* const end = ledger.live.begin() + ledger.liveCount;
  auto* const found =
      std::find_if(ledger.live.begin(), end, [block](const Entry& e) { return e.block == block; });
  return found == end ? nullptr : found;
}

void forget(Entry* entry) {
  *entry = ledger.live[--ledger.liveCount];
  ledger.live[ledger.liveCount] = Entry{};
}

void remember(void* block, std::size_t bytes) {
  if (ledger.liveCount == kMaxLive) heapFault("too many live blocks");
  ledger.live[ledger.liveCount++] = Entry{block, bytes};
}

void* resize(void* block, std::size_t bytes) {
  if (bytes == 0) heapFault("asked for 0 bytes");
  Entry* const entry = block == nullptr ? nullptr : find(block);
  if (block != nullptr && entry == nullptr) heapFault("re-size of a block it never gave out");
  const unsigned call = ledger.requests++;
  if (failsAt(ledger.mask, call) || bytes > kMaxBlockBytes) return nullptr;

  const std::size_t oldBytes = entry == nullptr ? 0 : entry->bytes;
  void* const resized = std::realloc(block, bytes);
  if (resized == nullptr) heapFault("the real heap is out of memory");
  if (bytes > oldBytes)
    std::memset(static_cast<char*>(resized) + oldBytes, kFreshByte, bytes - oldBytes);
  if (entry != nullptr) forget(entry);
  remember(resized, bytes);
  return resized;
}

void release(void* block) {
  Entry* const entry = find(block);
  if (entry == nullptr) heapFault("release of a block it never gave out");
  forget(entry);
  std::free(block);
}

constexpr Allocator kFaultHeap{resize, release};

}  // namespace

FaultHeap::FaultHeap() {
  ledger = Ledger{};
  setAllocator(&kFaultHeap);
}

FaultHeap::~FaultHeap() {
  setAllocator(nullptr);
  if (ledger.liveCount != 0) heapFault("a block was never released");
}

void FaultHeap::beginOperation(FailMask mask) {
  ledger.mask = mask;
  ledger.requests = 0;
}

unsigned FaultHeap::requests() const { return ledger.requests; }

std::size_t FaultHeap::liveBlocks() const { return ledger.liveCount; }

Block FaultHeap::onlyBlock() const {
  const Entry& entry = ledger.live[0];
  return Block{static_cast<const std::uint32_t*>(entry.block), entry.bytes};
}

}  // namespace lockstack::fuzz
