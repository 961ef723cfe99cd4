// The other job the stack exists for: a producer/consumer pipeline of two
// stages, T threads each, one worklist between them. The producers push
// their share of the items one at a time; the consumers take until the
// worklist ends, which the first stage's end, a close(), decides. Each
// variant in the idiom its user would write, timed from the moment every
// thread is ready to the return of the last consumer; a round times every
// variant at one thread count in turn, as the traversal's does.
//
// The futex system calls an item are counted by the kernel, in a run of a
// single variant (--pipeline_only=NAME) under bench/futex_count.py.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/condvar_queue.hpp"
#include "bench/die.hpp"
#include "bench/timed_run.hpp"
#include "bench/workloads.hpp"
#include "lockstack/stack.hpp"

#if LOCKSTACK_BENCH_TBB
#include <oneapi/tbb/concurrent_queue.h>
#endif

namespace lockstack::bench {
namespace {

// The items are 1 to `items`, so that their sum tells a lost or doubled one.
struct Load {
  std::uint32_t items;
  std::uint32_t threads;

  // Producer `which` of `threads` pushes the items congruent to it.
  template <class Push>
  void produce(std::uint32_t which, Push push) const {
    for (std::uint32_t item = which + 1; item <= items; item += threads) push(item);
  }
  std::uint64_t sum() const { return std::uint64_t{items} * (std::uint64_t{items} + 1) / 2; }
};

// Starts the producers, each pushing its share of the items onto `queue`
// one at a time, and the consumers, all held until every one is ready; once
// the last producer has returned, `endFirstStage()`. The wall time from the
// start to the return of the last consumer; the consumers' sum must be every
// item's.
template <class Queue>
double timePipeline(const Load& load, Queue& queue, const std::function<std::uint64_t()>& consumer,
                    const std::function<void()>& endFirstStage) {
  std::atomic<std::uint32_t> ready{0};
  std::atomic<bool> go{false};
  std::atomic<std::uint64_t> sum{0};
  auto held = [&](auto work) {
    return [&ready, &go, work] {
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      work();
    };
  };
  std::vector<std::thread> producers;
  std::vector<std::thread> consumers;
  for (std::uint32_t i = 0; i < load.threads; ++i) {
    producers.emplace_back(held([&load, &queue, i] {
      load.produce(i, [&queue](std::uint32_t item) { queue.push(item); });
    }));
    consumers.emplace_back(held([&consumer, &sum] { sum.fetch_add(consumer()); }));
  }
  while (ready.load() != 2 * load.threads) std::this_thread::yield();
  const Clock::time_point start = Clock::now();
  go.store(true);
  for (std::thread& thread : producers) thread.join();
  endFirstStage();
  for (std::thread& thread : consumers) thread.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (sum.load() != load.sum()) die("pipeline: the items consumed are not those produced");
  return seconds;
}

constexpr std::size_t kPipelineBatch = 64;

// The stack or the hand-written queue, its capacity reserved to every item:
// waitPop() one at a time, and close() for the end.
template <class Worklist>
double timeOneAtATime(const Load& load) {
  Worklist worklist(load.items);
  return timePipeline(
      load, worklist,
      [&] {
        std::uint64_t sum = 0;
        while (const std::optional<std::uint32_t> item = worklist.waitPop()) sum += *item;
        return sum;
      },
      [&] { worklist.close(); });
}

// The same with the consumers taking up to kPipelineBatch in one hold.
double timeStackInBatches(const Load& load) {
  Stack worklist(load.items);
  return timePipeline(
      load, worklist,
      [&] {
        std::uint64_t sum = 0;
        std::uint32_t batch[kPipelineBatch];
        while (const std::size_t taken = worklist.waitPopMany(batch, kPipelineBatch)) {
          for (std::size_t i = 0; i < taken; ++i) sum += batch[i];
        }
        return sum;
      },
      [&] { worklist.close(); });
}

#if LOCKSTACK_BENCH_TBB
// oneTBB's blocking queue, in its own idiom for the end: one item that no
// producer makes (0) a consumer, pushed after the first stage.
double timeTbb(const Load& load) {
  tbb::concurrent_bounded_queue<std::uint32_t> queue;
  return timePipeline(
      load, queue,
      [&] {
        std::uint64_t sum = 0;
        for (std::uint32_t item = 0;;) {
          queue.pop(item);
          if (item == 0) return sum;
          sum += item;
        }
      },
      [&] {
        for (std::uint32_t i = 0; i < load.threads; ++i) queue.push(0);
      });
}
#endif

using PipelineVariant = std::pair<const char*, double (*)(const Load&)>;

std::vector<PipelineVariant> pipelineVariants(const std::string& only) {
  std::vector<PipelineVariant> all{{"stack_wait_pop", timeOneAtATime<Stack>},
                                   {"stack_batch", timeStackInBatches},
                                   {"condvar", timeOneAtATime<CondvarQueue>}};
#if LOCKSTACK_BENCH_TBB
  all.emplace_back("tbb", timeTbb);
#endif
  if (only.empty()) return all;
  for (const PipelineVariant& variant : all) {
    if (only == variant.first) return {variant};
  }
  die("pipeline: --pipeline_only names no variant");
}

void pipelineRound(benchmark::State& state, std::uint32_t items, const std::string& only) {
  static std::size_t firstOfTurn = 0;
  const Load load{items, static_cast<std::uint32_t>(state.range(0))};
  const std::vector<PipelineVariant> all = pipelineVariants(only);
  std::vector<double> ms(all.size(), 0.0);
  while (state.KeepRunning()) {
    for (std::size_t turn = 0; turn < all.size(); ++turn) {
      const std::size_t which = (firstOfTurn + turn) % all.size();
      ms[which] = all[which].second(load) * 1e3;
    }
    ++firstOfTurn;
  }
  for (std::size_t which = 0; which < all.size(); ++which) {
    state.counters[std::string("ms_") + all[which].first] = ms[which];
  }
  state.counters["items"] = items;
}

}  // namespace

void registerPipelineWorkloads(const Budget& budget, const std::string& only) {
  for (const int threads : {1, 4, 8}) {
    benchmark::RegisterBenchmark("pipeline/round",
                                 [items = budget.pipelineItems, only](benchmark::State& state) {
                                   pipelineRound(state, items, only);
                                 })
        ->Arg(threads)
        ->Iterations(1)
        ->UseRealTime();
  }
}

}  // namespace lockstack::bench
