// The stack's lock under torture: many threads on one CPU, holders that
// sleep and yield so that waiters really park, and signals that interrupt
// the waits. A broken exclusion shows as two holders at once or a wrong
// total; a lost wake-up shows as a hang, which the watchdog turns into a
// failure with a message.
#include "lockstack/lock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "lockstack/thread_annotations.hpp"
#include "tests/support/lock_torture.hpp"
#include "tests/support/stack_steps.hpp"
#include "tests/support/watchdog.hpp"

namespace lockstack::testing {
namespace {

// What a holder does inside the lock, now and then, so that the others find
// it held and go to sleep on it.
enum class Pause { kNone, kYield, kSleep };

struct TortureCase {
  const char* name;
  unsigned threadsPerHardwareThread;
  bool oneCpu;
  Pause pause;
  bool signalStorm;
};

void PrintTo(const TortureCase& c, std::ostream* out) { *out << c.name; }

// A counter that only the lock keeps right: its increment is a load, a pause
// and a store, so two holders at once lose increments.
struct Counter {
  Lock lock;
  std::uint64_t value LOCKSTACK_GUARDED_BY(lock) = 0;
};

constexpr std::uint64_t kIncrementsInAll = 60'000;

void pauseInside(Pause pause, std::uint64_t i) {
  if (pause == Pause::kNone) return;
  if (pause == Pause::kSleep && i % 16 == 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  } else if (i % 4 == 0) {
    std::this_thread::yield();
  }
}

struct Tally {
  std::atomic<std::uint64_t> done{0};
  // Counted relaxed: a read-modify-write that ordered memory would order
  // the holders by itself, and ThreadSanitizer would no longer see whether
  // the lock does.
  std::atomic<int> holders{0};
  std::atomic<std::uint64_t> overlaps{0};
  std::atomic<unsigned> pinFailures{0};
  std::atomic<unsigned> waiting;
  explicit Tally(unsigned threads) : waiting(threads) {}
};

void increment(Counter& counter, Tally& tally, const TortureCase& c, std::uint64_t times) {
  if (c.oneCpu && !pinCallingThreadToOneCpu().empty()) tally.pinFailures.fetch_add(1);
  tally.waiting.fetch_sub(1);
  while (tally.waiting.load() != 0) std::this_thread::yield();
  for (std::uint64_t i = 0; i < times; ++i) {
    counter.lock.lock();
    if (tally.holders.fetch_add(1, std::memory_order_relaxed) != 0) tally.overlaps.fetch_add(1);
    const std::uint64_t before = counter.value;
    pauseInside(c.pause, i);
    counter.value = before + 1;
    tally.holders.fetch_sub(1, std::memory_order_relaxed);
    counter.lock.unlock();
    tally.done.fetch_add(1, std::memory_order_relaxed);
  }
}

std::uint64_t valueOf(Counter& counter) {
  LockGuard guard(counter.lock);
  return counter.value;
}

class LockTortureTest : public ::testing::TestWithParam<TortureCase> {};

TEST_P(LockTortureTest, EveryIncrementCountsAndNoWaiterIsLost) {
  const TortureCase& c = GetParam();
  if (c.oneCpu) {
    std::string why;
    std::thread([&why] { why = pinCallingThreadToOneCpu(); }).join();
    if (!why.empty()) GTEST_SKIP() << "cannot pin threads to one CPU: " << why;
  }
  if (c.signalStorm && !SignalStorm::unavailableBecause().empty()) {
    GTEST_SKIP() << SignalStorm::unavailableBecause();
  }
  const unsigned threads =
      std::max(2U, std::thread::hardware_concurrency()) * c.threadsPerHardwareThread;
  const std::uint64_t each = kIncrementsInAll / threads;
  Counter counter;
  Tally tally(threads);
  unsigned long long signalsHandled = 0;
  {
    const Watchdog watchdog(c.name, tally.done, each * threads);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
      workers.emplace_back([&] { increment(counter, tally, c, each); });
    }
    if (c.signalStorm) {
      const SignalStorm storm(workers);
      while (tally.done.load() < each * threads)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      signalsHandled = storm.handled();
    }
    for (std::thread& worker : workers) worker.join();
  }
  EXPECT_EQ(tally.pinFailures.load(), 0U);
  EXPECT_EQ(tally.overlaps.load(), 0U) << "two threads held the lock at once";
  EXPECT_EQ(valueOf(counter), each * threads);
  if (c.signalStorm) {
    EXPECT_GT(signalsHandled, 0U) << "the storm never reached the threads";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lock, LockTortureTest,
    ::testing::Values(TortureCase{"TwiceTheHardwareThreadsOnOneCpu", 2, true, Pause::kNone, false},
                      TortureCase{"FourTimesTheHardwareThreadsOnOneCpuYielding", 4, true,
                                  Pause::kYield, false},
                      TortureCase{"HoldersThatSleepAndYield", 2, false, Pause::kSleep, false},
                      TortureCase{"SignalStormDuringTheWaits", 2, false, Pause::kSleep, true}),
    nameOfCase<TortureCase>);

}  // namespace
}  // namespace lockstack::testing
