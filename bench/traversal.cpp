// The job the stack exists for: threads sharing one worklist, here the
// parallel traversal of a generated graph, each variant in the idiom its
// user would write; the cost of waitPop() beside tryPop() when an item is
// there; and how long a close takes to reach sleeping waiters.
//
// A traversal round times every variant at one thread count in turn, on the
// same graph, within a second or two of each other, the first of the turn
// moving on each round: rounds of one variant a minute apart swing with the
// machine's load far more than the variants differ.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/condvar_queue.hpp"
#include "bench/die.hpp"
#include "bench/local_worklist.hpp"
#include "bench/timed_run.hpp"
#include "bench/workloads.hpp"
#include "lockstack/stack.hpp"

#if LOCKSTACK_BENCH_TBB
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for_each.h>
#include <oneapi/tbb/task_arena.h>
#endif

namespace lockstack::bench {
namespace {

// A directed graph in compressed sparse rows: the edges of vertex v go to
// targets[offsets[v]] up to targets[offsets[v + 1] - 1].
struct Graph {
  std::vector<std::uint32_t> offsets;
  std::vector<std::uint32_t> targets;
  std::uint32_t reachable = 0;  // from vertex 0, as a sequential traversal finds

  std::uint32_t vertexCount() const { return static_cast<std::uint32_t>(offsets.size() - 1); }
};

constexpr std::uint32_t kSeed = 2027;  // one whose vertex 0 has edges: 796252 vertices reachable

// 0 to 4 edges a vertex to random vertices, taken straight from
// std::mt19937, whose output the standard fixes: the same graph everywhere.
Graph generateGraph(std::uint32_t vertices) {
  std::mt19937 random(kSeed);
  Graph graph;
  graph.offsets.reserve(std::size_t{vertices} + 1);
  graph.offsets.push_back(0);
  for (std::uint32_t vertex = 0; vertex < vertices; ++vertex) {
    for (auto edges = static_cast<std::uint32_t>(random() % 5); edges > 0; --edges) {
      graph.targets.push_back(static_cast<std::uint32_t>(random() % vertices));
    }
    graph.offsets.push_back(static_cast<std::uint32_t>(graph.targets.size()));
  }
  return graph;
}

// The limit that no worklist shared by threads can pass: one thread, a
// std::vector as its stack and a plain array of flags, nothing shared and
// nothing locked. `reached` holds a flag for each vertex, all false; the
// vertices visited.
std::uint32_t traverseSequentially(const Graph& graph, bool* reached,
                                   std::vector<std::uint32_t>& pending) {
  std::uint32_t visited = 0;
  pending.clear();
  pending.push_back(0);
  reached[0] = true;
  while (!pending.empty()) {
    const std::uint32_t vertex = pending.back();
    pending.pop_back();
    ++visited;
    for (std::uint32_t e = graph.offsets[vertex]; e < graph.offsets[vertex + 1]; ++e) {
      if (!reached[graph.targets[e]]) {
        reached[graph.targets[e]] = true;
        pending.push_back(graph.targets[e]);
      }
    }
  }
  return visited;
}

// The same traversal in the batch loop's order: up to `take` vertices off
// the top at once, then all their neighbours. Not the limit, but beside it:
// the vertices of a take are known before their edges are read, so their
// cache misses overlap, where the depth-first order's next vertex is the
// one just found.
std::uint32_t traverseSequentiallyInTakes(const Graph& graph, bool* reached,
                                          std::vector<std::uint32_t>& pending,
                                          std::vector<std::uint32_t>& taken) {
  std::uint32_t visited = 0;
  pending.clear();
  pending.push_back(0);
  reached[0] = true;
  while (!pending.empty()) {
    const std::size_t count = std::min(taken.size(), pending.size());
    std::copy(pending.end() - static_cast<std::ptrdiff_t>(count), pending.end(), taken.begin());
    pending.resize(pending.size() - count);
    visited += static_cast<std::uint32_t>(count);
    for (std::size_t i = 0; i < count; ++i) {
      for (std::uint32_t e = graph.offsets[taken[i]]; e < graph.offsets[taken[i] + 1]; ++e) {
        if (!reached[graph.targets[e]]) {
          reached[graph.targets[e]] = true;
          pending.push_back(graph.targets[e]);
        }
      }
    }
  }
  return visited;
}

Graph reachableCounted(Graph graph) {
  const std::unique_ptr<bool[]> reached(new bool[graph.vertexCount()]());
  std::vector<std::uint32_t> pending;
  graph.reachable = traverseSequentially(graph, reached.get(), pending);
  return graph;
}

// Which vertices some thread has claimed; each is claimed, and so pushed,
// once.
class Claims {
 public:
  explicit Claims(std::uint32_t vertices) : claimed_(vertices) {}

  void reset() {
    for (std::atomic<bool>& claim : claimed_) claim.store(false, std::memory_order_relaxed);
  }
  bool claim(std::uint32_t vertex) { return !claimed_[vertex].exchange(true); }

  // The new neighbours of `vertex`, claimed into `found`.
  void claimNeighbours(const Graph& graph, std::uint32_t vertex,
                       std::vector<std::uint32_t>& found) {
    found.clear();
    appendNewNeighbours(graph, vertex, found);
  }

  // The same, added after what `found` holds.
  void appendNewNeighbours(const Graph& graph, std::uint32_t vertex,
                           std::vector<std::uint32_t>& found) {
    for (std::uint32_t e = graph.offsets[vertex]; e < graph.offsets[vertex + 1]; ++e) {
      if (claim(graph.targets[e])) found.push_back(graph.targets[e]);
    }
  }

 private:
  std::vector<std::atomic<bool>> claimed_;
};

// One worker's loop, the same for every worklist, as the README shows it
// for the stack: a thread keeps one new neighbour and hands the rest to
// `pushRest` in one call, and waits only with nothing in hand, until the
// worklist's waitPop() says the work has ended.
template <class Worklist, class PushRest>
std::uint32_t traverseFrom(Worklist& worklist, const Graph& graph, Claims& claims,
                           PushRest pushRest) {
  std::uint32_t visited = 0;
  std::vector<std::uint32_t> found;
  std::optional<std::uint32_t> vertex = worklist.waitPop();
  while (vertex) {
    ++visited;
    claims.claimNeighbours(graph, *vertex, found);
    if (found.empty()) {
      vertex = worklist.waitPop();
      continue;
    }
    vertex = found.back();
    found.pop_back();
    pushRest(found);
  }
  return visited;
}

// The stack: closeWhenIdle ends the work.
std::uint32_t stackWorker(Stack& worklist, const Graph& graph, Claims& claims) {
  return traverseFrom(worklist, graph, claims, [&worklist](const std::vector<std::uint32_t>& rest) {
    if (!worklist.pushMany(rest.data(), rest.size())) die("traversal: pushMany refused");
  });
}

// The batch loop, as the README shows it: a thread takes up to `batchSize`
// vertices in one lock hold, visits them all and hands every new neighbour
// back in one pushMany, so that a hold is shared by up to `batchSize`
// vertices where the loop above spends one on each; 0 from waitPopMany
// ends it.
std::uint32_t traverseInBatches(Stack& worklist, const Graph& graph, Claims& claims,
                                std::size_t batchSize) {
  std::uint32_t visited = 0;
  std::vector<std::uint32_t> batch(batchSize);
  std::vector<std::uint32_t> found;
  while (const std::size_t taken = worklist.waitPopMany(batch.data(), batch.size())) {
    visited += static_cast<std::uint32_t>(taken);
    found.clear();
    for (std::size_t i = 0; i < taken; ++i) claims.appendNewNeighbours(graph, batch[i], found);
    if (!worklist.pushMany(found.data(), found.size())) die("traversal: pushMany refused");
  }
  return visited;
}

// What a C++ user writes by hand: a vector behind a std::mutex, a
// std::condition_variable, and a count of the idle threads under the same
// mutex, the last of which to find the vector empty ends the work. The same
// loop as the stack's: one lock hold a vertex with neighbours, and a
// notification only when somebody sleeps, after the mutex is let go.
class CondvarWorklist {
 public:
  CondvarWorklist(std::uint32_t root, std::uint32_t workers) : workers_(workers) {
    items_.push_back(root);
  }

  std::optional<std::uint32_t> waitPop() {
    std::unique_lock<std::mutex> guard(mutex_);
    while (items_.empty()) {
      if (done_) return std::nullopt;
      if (++idle_ == workers_) {
        done_ = true;
        guard.unlock();
        arrived_.notify_all();
        return std::nullopt;
      }
      arrived_.wait(guard);
      --idle_;
    }
    const std::uint32_t item = items_.back();
    items_.pop_back();
    return item;
  }

  void pushMany(const std::vector<std::uint32_t>& items) {
    std::uint32_t sleeping = 0;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      items_.insert(items_.end(), items.begin(), items.end());
      sleeping = idle_;
    }
    const std::size_t wake = std::min<std::size_t>(items.size(), sleeping);
    for (std::size_t i = 0; i < wake; ++i) arrived_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::uint32_t> items_;
  std::uint32_t idle_ = 0;
  const std::uint32_t workers_;
  bool done_ = false;
};

std::uint32_t condvarWorker(CondvarWorklist& worklist, const Graph& graph, Claims& claims) {
  return traverseFrom(worklist, graph, claims,
                      [&worklist](std::vector<std::uint32_t>& rest) { worklist.pushMany(rest); });
}

// Runs `work(thread)` on `threads` threads started before the clock, which
// starts when all are ready; the wall time until the last returns.
double timeThreads(std::uint32_t threads, const std::function<std::uint32_t()>& work,
                   std::uint32_t expectedVisits) {
  std::atomic<std::uint32_t> ready{0};
  std::atomic<bool> go{false};
  std::atomic<std::uint32_t> visited{0};
  std::vector<std::thread> workers;
  workers.reserve(threads);
  for (std::uint32_t i = 0; i < threads; ++i) {
    workers.emplace_back([&] {
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      visited.fetch_add(work());
    });
  }
  while (ready.load() != threads) std::this_thread::yield();
  const Clock::time_point start = Clock::now();
  go.store(true);
  for (std::thread& worker : workers) worker.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (visited.load() != expectedVisits)
    die("traversal: the vertices visited are not those reachable");
  return seconds;
}

constexpr std::uint32_t kSmallCapacity = 1024;

double timeStack(const Graph& graph, Claims& claims, std::uint32_t threads,
                 std::uint32_t capacity) {
  claims.reset();
  Stack worklist(capacity);
  static_cast<void>(claims.claim(0));
  worklist.push(0);
  worklist.closeWhenIdle(threads);
  return timeThreads(
      threads, [&] { return stackWorker(worklist, graph, claims); }, graph.reachable);
}

double timeBatches(const Graph& graph, Claims& claims, std::uint32_t threads,
                   std::size_t batchSize) {
  claims.reset();
  Stack worklist(graph.vertexCount());
  static_cast<void>(claims.claim(0));
  worklist.push(0);
  worklist.closeWhenIdle(threads);
  return timeThreads(
      threads, [&] { return traverseInBatches(worklist, graph, claims, batchSize); },
      graph.reachable);
}

// The per-thread handle's trial: each thread's buffer of `bufferSize`
// over the stack.
double timeHandles(const Graph& graph, Claims& claims, std::uint32_t threads,
                   std::size_t bufferSize) {
  claims.reset();
  Stack worklist(graph.vertexCount());
  SleepHint hint;
  static_cast<void>(claims.claim(0));
  worklist.push(0);
  worklist.closeWhenIdle(threads);
  return timeThreads(
      threads,
      [&] {
        LocalWorklist handle(worklist, hint, bufferSize);
        std::uint32_t visited = 0;
        while (const std::optional<std::uint32_t> vertex = handle.pop()) {
          ++visited;
          for (std::uint32_t e = graph.offsets[*vertex]; e < graph.offsets[*vertex + 1]; ++e) {
            if (claims.claim(graph.targets[e])) handle.push(graph.targets[e]);
          }
        }
        return visited;
      },
      graph.reachable);
}

// One thread whatever the count: the row's limit is its time over the
// threads. Its flags and its stack's storage are kept from one round to the
// next, their pages touched before the clock, as the worklists' flags are;
// `take` 0 is the plain depth-first order, and above 0 the batch loop's.
double timeSequential(const Graph& graph, std::size_t take) {
  static const std::unique_ptr<bool[]> reached(new bool[graph.vertexCount()]);
  static std::vector<std::uint32_t> pending(graph.vertexCount());
  std::vector<std::uint32_t> taken(take);
  std::fill_n(reached.get(), graph.vertexCount(), false);
  const Clock::time_point start = Clock::now();
  const std::uint32_t visited =
      take == 0 ? traverseSequentially(graph, reached.get(), pending)
                : traverseSequentiallyInTakes(graph, reached.get(), pending, taken);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (visited != graph.reachable) die("traversal: the sequential traversal went astray");
  return seconds;
}

double timeCondvar(const Graph& graph, Claims& claims, std::uint32_t threads) {
  claims.reset();
  CondvarWorklist worklist(0, threads);
  static_cast<void>(claims.claim(0));
  return timeThreads(
      threads, [&] { return condvarWorker(worklist, graph, claims); }, graph.reachable);
}

#if LOCKSTACK_BENCH_TBB
// oneTBB's own idiom: parallel_for_each from the root, each body handing
// the new neighbours to the feeder, in an arena of `threads` threads whose
// workers are started before the clock.
double timeTbb(const Graph& graph, Claims& claims, std::uint32_t threads) {
  claims.reset();
  static_cast<void>(claims.claim(0));
  tbb::task_arena arena(static_cast<int>(threads));
  arena.initialize();
  arena.execute([] {
    tbb::parallel_for_each(std::vector<int>(64, 0), [](int) {});  // wakes the workers
  });
  std::atomic<std::uint32_t> visited{0};
  const std::uint32_t root = 0;
  const Clock::time_point start = Clock::now();
  arena.execute([&] {
    tbb::parallel_for_each(
        &root, &root + 1, [&](std::uint32_t vertex, tbb::feeder<std::uint32_t>& feeder) {
          visited.fetch_add(1, std::memory_order_relaxed);
          for (std::uint32_t e = graph.offsets[vertex]; e < graph.offsets[vertex + 1]; ++e) {
            if (claims.claim(graph.targets[e])) feeder.add(graph.targets[e]);
          }
        });
  });
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (visited.load() != graph.reachable) die("traversal: oneTBB visited other vertices");
  return seconds;
}
#endif

// The sizes of a take that the batch loop is measured at.
constexpr std::size_t kBatchSizes[] = {16, 64, 256, 1024};

struct Variant {
  std::string name;
  std::function<double(const Graph&, Claims&, std::uint32_t threads)> time;
};

std::vector<Variant> variants() {
  std::vector<Variant> all{
      {"sequential", [](const Graph& g, Claims&, std::uint32_t) { return timeSequential(g, 0); }},
      {"sequential_256",
       [](const Graph& g, Claims&, std::uint32_t) { return timeSequential(g, 256); }},
      {"stack", [](const Graph& g, Claims& c,
                   std::uint32_t t) { return timeStack(g, c, t, g.vertexCount()); }},
      {"stack_1024", [](const Graph& g, Claims& c,
                        std::uint32_t t) { return timeStack(g, c, t, kSmallCapacity); }},
      {"condvar", timeCondvar},
  };
  all.push_back({"handle_256", [](const Graph& g, Claims& c, std::uint32_t t) {
                   return timeHandles(g, c, t, 256);
                 }});
  for (const std::size_t size : kBatchSizes) {
    all.push_back(
        {"batch_" + std::to_string(size), [size](const Graph& g, Claims& c, std::uint32_t t) {
           return timeBatches(g, c, t, size);
         }});
  }
#if LOCKSTACK_BENCH_TBB
  all.push_back({"tbb", timeTbb});
#endif
  return all;
}

// One round: every variant once, in a turn that starts one further on each
// round.
void traversalRound(benchmark::State& state, const Graph& graph, Claims& claims) {
  static std::size_t firstOfTurn = 0;
  const auto threads = static_cast<std::uint32_t>(state.range(0));
  const std::vector<Variant> all = variants();
  std::vector<double> ms(all.size(), 0.0);
  while (state.KeepRunning()) {
    for (std::size_t turn = 0; turn < all.size(); ++turn) {
      const std::size_t which = (firstOfTurn + turn) % all.size();
      ms[which] = all[which].time(graph, claims, threads) * 1e3;
    }
    ++firstOfTurn;
  }
  for (std::size_t which = 0; which < all.size(); ++which) {
    state.counters["ms_" + all[which].name] = ms[which];
  }
  state.counters["vertices"] = graph.vertexCount();
  state.counters["reachable"] = graph.reachable;
}

// With an item there, waitPop() must cost what tryPop() costs: a round
// times slices of push + take of each in turn, within the capacity.
constexpr std::uint32_t kBurst = 64;

enum class Take { kTryPop, kWaitPop, kWaitPopTimed };

// One loop for each way of taking, so that each compiles as a user's would.
template <Take take>
double timeTakes(std::uint64_t pairs) {
  Stack stack(kBurst);
  std::uint64_t sum = 0;
  const double start = threadCpuSeconds();
  for (std::uint64_t done = 0; done < pairs; done += kBurst) {
    for (std::uint32_t i = 1; i <= kBurst; ++i) stack.push(i);
    for (std::uint32_t i = 0; i < kBurst; ++i) {
      std::optional<std::uint32_t> item;
      if constexpr (take == Take::kTryPop) {
        item = stack.tryPop();
      } else if constexpr (take == Take::kWaitPop) {
        item = stack.waitPop();
      } else {
        item = stack.waitPop(std::chrono::seconds(1));
      }
      benchmark::DoNotOptimize(item);
      sum += item.value_or(0);
    }
  }
  const double seconds = threadCpuSeconds() - start;
  const std::uint64_t rounds = (pairs + kBurst - 1) / kBurst;
  if (sum != rounds * (kBurst * (kBurst + 1) / 2)) die("take: an item went missing");
  return seconds * 1e9 / static_cast<double>(rounds * kBurst);
}

void takeRound(benchmark::State& state, std::uint64_t pairs) {
  static std::size_t firstOfTurn = 0;
  const std::pair<const char*, double (*)(std::uint64_t)> takes[] = {
      {"try_pop", timeTakes<Take::kTryPop>},
      {"wait_pop", timeTakes<Take::kWaitPop>},
      {"wait_pop_timed", timeTakes<Take::kWaitPopTimed>}};
  constexpr std::size_t kTakes = std::size(takes);
  double ns[kTakes] = {};
  while (state.KeepRunning()) {
    for (std::size_t slice = 0; slice < kTakes; ++slice) {
      for (std::size_t turn = 0; turn < kTakes; ++turn) {
        const std::size_t which = (firstOfTurn + slice + turn) % kTakes;
        ns[which] += takes[which].second(pairs) / kTakes;
      }
    }
    ++firstOfTurn;
  }
  for (std::size_t which = 0; which < kTakes; ++which) {
    state.counters[std::string("ns_per_pair_") + takes[which].first] = ns[which];
  }
  state.counters["items"] = kBurst;
}

// From close() to the return of the last of `kSleepers` waiters asleep on
// an empty stack; the hand-written queue's end (its flag set under the
// mutex, then notify_all) beside it.
constexpr std::uint32_t kSleepers = 8;
constexpr auto kFallAsleep = std::chrono::milliseconds(2);

class StackSleepers {
 public:
  std::optional<std::uint32_t> waitPop() { return stack_.waitPop(); }
  void close() { stack_.close(); }

 private:
  Stack stack_{16};
};

double percentile(std::vector<double> values, double fraction) {
  const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
  return values[at];
}

template <class S>
void shutdown(benchmark::State& state, int closes) {
  std::vector<double> latenciesNs;
  for (auto _ : state) {
    latenciesNs.clear();
    for (int i = 0; i < closes; ++i) {
      S sleepers;
      std::vector<std::atomic<Clock::rep>> returned(kSleepers);
      std::vector<std::thread> threads;
      for (std::uint32_t t = 0; t < kSleepers; ++t) {
        threads.emplace_back([&sleepers, &returned, t] {
          if (sleepers.waitPop()) die("shutdown: an item came that nobody pushed");
          returned[t].store(Clock::now().time_since_epoch().count());
        });
      }
      std::this_thread::sleep_for(kFallAsleep);
      const Clock::time_point closed = Clock::now();
      sleepers.close();
      for (std::thread& thread : threads) thread.join();
      Clock::rep last = 0;
      for (const std::atomic<Clock::rep>& stamp : returned) last = std::max(last, stamp.load());
      latenciesNs.push_back(std::chrono::duration<double, std::nano>(
                                Clock::time_point(Clock::duration(last)) - closed)
                                .count());
    }
  }
  state.counters["sleepers"] = kSleepers;
  state.counters["closes"] = closes;
  state.counters["latency_p50_ns"] = percentile(latenciesNs, 0.50);
  state.counters["latency_p99_ns"] = percentile(latenciesNs, 0.99);
}

}  // namespace

void registerTraversalWorkloads(const Budget& budget) {
  // Made once, at registration, and kept for the whole run.
  static const Graph graph = reachableCounted(generateGraph(budget.traversalVertices));
  static Claims claims(graph.vertexCount());
  const std::vector<int> threadCounts{1, 2, 4, 8, 15};
  for (const int threads : threadCounts) {
    benchmark::RegisterBenchmark(
        "traversal/round", [](benchmark::State& state) { traversalRound(state, graph, claims); })
        ->Arg(threads)
        ->Iterations(1)
        ->UseRealTime();
  }
  const std::uint64_t pairs = budget.growthSlicePairs;
  benchmark::RegisterBenchmark("take/round", [pairs](benchmark::State& state) {
    takeRound(state, pairs);
  })->Iterations(1);
  const int closes = budget.shutdownCloses;
  benchmark::RegisterBenchmark("shutdown/stack", [closes](benchmark::State& state) {
    shutdown<StackSleepers>(state, closes);
  })->Iterations(1);
  benchmark::RegisterBenchmark("shutdown/condvar", [closes](benchmark::State& state) {
    shutdown<CondvarQueue>(state, closes);
  })->Iterations(1);
}

}  // namespace lockstack::bench
