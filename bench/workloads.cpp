#include "bench/workloads.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/heap_tally.hpp"
#include "bench/peers.hpp"
#include "stack/stack.hpp"

namespace lockstack::bench {
namespace {

// Each peer twice: as the timed workloads use it, on the plain heap, and with
// its memory counted, for the memory workload.
template <class TimedStack, class CountedStack>
struct Peer {
  using Timed = TimedStack;
  using Counted = CountedStack;
};
// The standard and Boost containers count through their allocator.
template <template <class> class Container>
using AllocatorPeer =
    Peer<Container<std::allocator<std::uint32_t>>, Container<CountingAllocator<std::uint32_t>>>;

struct StackPeer : Peer<Stack, CountedStack> {
  static constexpr const char* kName = "stack";
};
struct VectorPeer : AllocatorPeer<MutexVector> {
  static constexpr const char* kName = "vector";
};
struct DequePeer : AllocatorPeer<MutexDeque> {
  static constexpr const char* kName = "deque";
};
struct LockFreePeer : AllocatorPeer<LockFree> {
  static constexpr const char* kName = "lockfree";
};
struct FloorPeer : Peer<ReallocFloor<PlainHeap>, ReallocFloor<CountedHeap>> {
  static constexpr const char* kName = "floor";
};

template <class P>
struct PeerTag {
  using type = P;
};

template <class Visit>
void forEachPeer(Visit&& visit) {
  visit(PeerTag<StackPeer>{});
  visit(PeerTag<VectorPeer>{});
  visit(PeerTag<DequePeer>{});
  visit(PeerTag<LockFreePeer>{});
  visit(PeerTag<FloorPeer>{});
}

// Within the capacity: pushes fill the reserved slots, pops empty them.
constexpr std::uint32_t kBurst = 64;
// Beyond it: the stacks start at one slot and grow to these counts.
constexpr std::uint32_t kGrowthCapacity = 1;
constexpr std::int64_t kCounts[] = {1'000, 10'000, 100'000, 1'000'000};
// Shared by threads: every thread pushes one item and pops one, so the count
// never passes the number of threads and stays within this capacity.
constexpr std::uint32_t kSharedCapacity = 1024;

// The sums of what went in and what came out; items are never 0, so a pop
// that finds the stack empty shows up as a missing item.
class Ledger {
 public:
  template <class S>
  void push(S& stack, std::uint32_t value) {
    stack.push(value);
    pushed_ += value;
  }

  template <class S>
  void pop(S& stack) {
    const std::uint32_t value = stack.pop();
    benchmark::DoNotOptimize(value);
    popped_ += value;
  }

  template <class S>
  void fill(S& stack, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) push(stack, itemFor(i));
  }

  template <class S>
  void drain(S& stack, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) pop(stack);
  }

  std::uint64_t pushed() const { return pushed_; }
  std::uint64_t popped() const { return popped_; }

  static std::uint32_t itemFor(std::uint32_t i) { return i % 0xffff'fffeU + 1; }

 private:
  std::uint64_t pushed_ = 0;
  std::uint64_t popped_ = 0;
};

// Every item pushed came back, and nothing is left behind.
template <class S>
void expectDrained(S& stack, std::uint64_t pushed, std::uint64_t popped, const char* workload) {
  if (pushed != popped)
    die((std::string(workload) + ": the items popped are not those pushed").c_str());
  if (stack.pop() != 0) die((std::string(workload) + ": items are left on the stack").c_str());
}

std::uint32_t countOf(const benchmark::State& state) {
  return static_cast<std::uint32_t>(state.range(0));
}

// Pushes `count` items on a stack of `capacity` slots and pops them all,
// again and again.
template <class S>
void fillAndDrain(benchmark::State& state, std::uint32_t capacity, std::uint32_t count,
                  const char* workload) {
  S stack(capacity);
  Ledger ledger;
  for (auto _ : state) {
    ledger.fill(stack, count);
    ledger.drain(stack, count);
  }
  expectDrained(stack, ledger.pushed(), ledger.popped(), workload);
  state.counters["items"] = count;
}

template <class S>
void withinCapacity(benchmark::State& state) {
  fillAndDrain<S>(state, kBurst, kBurst, "within capacity");
}

template <class S>
void growth(benchmark::State& state) {
  fillAndDrain<S>(state, kGrowthCapacity, countOf(state), "growth");
}

// Times popAll alone: the refill before it is not timed.
template <class S>
void popAll(benchmark::State& state) {
  const std::uint32_t count = countOf(state);
  S stack(kGrowthCapacity);
  Ledger ledger;
  for (auto _ : state) {
    ledger.fill(stack, count);
    const auto start = std::chrono::steady_clock::now();
    stack.popAll();
    benchmark::ClobberMemory();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  expectDrained(stack, 0, 0, "popAll");
  state.counters["items"] = count;
}

// The one stack that the threads of a run share, made before they start. It
// starts on a cache line of its own, so that where the heap happens to put it
// does not decide which of its fields share a line.
template <class S>
struct alignas(64) OnOwnLine {
  explicit OnOwnLine(std::uint32_t capacity) : stack(capacity) {}
  S stack;
};

template <class S>
struct Shared {
  static inline std::unique_ptr<OnOwnLine<S>> line;
  static inline std::atomic<std::uint64_t> pushed{0};
  static inline std::atomic<std::uint64_t> popped{0};
};

template <class S>
void makeShared(const benchmark::State&) {
  Shared<S>::line = std::make_unique<OnOwnLine<S>>(kSharedCapacity);
  Shared<S>::pushed = 0;
  Shared<S>::popped = 0;
}

template <class S>
void checkShared(const benchmark::State&) {
  expectDrained(Shared<S>::line->stack, Shared<S>::pushed, Shared<S>::popped, "shared");
  Shared<S>::line.reset();
}

template <class S>
void shared(benchmark::State& state) {
  S& stack = Shared<S>::line->stack;
  Ledger ledger;
  auto item = static_cast<std::uint32_t>(state.thread_index());
  for (auto _ : state) {
    ledger.push(stack, Ledger::itemFor(item++));
    ledger.pop(stack);
  }
  Shared<S>::pushed += ledger.pushed();
  Shared<S>::popped += ledger.popped();
  state.SetItemsProcessed(state.iterations() * 2);
}

// Heap bytes held at `count` items, and once they are all popped again.
template <class S>
void memory(benchmark::State& state) {
  const std::uint32_t count = countOf(state);
  Ledger ledger;
  std::size_t full = 0;
  std::size_t drained = 0;
  for (auto _ : state) {
    const std::size_t before = heldBytes();
    {
      S stack(kGrowthCapacity);
      ledger.fill(stack, count);
      full = heldBytes() - before;
      ledger.drain(stack, count);
      drained = heldBytes() - before;
      expectDrained(stack, ledger.pushed(), ledger.popped(), "memory");
    }
    if (heldBytes() != before) die("memory: the stack gone, its bytes are still counted");
  }
  state.counters["items"] = count;
  state.counters["capacity"] = kGrowthCapacity;
  state.counters["bytes_full"] = static_cast<double>(full);
  state.counters["bytes_drained"] = static_cast<double>(drained);
}

std::string nameOf(const char* workload, const char* peer) {
  return std::string(workload) + "/" + peer;
}

// 1, 2, 4, 8 and every hardware thread, each once.
std::vector<int> threadCounts() {
  std::vector<int> counts{1, 2, 4, 8};
  const auto hardware = static_cast<int>(std::thread::hardware_concurrency());
  if (hardware > 0) counts.push_back(hardware);
  std::sort(counts.begin(), counts.end());
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
  return counts;
}

}  // namespace

void registerWorkloads(const Budget& budget) {
  forEachPeer([](auto peer) {
    using P = typename decltype(peer)::type;
    benchmark::RegisterBenchmark(nameOf("within_capacity", P::kName).c_str(),
                                 withinCapacity<typename P::Timed>);
  });
  for (const std::int64_t count : kCounts) {
    forEachPeer([count](auto peer) {
      using P = typename decltype(peer)::type;
      benchmark::RegisterBenchmark(nameOf("growth", P::kName).c_str(), growth<typename P::Timed>)
          ->Arg(count);
    });
  }
  for (const std::int64_t count : kCounts) {
    const auto refills = static_cast<std::int64_t>(budget.popAllRefills) / count;
    forEachPeer([count, refills](auto peer) {
      using P = typename decltype(peer)::type;
      benchmark::RegisterBenchmark(nameOf("pop_all", P::kName).c_str(), popAll<typename P::Timed>)
          ->Arg(count)
          ->UseManualTime()
          ->Iterations(std::max<std::int64_t>(refills, 1));
    });
  }
  for (const int threads : threadCounts()) {
    forEachPeer([threads](auto peer) {
      using P = typename decltype(peer)::type;
      using S = typename P::Timed;
      benchmark::RegisterBenchmark(nameOf("shared", P::kName).c_str(), shared<S>)
          ->Threads(threads)
          ->UseRealTime()
          ->Setup(makeShared<S>)
          ->Teardown(checkShared<S>);
    });
  }
  for (const std::int64_t count : kCounts) {
    forEachPeer([count](auto peer) {
      using P = typename decltype(peer)::type;
      benchmark::RegisterBenchmark(nameOf("memory", P::kName).c_str(), memory<typename P::Counted>)
          ->Arg(count)
          ->Iterations(1);
    });
  }
}

}  // namespace lockstack::bench
