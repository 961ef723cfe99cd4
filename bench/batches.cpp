// Batches: threads sharing one stack move their items a batch at a time,
// with the stack's pushMany and popMany, beside the same items moved one
// push and one pop at a time, a std::vector behind a std::mutex with a batch
// of its own (a range inserted under one hold) and boost::lockfree::stack's
// range push. Throughput is counted in items, pushed or popped.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "bench/peers.hpp"
#include "bench/timed_run.hpp"
#include "bench/workloads.hpp"
#include "lockstack/stack.hpp"

namespace lockstack::bench {
namespace {

// The stack's own batches, each one lock hold.
class StackBatches {
 public:
  explicit StackBatches(std::uint32_t capacity) : stack_(capacity) {}

  void pushMany(const std::uint32_t* items, std::size_t n) {
    if (!stack_.pushMany(items, n)) die("batches: the stack refused a batch");
  }
  std::size_t popMany(std::uint32_t* out, std::size_t max) { return stack_.popMany(out, max); }
  std::uint32_t pop() { return stack_.pop(); }

 private:
  Stack stack_;
};

// A batch moved by single calls: what a caller pays without a batch
// operation, one lock acquisition an item.
template <class S>
class OneByOne {
 public:
  explicit OneByOne(std::uint32_t capacity) : stack_(capacity) {}

  void pushMany(const std::uint32_t* items, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) stack_.push(items[i]);
  }
  std::size_t popMany(std::uint32_t* out, std::size_t max) {
    for (std::size_t i = 0; i < max; ++i) out[i] = stack_.pop();
    return max;
  }
  std::uint32_t pop() { return stack_.pop(); }

 private:
  S stack_;
};

struct StackPeer {
  using Type = StackBatches;
  static constexpr const char* kName = "stack";
};
struct StackSinglePeer {
  using Type = OneByOne<Stack>;
  static constexpr const char* kName = "stack_single";
};
struct VectorPeer {
  using Type = MutexVector<>;
  static constexpr const char* kName = "vector";
};
struct VectorSinglePeer {
  using Type = OneByOne<MutexVector<>>;
  static constexpr const char* kName = "vector_single";
};
struct LockFreePeer {
  using Type = LockFree<>;
  static constexpr const char* kName = "lockfree";
};

template <class Visit>
void forEachPeer(Visit&& visit) {
  visit(PeerTag<StackPeer>{});
  visit(PeerTag<StackSinglePeer>{});
  visit(PeerTag<VectorPeer>{});
  visit(PeerTag<VectorSinglePeer>{});
  visit(PeerTag<LockFreePeer>{});
}

constexpr std::size_t kBatchSizes[] = {16, 64, 256};
// Enough for every thread's batch at once, so that no stack re-sizes: the
// rows compare the handover of the lock, not the heap.
constexpr std::uint32_t kCapacity = 1U << 16;
// Batches moved between two readings of the clock, which would otherwise
// cost as much as a small batch.
constexpr int kBatchesPerReading = 16;

// What one thread moved, written by that thread alone, on a line of its own.
struct alignas(64) Tally {
  std::uint64_t items = 0;
  std::uint64_t pushed = 0;  // the sums of the items' values
  std::uint64_t popped = 0;
  Clock::time_point end;
};

// The one stack that a run's threads share, made before they start, and
// the moment the first of them set off.
template <class S>
struct Run {
  static inline std::unique_ptr<S> stack;
  static inline std::vector<Tally> tallies;
  static inline std::atomic<Clock::rep> start{0};
};

template <class S>
void makeShared(const benchmark::State& state) {
  Run<S>::stack = std::make_unique<S>(kCapacity);
  Run<S>::tallies = std::vector<Tally>(static_cast<std::size_t>(state.threads()));
  Run<S>::start = 0;
}

// Every item pushed came back, and nothing is left behind.
template <class S>
void checkShared(const benchmark::State&) {
  std::uint64_t pushed = 0;
  std::uint64_t popped = 0;
  for (const Tally& tally : Run<S>::tallies) {
    pushed += tally.pushed;
    popped += tally.popped;
  }
  if (pushed != popped) die("batches: the items popped are not those pushed");
  if (Run<S>::stack->pop() != 0) die("batches: items are left on the stack");
  Run<S>::stack.reset();
  Run<S>::tallies.clear();
}

// Items are never 0, so a pop that finds the stack empty shows up as a
// missing item; each thread's items differ from every other thread's.
std::vector<std::uint32_t> batchFor(int thread, std::size_t size) {
  std::vector<std::uint32_t> items(size);
  std::iota(items.begin(), items.end(), (static_cast<std::uint32_t>(thread) << 20) + 1);
  return items;
}

// Each thread pushes a batch and pops as many again until the deadline. The
// stack then always holds at least the batch that the popping thread pushed,
// so every pop finds its items.
template <class S>
void moveBatches(S& stack, Tally& tally, std::size_t size, int thread, Clock::time_point deadline) {
  const std::vector<std::uint32_t> in = batchFor(thread, size);
  const std::uint64_t inSum = std::accumulate(in.begin(), in.end(), std::uint64_t{0});
  std::vector<std::uint32_t> out(size);
  do {
    for (int i = 0; i < kBatchesPerReading; ++i) {
      stack.pushMany(in.data(), size);
      tally.pushed += inSum;
      if (stack.popMany(out.data(), size) != size) die("batches: a pop found too few items");
      tally.popped = std::accumulate(out.begin(), out.end(), tally.popped);
    }
    tally.items += 2 * size * kBatchesPerReading;
  } while (Clock::now() < deadline);
  tally.end = Clock::now();
}

template <class S>
void batches(benchmark::State& state, std::size_t size, double seconds) {
  Tally& mine = Run<S>::tallies[static_cast<std::size_t>(state.thread_index())];
  Clock::time_point start;
  for (auto _ : state) {
    start = startOfRun(Run<S>::start);
    const auto deadline =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    moveBatches(*Run<S>::stack, mine, size, state.thread_index(), deadline);
    state.SetIterationTime(std::chrono::duration<double>(mine.end - start).count());
  }
  // The loop's end waits for every thread, so thread 0 sees all tallies.
  if (state.thread_index() != 0) return;
  std::uint64_t items = 0;
  Clock::time_point end = start;
  for (const Tally& tally : Run<S>::tallies) {
    items += tally.items;
    end = std::max(end, tally.end);
  }
  state.counters["items_per_second"] =
      static_cast<double>(items) / std::chrono::duration<double>(end - start).count();
}

// One thread, two, every hardware thread and four times that.
std::vector<int> threadCounts() {
  std::vector<int> counts{1, 2};
  const auto hardware = static_cast<int>(std::thread::hardware_concurrency());
  if (hardware > 0) counts.insert(counts.end(), {hardware, 4 * hardware});
  std::sort(counts.begin(), counts.end());
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
  return counts;
}

}  // namespace

void registerBatchWorkloads(const Budget& budget) {
  for (const std::size_t size : kBatchSizes) {
    const std::string workload = "batch" + std::to_string(size);
    for (const int threads : threadCounts()) {
      forEachPeer([&](auto peer) {
        using P = typename decltype(peer)::type;
        using S = typename P::Type;
        const double seconds = budget.sharedSeconds;
        benchmark::RegisterBenchmark(
            (workload + "/" + P::kName).c_str(),
            [size, seconds](benchmark::State& state) { batches<S>(state, size, seconds); })
            ->Threads(threads)
            ->Iterations(1)
            ->UseManualTime()
            ->Setup(makeShared<S>)
            ->Teardown(checkShared<S>);
      });
    }
  }
}

}  // namespace lockstack::bench
