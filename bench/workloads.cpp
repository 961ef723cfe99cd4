#include "bench/workloads.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/heap_tally.hpp"
#include "bench/ledger.hpp"
#include "bench/peers.hpp"
#include "bench/shared_stack.hpp"
#include "bench/timed_run.hpp"
#include "lockstack/stack.hpp"

#if LOCKSTACK_BENCH_ABSL
#include "bench/absl_peer.hpp"
#else
namespace lockstack::bench {
inline void quietAbslDeadlockDetection() {}
}  // namespace lockstack::bench
#endif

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
template <template <class...> class Container>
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
// The floor with its lock on a cache line of its own: only shared by
// threads, where the lock's place can matter.
struct FloorOwnLinePeer : Peer<ReallocFloor<PlainHeap, LockPlace::kOwnCacheLine>,
                               ReallocFloor<CountedHeap, LockPlace::kOwnCacheLine>> {
  static constexpr const char* kName = "floor_own_line";
};
#if LOCKSTACK_BENCH_ABSL
struct AbslPeer : AllocatorPeer<AbslVector> {
  static constexpr const char* kName = "absl";
};
#endif

template <class Visit>
void forEachPeer(Visit&& visit) {
  visit(PeerTag<StackPeer>{});
  visit(PeerTag<VectorPeer>{});
#if LOCKSTACK_BENCH_ABSL
  visit(PeerTag<AbslPeer>{});
#endif
  visit(PeerTag<DequePeer>{});
  visit(PeerTag<LockFreePeer>{});
  visit(PeerTag<FloorPeer>{});
}

template <class Visit>
void forEachSharedPeer(Visit&& visit) {
  forEachPeer(visit);
  visit(PeerTag<FloorOwnLinePeer>{});
}

// Within the capacity: pushes fill the reserved slots, pops empty them.
constexpr std::uint32_t kBurst = 64;
// Beyond it: the stacks start at one slot and grow to these counts.
constexpr std::uint32_t kGrowthCapacity = 1;
constexpr std::int64_t kCounts[] = {1'000, 10'000, 100'000, 1'000'000};
// Shared by threads: every thread pushes one item and pops one, so the count
// never passes the number of threads and stays within this capacity.
constexpr std::uint32_t kSharedCapacity = 1024;

std::uint32_t countOf(const benchmark::State& state) {
  return static_cast<std::uint32_t>(state.range(0));
}

template <class S>
void withinCapacity(benchmark::State& state) {
  fillAndDrain<S>(state, kBurst, kBurst, "within capacity");
}

// Beyond the capacity every push and pop re-sizes, and how fast a stack
// does it swings with the state of the heap and of the machine (runs of one
// stack a minute apart differ by up to 2x), while the stack and the floor
// differ by a few percent. So a round of the growth rows times every stack
// in it, and within milliseconds of each other: in as many slices as there
// are stacks, each slice of every stack in turn, the first of the turn
// moving on by one each slice, so that every stack is timed as often first
// as last. Each slice is a fresh stack, alone in the heap.
struct GrowthStack {
  std::string name;
  std::function<double(std::uint32_t capacity, std::uint32_t count, std::uint32_t cycles,
                       const char* workload)>
      timeSlice;
};

// Adds each stack's time per push + pop of one slice to `ns`, the stacks
// taking turns in each slice.
void timeSlicesInTurn(const std::vector<GrowthStack>& stacks, std::uint32_t count,
                      std::uint32_t cycles, std::vector<double>& ns) {
  for (std::size_t slice = 0; slice < stacks.size(); ++slice) {
    for (std::size_t turn = 0; turn < stacks.size(); ++turn) {
      const std::size_t which = (slice + turn) % stacks.size();
      ns[which] += stacks[which].timeSlice(kGrowthCapacity, count, cycles, "growth");
    }
  }
}

void growthRound(benchmark::State& state, const std::vector<GrowthStack>& stacks,
                 std::uint64_t slicePairs) {
  const std::uint32_t count = countOf(state);
  const auto cycles = static_cast<std::uint32_t>(std::max<std::uint64_t>(slicePairs / count, 1));
  std::vector<double> ns(stacks.size(), 0.0);
  while (state.KeepRunning()) timeSlicesInTurn(stacks, count, cycles, ns);
  const auto slices = static_cast<double>(stacks.size()) * static_cast<double>(state.iterations());
  for (std::size_t which = 0; which < stacks.size(); ++which) {
    state.counters["ns_per_pair_" + stacks[which].name] = ns[which] / slices;
  }
  state.counters["items"] = count;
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

// The caller's own work between two operations, about kCallerWorkNs long:
// a chain of multiplications that the compiler cannot drop, its length
// calibrated once per run.
constexpr double kCallerWorkNs = 150.0;
std::uint64_t callerWorkRounds = 0;

void callerWork(std::uint64_t rounds) {
  std::uint64_t x = rounds;
  for (std::uint64_t i = 0; i < rounds; ++i) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    benchmark::DoNotOptimize(x);
  }
}

std::uint64_t calibratedCallerWorkRounds() {
  constexpr std::uint64_t kRounds = 20'000'000;
  double best = 1e300;
  for (int attempt = 0; attempt < 5; ++attempt) {
    const auto start = std::chrono::steady_clock::now();
    callerWork(kRounds);
    best = std::min(
        best,
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
  }
  return static_cast<std::uint64_t>(std::llround(kCallerWorkNs * kRounds / best));
}

void setCallerWork(std::uint64_t rounds) {
  callerWorkRounds = rounds != 0 ? rounds : calibratedCallerWorkRounds();
  benchmark::AddCustomContext("caller_work_ns", std::to_string(kCallerWorkNs));
  benchmark::AddCustomContext("caller_work_rounds", std::to_string(callerWorkRounds));
}

// What one thread of a shared run did, written by that thread alone. On a
// cache line of its own, so that the tallies do not slow each other down.
struct alignas(64) ThreadTally {
  std::uint64_t operations = 0;
  double cpuSeconds = 0;
  Clock::time_point start;
  Clock::time_point end;
  std::vector<float> waitsNs;  // one sampled push in every kSampleEvery operations
  std::uint64_t pushed = 0;
  std::uint64_t popped = 0;
};

// Sampling one acquisition in 64 keeps the clock's own cost (about 20 ns a
// reading) from swamping an operation of a few nanoseconds.
constexpr std::uint32_t kSampleEvery = 64;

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
  static inline std::vector<ThreadTally> tallies;
  static inline std::atomic<Clock::rep> start{0};
};

template <class S>
void makeShared(const benchmark::State& state) {
  Shared<S>::line = std::make_unique<OnOwnLine<S>>(kSharedCapacity);
  Shared<S>::tallies = std::vector<ThreadTally>(static_cast<std::size_t>(state.threads()));
  Shared<S>::start = 0;
}

template <class S>
void checkShared(const benchmark::State&) {
  std::uint64_t pushed = 0;
  std::uint64_t popped = 0;
  for (const ThreadTally& tally : Shared<S>::tallies) {
    pushed += tally.pushed;
    popped += tally.popped;
  }
  expectDrained(Shared<S>::line->stack, pushed, popped, "shared");
  Shared<S>::line.reset();
  Shared<S>::tallies.clear();
}

// Every thread pushes an item and pops one, with or without the caller's
// work after each, until the run's time is up; the clock is read only at the
// sampled pushes, and a thread stops at its first sample past the deadline.
template <class S>
void runUntilDeadline(S& stack, ThreadTally& tally, Clock::time_point start,
                      std::uint32_t firstItem, double seconds, std::uint64_t workRounds) {
  Ledger ledger;
  std::uint32_t item = firstItem;
  tally.waitsNs.reserve(1 << 16);
  const double cpuBefore = threadCpuSeconds();
  tally.start = start;
  const auto deadline = tally.start + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(seconds));
  Clock::time_point now = Clock::now();
  while (now < deadline) {
    const auto before = Clock::now();
    ledger.push(stack, Ledger::itemFor(item++));
    now = Clock::now();
    tally.waitsNs.push_back(std::chrono::duration<float, std::nano>(now - before).count());
    for (std::uint32_t i = 0; i < kSampleEvery / 2; ++i) {
      if (i != 0) ledger.push(stack, Ledger::itemFor(item++));
      callerWork(workRounds);
      ledger.pop(stack);
      callerWork(workRounds);
    }
    tally.operations += kSampleEvery;
  }
  tally.end = Clock::now();
  tally.cpuSeconds = threadCpuSeconds() - cpuBefore;
  tally.pushed = ledger.pushed();
  tally.popped = ledger.popped();
}

double percentile(std::vector<float>& values, double fraction) {
  if (values.empty()) return 0;
  const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
  return values[at];
}

// Throughput, fairness, waits and CPU of the whole run, from every thread's
// tally; thread 0 reports them once all threads are done.
void reportRun(benchmark::State& state, std::vector<ThreadTally>& tallies) {
  std::uint64_t operations = 0;
  std::uint64_t fewest = ~std::uint64_t{0};
  std::uint64_t most = 0;
  double cpu = 0;
  Clock::time_point start = tallies.front().start;
  Clock::time_point end = tallies.front().end;
  std::vector<float> waits;
  for (const ThreadTally& tally : tallies) {
    operations += tally.operations;
    fewest = std::min(fewest, tally.operations);
    most = std::max(most, tally.operations);
    cpu += tally.cpuSeconds;
    start = std::min(start, tally.start);
    end = std::max(end, tally.end);
    waits.insert(waits.end(), tally.waitsNs.begin(), tally.waitsNs.end());
  }
  const double seconds = std::chrono::duration<double>(end - start).count();
  const double mean = static_cast<double>(operations) / static_cast<double>(tallies.size());
  state.counters["ops_per_second"] = static_cast<double>(operations) / seconds;
  state.counters["fair_max_min"] =
      static_cast<double>(most) / static_cast<double>(std::max<std::uint64_t>(fewest, 1));
  state.counters["fair_min_mean"] = static_cast<double>(fewest) / mean;
  state.counters["cpu_ns_per_op"] = cpu * 1e9 / static_cast<double>(operations);
  state.counters["wait_p99_ns"] = percentile(waits, 0.99);
  state.counters["wait_max_ns"] = waits.empty() ? 0 : *std::max_element(waits.begin(), waits.end());
}

template <class S>
void shared(benchmark::State& state, double seconds, std::uint64_t workRounds) {
  S& stack = Shared<S>::line->stack;
  std::vector<ThreadTally>& tallies = Shared<S>::tallies;
  ThreadTally& mine = tallies[static_cast<std::size_t>(state.thread_index())];
  for (auto _ : state) {
    runUntilDeadline(stack, mine, startOfRun(Shared<S>::start),
                     static_cast<std::uint32_t>(state.thread_index()) << 24, seconds, workRounds);
    state.SetIterationTime(std::chrono::duration<double>(mine.end - mine.start).count());
  }
  // The loop's end waits for every thread, so thread 0 sees all tallies.
  if (state.thread_index() == 0) reportRun(state, tallies);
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

// 1, 2, 4, 8, every hardware thread, and twice and four times that, each
// once.
std::vector<int> threadCounts() {
  std::vector<int> counts{1, 2, 4, 8};
  const auto hardware = static_cast<int>(std::thread::hardware_concurrency());
  if (hardware > 0) counts.insert(counts.end(), {hardware, 2 * hardware, 4 * hardware});
  std::sort(counts.begin(), counts.end());
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
  return counts;
}

// The stacks of the growth rows: every peer, and the stack as a program
// takes it from liblockstack.so (stack_shared) where the module that runs it
// is built (bench/CMakeLists.txt says when).
std::vector<GrowthStack> growthStacks() {
  std::vector<GrowthStack> stacks;
  forEachPeer([&stacks](auto peer) {
    using P = typename decltype(peer)::type;
    stacks.push_back({P::kName, timedFillAndDrain<typename P::Timed>});
  });
#if defined(LOCKSTACK_BENCH_SHARED_STACK_MODULE)
  stacks.push_back({"stack_shared", sharedFillAndDrain()});
#endif
  return stacks;
}

}  // namespace

void registerWorkloads(const Budget& budget, std::uint64_t fixedCallerWorkRounds) {
  quietAbslDeadlockDetection();
  forEachPeer([](auto peer) {
    using P = typename decltype(peer)::type;
    benchmark::RegisterBenchmark(nameOf("within_capacity", P::kName).c_str(),
                                 withinCapacity<typename P::Timed>);
  });
  const std::vector<GrowthStack> stacks = growthStacks();
  const std::uint64_t slicePairs = budget.growthSlicePairs;
  for (const std::int64_t count : kCounts) {
    benchmark::RegisterBenchmark(
        "growth/round",
        [stacks, slicePairs](benchmark::State& state) { growthRound(state, stacks, slicePairs); })
        ->Arg(count)
        ->Iterations(1)
        ->Repetitions(budget.growthRounds);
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
  setCallerWork(fixedCallerWorkRounds);
  for (const int threads : threadCounts()) {
    for (const bool work : {false, true}) {
      const std::uint64_t rounds = work ? callerWorkRounds : 0;
      const char* const workload = work ? "shared_work" : "shared";
      const double seconds = budget.sharedSeconds;
      forEachSharedPeer([=](auto peer) {
        using P = typename decltype(peer)::type;
        using S = typename P::Timed;
        benchmark::RegisterBenchmark(
            nameOf(workload, P::kName).c_str(),
            [=](benchmark::State& state) { shared<S>(state, seconds, rounds); })
            ->Threads(threads)
            ->Iterations(1)
            ->UseManualTime()
            ->Setup(makeShared<S>)
            ->Teardown(checkShared<S>);
      });
    }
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
