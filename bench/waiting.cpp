// Waiting consumers: what idle consumers cost while no item comes, and how
// long an item takes from a push to a consumer that waits for it. The stack's
// waitPop() beside a consumer polling tryPop() with a yield, and a
// std::vector behind a std::mutex with a std::condition_variable, which is
// what a C++ user would write instead.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/peers.hpp"
#include "bench/timed_run.hpp"
#include "bench/workloads.hpp"
#include "lockstack/stack.hpp"

namespace lockstack::bench {
namespace {

// Each one offers push() and a waitPop() that returns only with an item.
class StackWaiting {
 public:
  explicit StackWaiting(std::uint32_t capacity) : stack_(capacity) {}
  void push(std::uint32_t value) { stack_.push(value); }
  std::uint32_t waitPop() {
    const std::optional<std::uint32_t> item = stack_.waitPop();
    if (!item) die("waiting: waitPop() without a limit gave nothing");
    return *item;
  }

 private:
  Stack stack_;
};

class StackPolling {
 public:
  explicit StackPolling(std::uint32_t capacity) : stack_(capacity) {}
  void push(std::uint32_t value) { stack_.push(value); }
  std::uint32_t waitPop() {
    for (;;) {
      if (const std::optional<std::uint32_t> item = stack_.tryPop()) return *item;
      std::this_thread::yield();
    }
  }

 private:
  Stack stack_;
};

// The waker notifies after it lets the mutex go, so that the woken thread
// does not find it still held.
class CondvarVector {
 public:
  explicit CondvarVector(std::uint32_t capacity) { items_.reserve(capacity); }
  void push(std::uint32_t value) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      items_.push_back(value);
    }
    arrived_.notify_one();
  }
  std::uint32_t waitPop() {
    std::unique_lock<std::mutex> guard(mutex_);
    arrived_.wait(guard, [this] { return !items_.empty(); });
    const std::uint32_t value = items_.back();
    items_.pop_back();
    return value;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::uint32_t> items_;
};

struct StackPeer {
  using Type = StackWaiting;
  static constexpr const char* kName = "stack";
};
struct PollingPeer {
  using Type = StackPolling;
  static constexpr const char* kName = "stack_polling";
};
struct CondvarPeer {
  using Type = CondvarVector;
  static constexpr const char* kName = "vector_condvar";
};

template <class Visit>
void forEachPeer(Visit&& visit) {
  visit(PeerTag<StackPeer>{});
  visit(PeerTag<PollingPeer>{});
  visit(PeerTag<CondvarPeer>{});
}

constexpr std::uint32_t kCapacity = 64;
constexpr int kIdleConsumers = 3;
// Never pushed otherwise: it tells an idle consumer that the run is over.
constexpr std::uint32_t kStop = 0;

// Consumers that find no item for `seconds`, then one stop item each: the
// CPU seconds they used for every second of wall time.
template <class S>
void idle(benchmark::State& state, double seconds) {
  double cpuPerSecond = 0;
  for (auto _ : state) {
    S stack(kCapacity);
    std::vector<double> cpu(kIdleConsumers);
    std::vector<std::thread> consumers;
    const Clock::time_point start = Clock::now();
    for (std::size_t i = 0; i < kIdleConsumers; ++i) {
      consumers.emplace_back([&stack, &cpu, i] {
        const double before = threadCpuSeconds();
        if (stack.waitPop() != kStop) die("idle: an item came that nobody pushed");
        cpu[i] = threadCpuSeconds() - before;
      });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    for (int i = 0; i < kIdleConsumers; ++i) stack.push(kStop);
    for (std::thread& consumer : consumers) consumer.join();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(wall);
    double used = 0;
    for (const double c : cpu) used += c;
    cpuPerSecond = used / wall;
  }
  state.counters["consumers"] = kIdleConsumers;
  state.counters["cpu_seconds_per_second"] = cpuPerSecond;
}

double percentile(std::vector<double>& values, double fraction) {
  const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
  return values[at];
}

// One consumer waits; the producer pushes one item at a time, each once the
// consumer is back in its wait and has had time to fall asleep, and the
// consumer stamps the moment it has the item. The latency runs from just
// before the push to that stamp.
template <class S>
void handOff(benchmark::State& state, int handOffs) {
  constexpr auto kFallAsleep = std::chrono::microseconds(200);
  std::vector<double> latenciesNs;
  for (auto _ : state) {
    S stack(kCapacity);
    std::atomic<Clock::rep> received{0};
    std::atomic<int> taken{0};
    std::thread consumer([&] {
      for (;;) {
        const std::uint32_t item = stack.waitPop();
        received.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
        taken.fetch_add(1, std::memory_order_release);
        if (item == kStop) return;
      }
    });
    latenciesNs.clear();
    const Clock::time_point start = Clock::now();
    for (int i = 1; i <= handOffs; ++i) {
      std::this_thread::sleep_for(kFallAsleep);
      const Clock::time_point pushed = Clock::now();
      stack.push(static_cast<std::uint32_t>(i));
      while (taken.load(std::memory_order_acquire) != i) std::this_thread::yield();
      const Clock::time_point got(Clock::duration(received.load(std::memory_order_acquire)));
      latenciesNs.push_back(std::chrono::duration<double, std::nano>(got - pushed).count());
    }
    stack.push(kStop);
    consumer.join();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.counters["hand_offs"] = handOffs;
  state.counters["latency_p50_ns"] = percentile(latenciesNs, 0.50);
  state.counters["latency_p99_ns"] = percentile(latenciesNs, 0.99);
}

}  // namespace

void registerWaitingWorkloads(const Budget& budget) {
  forEachPeer([&budget](auto peer) {
    using P = typename decltype(peer)::type;
    using S = typename P::Type;
    const double seconds = budget.idleSeconds;
    benchmark::RegisterBenchmark((std::string("idle/") + P::kName).c_str(),
                                 [seconds](benchmark::State& state) { idle<S>(state, seconds); })
        ->Iterations(1)
        ->UseManualTime();
  });
  forEachPeer([&budget](auto peer) {
    using P = typename decltype(peer)::type;
    using S = typename P::Type;
    const int handOffs = budget.handOffs;
    benchmark::RegisterBenchmark(
        (std::string("handoff/") + P::kName).c_str(),
        [handOffs](benchmark::State& state) { handOff<S>(state, handOffs); })
        ->Iterations(1)
        ->UseManualTime();
  });
}

}  // namespace lockstack::bench
