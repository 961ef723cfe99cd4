// waitPop: a push reaches every thread it has an item for, a batch of n
// items lets n waiters go, items handed over under load go each to exactly
// one consumer, a timeout is never cut short (signals included) and an idle
// waiter sleeps. close() and closeWhenIdle() end every wait, and a worklist
// that closes itself ends with every item visited. A waiter left asleep
// with an item on the stack, or on a closed one, hangs its test, which the
// watchdog turns into a failure with a message.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lockstack/stack.hpp"
#include "tests/support/lock_torture.hpp"
#include "tests/support/stack_probe.hpp"
#include "tests/support/stack_steps.hpp"
#include "tests/support/timeout_cases.hpp"
#include "tests/support/watchdog.hpp"

namespace lockstack::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Returns once `waiting` threads have found `stack` empty and counted
// themselves as waiters, and a moment more, so that most of them are asleep
// in the kernel, not on their way there: a push must then wake them. Returns
// at once if one of them came back (`received`) with nothing to take.
void awaitWaiters(const Stack& stack, std::uint32_t waiting,
                  const std::atomic<std::uint64_t>& received) {
  while (StackProbe::waiters(stack) != waiting) {
    if (received.load() != 0) return;
    std::this_thread::yield();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// How the items reach the sleeping consumers.
enum class Push { kPush, kTryPush, kPushMany };

struct WakeCase {
  const char* name;
  std::uint32_t capacity;  // 0: every push grows the storage
  std::uint32_t consumers;
  Push push;
};

void PrintTo(const WakeCase& c, std::ostream* out) { *out << c.name; }

void pushItems(Stack& stack, Push how, const std::vector<std::uint32_t>& items) {
  switch (how) {
    case Push::kPush:
      for (const std::uint32_t item : items) stack.push(item);
      return;
    case Push::kTryPush:
      for (const std::uint32_t item : items) EXPECT_TRUE(stack.tryPush(item));
      return;
    case Push::kPushMany:
      EXPECT_TRUE(stack.pushMany(items.data(), items.size()));
      return;
  }
}

class WakeTest : public ::testing::TestWithParam<WakeCase> {};

TEST_P(WakeTest, EveryWaiterGetsAnItem) {
  const WakeCase& c = GetParam();
  Stack stack(1);
  stack.setCapacity(c.capacity);
  std::atomic<std::uint64_t> received{0};
  std::vector<std::optional<std::uint32_t>> got(c.consumers);
  {
    const Watchdog watchdog(c.name, received, c.consumers);
    std::vector<std::thread> consumers;
    for (std::uint32_t i = 0; i < c.consumers; ++i) {
      consumers.emplace_back([&, i] {
        got[i] = stack.waitPop();
        received.fetch_add(1);
      });
    }
    awaitWaiters(stack, c.consumers, received);
    std::vector<std::uint32_t> items(c.consumers);
    for (std::uint32_t i = 0; i < c.consumers; ++i) items[i] = 100 + i;
    pushItems(stack, c.push, items);
    for (std::thread& consumer : consumers) consumer.join();
  }
  std::vector<std::uint32_t> taken;
  for (const std::optional<std::uint32_t>& item : got) {
    ASSERT_TRUE(item.has_value());
    taken.push_back(*item);
  }
  std::sort(taken.begin(), taken.end());
  for (std::uint32_t i = 0; i < c.consumers; ++i) EXPECT_EQ(taken[i], 100 + i);
  EXPECT_TRUE(stack.empty());
  EXPECT_EQ(StackProbe::waiters(stack), 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Pushes, WakeTest,
    ::testing::Values(WakeCase{"PushWakesAWaiter", 4, 1, Push::kPush},
                      WakeCase{"PushBeyondTheCapacityWakesAWaiter", 0, 1, Push::kPush},
                      WakeCase{"TryPushWakesAWaiter", 4, 1, Push::kTryPush},
                      WakeCase{"TryPushBeyondTheCapacityWakesAWaiter", 0, 1, Push::kTryPush},
                      WakeCase{"PushesWakeOneWaiterEach", 4, 4, Push::kPush},
                      WakeCase{"PushManyOfNLetsNWaitersGo", 8, 4, Push::kPushMany},
                      WakeCase{"PushManyBeyondTheCapacityLetsNWaitersGo", 0, 4, Push::kPushMany}),
    nameOfCase<WakeCase>);

// A sleeper in waitPopMany() takes the batch that a pushMany() brings in
// the hold that finds it: up to its max, the batch's last item first.
struct BatchWakeCase {
  const char* name;
  std::size_t max;
  bool timed;  // waitPopMany(out, max, an hour)
  std::vector<std::uint32_t> pushed;
  std::vector<std::uint32_t> taken;  // top first
};

void PrintTo(const BatchWakeCase& c, std::ostream* out) { *out << c.name; }

class BatchWakeTest : public ::testing::TestWithParam<BatchWakeCase> {};

TEST_P(BatchWakeTest, TheSleeperTakesTheBatchTopFirst) {
  const BatchWakeCase& c = GetParam();
  Stack stack(16);
  std::atomic<std::uint64_t> received{0};
  std::vector<std::uint32_t> out(c.max, 0);
  std::size_t popped = 0;
  {
    const Watchdog watchdog(c.name, received, 1);
    std::thread sleeper([&] {
      popped = c.timed ? stack.waitPopMany(out.data(), c.max, std::chrono::hours(1))
                       : stack.waitPopMany(out.data(), c.max);
      received.fetch_add(1);
    });
    awaitWaiters(stack, 1, received);
    EXPECT_TRUE(stack.pushMany(c.pushed.data(), c.pushed.size()));
    sleeper.join();
  }
  out.resize(popped);
  EXPECT_EQ(out, c.taken);
  EXPECT_EQ(stack.count(), c.pushed.size() - c.taken.size());
}

INSTANTIATE_TEST_SUITE_P(
    Batches, BatchWakeTest,
    ::testing::Values(BatchWakeCase{"AllOfASmallerBatch", 8, false, {1, 2, 3}, {3, 2, 1}},
                      BatchWakeCase{"TheTopOfALargerBatch", 2, false, {1, 2, 3, 4, 5}, {5, 4}},
                      BatchWakeCase{"AllOfASmallerBatchTimed", 8, true, {1, 2, 3}, {3, 2, 1}},
                      BatchWakeCase{"TheTopOfALargerBatchTimed", 2, true, {1, 2, 3, 4, 5}, {5, 4}}),
    nameOfCase<BatchWakeCase>);

// A push that comes the moment the waiter has counted itself, while it is
// still on its way from the lock to its sleep: round after round, the wake
// must not fall into that gap. Returns whether every round's item came back.
bool pushAsTheWaiterGoesToSleep(Stack& stack, std::uint64_t rounds,
                                std::atomic<std::uint64_t>& received) {
  bool allTaken = true;
  std::atomic<std::uint64_t> taken{0};
  std::thread consumer([&] {
    for (std::uint64_t round = 0; round < rounds; ++round) {
      allTaken = stack.waitPop() == static_cast<std::uint32_t>(round) && allTaken;
      taken.fetch_add(1);
      received.fetch_add(1);
    }
  });
  for (std::uint64_t round = 0; round < rounds; ++round) {
    // Spinning, to push as soon as it can; yielding only after a while,
    // for a machine (or valgrind) that runs one thread at a time.
    for (int spins = 0; StackProbe::waiters(stack) == 0; ++spins) {
      if (spins > 1000) std::this_thread::yield();
    }
    stack.push(static_cast<std::uint32_t>(round));
    while (taken.load() == round) std::this_thread::yield();
  }
  consumer.join();
  return allTaken;
}

// The gap is narrow: pairs of threads on stacks of their own hit it side by
// side, each many times.
TEST(WakeRaceTest, APushAsTheWaiterGoesToSleepWakesIt) {
  constexpr std::size_t kPairs = 3;
  constexpr std::uint64_t kRounds = 20000;
  std::atomic<std::uint64_t> received{0};
  std::vector<char> allTaken(kPairs, 0);
  {
    const Watchdog watchdog("APushAsTheWaiterGoesToSleepWakesIt", received, kPairs * kRounds);
    std::vector<std::thread> producers;
    for (std::size_t i = 0; i < kPairs; ++i) {
      producers.emplace_back([&, i] {
        Stack stack(1);
        allTaken[i] = pushAsTheWaiterGoesToSleep(stack, kRounds, received) ? 1 : 0;
      });
    }
    for (std::thread& producer : producers) producer.join();
  }
  EXPECT_EQ(std::count(allTaken.begin(), allTaken.end(), 1), static_cast<std::ptrdiff_t>(kPairs));
}

// waitPopMany() of 0 items neither waits nor takes the lock: called with
// the stack's lock held by its own thread, which the lock does not let in
// twice, and with a null batch, which max == 0 allows, it returns 0.
TEST(WaitPopManyTest, OfNoItemsTakesNoLock) {
  Stack stack(1);
  stack.push(5);
  std::atomic<std::uint64_t> returned{0};
  {
    const Watchdog watchdog("OfNoItemsTakesNoLock", returned, 2);
    Lock& lock = StackProbe::lock(stack);
    lock.lock();
    EXPECT_EQ(stack.waitPopMany(nullptr, 0), 0U);
    returned.fetch_add(1);
    EXPECT_EQ(stack.waitPopMany(nullptr, 0, std::chrono::hours(1)), 0U);
    returned.fetch_add(1);
    lock.unlock();
  }
  EXPECT_EQ(stack.count(), 1U);
}

// Timeouts of other types than nanoseconds, each far beyond any test: the
// waiter must still be asleep when the push comes, whatever the conversion
// to the clock's ticks made of them.
struct LongTimeoutCase {
  const char* name;
  std::function<std::optional<std::uint32_t>(Stack&)> waitPop;
};

void PrintTo(const LongTimeoutCase& c, std::ostream* out) { *out << c.name; }

class LongTimeoutTest : public ::testing::TestWithParam<LongTimeoutCase> {};

TEST_P(LongTimeoutTest, WaitsForThePush) {
  Stack stack(1);
  std::atomic<std::uint64_t> received{0};
  std::optional<std::uint32_t> got;
  {
    const Watchdog watchdog(GetParam().name, received, 1);
    std::thread consumer([&] {
      got = GetParam().waitPop(stack);
      received.fetch_add(1);
    });
    awaitWaiters(stack, 1, received);
    stack.push(7);
    consumer.join();
  }
  EXPECT_EQ(got, 7U);
}

INSTANTIATE_TEST_SUITE_P(
    Durations, LongTimeoutTest,
    ::testing::Values(
        LongTimeoutCase{"HoursMax", [](Stack& s) { return s.waitPop(std::chrono::hours::max()); }},
        LongTimeoutCase{"NanosecondsMax",
                        [](Stack& s) { return s.waitPop(std::chrono::nanoseconds::max()); }},
        // A limit, but one that no deadline on the clock can hold.
        LongTimeoutCase{"JustBelowNanosecondsMax",
                        [](Stack& s) {
                          return s.waitPop(std::chrono::nanoseconds::max() -
                                           std::chrono::nanoseconds(1));
                        }},
        LongTimeoutCase{"MicrosecondsMax",
                        [](Stack& s) { return s.waitPop(std::chrono::microseconds::max()); }},
        LongTimeoutCase{"AThousandYearsInDoubleSeconds",
                        [](Stack& s) { return s.waitPop(std::chrono::duration<double>(3.2e10)); }},
        LongTimeoutCase{"AnHourInUnsignedMilliseconds",
                        [](Stack& s) {
                          return s.waitPop(std::chrono::duration<unsigned, std::milli>(3'600'000U));
                        }}),
    nameOfCase<LongTimeoutCase>);

// Every duration type's timeout becomes its exact time rounded up to whole
// nanoseconds, on every platform's long double (the Linux suites also wait
// it out, on a simulated clock: wait_timeout_clock_test.cpp).
class TimeoutConversionTest : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(TimeoutConversionTest, IsTheExactTimeRoundedUp) {
  if (!longDoubleKeepsItsPrecision()) GTEST_SKIP() << "long double runs below its precision here";
  EXPECT_EQ(GetParam().nanosecondsAtLeast().count(), GetParam().nanoseconds);
}

INSTANTIATE_TEST_SUITE_P(Durations, TimeoutConversionTest, ::testing::ValuesIn(timeoutCases()),
                         nameOfCase<TimeoutCase>);

// Many producers, using every push, and consumers that wait, some without a
// limit and some with short timeouts that often run out; once every item has
// been taken, a zero item tells each consumer to stop.
constexpr std::uint32_t kProducers = 4;
constexpr std::uint32_t kConsumers = 4;
constexpr std::uint32_t kItemsPerProducer = 3000;
constexpr std::uint32_t kStop = 0;

std::uint32_t itemOf(std::uint32_t producer, std::uint32_t i) {
  return (producer + 1) << 16 | (i + 1);
}

void produce(Stack& stack, std::uint32_t producer) {
  for (std::uint32_t i = 0; i < kItemsPerProducer;) {
    switch (i % 3) {
      case 0:
        stack.push(itemOf(producer, i++));
        break;
      case 1:
        EXPECT_TRUE(stack.tryPush(itemOf(producer, i++)));
        break;
      default: {
        const std::uint32_t n = std::min(kItemsPerProducer - i, 4U);
        std::vector<std::uint32_t> batch;
        for (std::uint32_t k = 0; k < n; ++k) batch.push_back(itemOf(producer, i++));
        EXPECT_TRUE(stack.pushMany(batch.data(), batch.size()));
      }
    }
    if (i % 64 == 0) std::this_thread::yield();  // lets the consumers fall asleep now and then
  }
}

std::vector<std::uint32_t> consume(Stack& stack, bool withTimeout,
                                   std::atomic<std::uint64_t>& received) {
  std::vector<std::uint32_t> items;
  for (;;) {
    const std::optional<std::uint32_t> item =
        withTimeout ? stack.waitPop(std::chrono::microseconds(200)) : stack.waitPop();
    if (!item) continue;
    if (*item == kStop) return items;
    items.push_back(*item);
    received.fetch_add(1, std::memory_order_relaxed);
  }
}

struct HandOverCase {
  const char* name;
  bool oneCpu;
};

void PrintTo(const HandOverCase& c, std::ostream* out) { *out << c.name; }

class HandOverTest : public ::testing::TestWithParam<HandOverCase> {};

TEST_P(HandOverTest, EveryItemGoesToExactlyOneConsumer) {
  const HandOverCase& c = GetParam();
  if (c.oneCpu) {
    std::string why;
    std::thread([&why] { why = pinCallingThreadToOneCpu(); }).join();
    if (!why.empty()) GTEST_SKIP() << "cannot pin threads to one CPU: " << why;
  }
  const auto pinned = [&c](const std::function<void()>& work) {
    return std::thread([&c, work] {
      if (c.oneCpu) {
        EXPECT_EQ(pinCallingThreadToOneCpu(), "");
      }
      work();
    });
  };
  Stack stack(16);
  std::atomic<std::uint64_t> received{0};
  std::vector<std::vector<std::uint32_t>> taken(kConsumers);
  {
    const Watchdog watchdog(c.name, received, std::uint64_t{kProducers} * kItemsPerProducer);
    std::vector<std::thread> consumers;
    for (std::uint32_t i = 0; i < kConsumers; ++i) {
      consumers.push_back(pinned([&, i] { taken[i] = consume(stack, i % 2 == 1, received); }));
    }
    std::vector<std::thread> producers;
    for (std::uint32_t p = 0; p < kProducers; ++p) {
      producers.push_back(pinned([&stack, p] { produce(stack, p); }));
    }
    for (std::thread& producer : producers) producer.join();
    // A stop item pushed earlier would sit above the last items and end a
    // consumer before they are taken.
    while (received.load() < std::uint64_t{kProducers} * kItemsPerProducer) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (std::uint32_t i = 0; i < kConsumers; ++i) stack.push(kStop);
    for (std::thread& consumer : consumers) consumer.join();
  }
  std::vector<std::uint32_t> all;
  for (const std::vector<std::uint32_t>& items : taken)
    all.insert(all.end(), items.begin(), items.end());
  std::sort(all.begin(), all.end());
  std::vector<std::uint32_t> pushed;
  for (std::uint32_t p = 0; p < kProducers; ++p) {
    for (std::uint32_t i = 0; i < kItemsPerProducer; ++i) pushed.push_back(itemOf(p, i));
  }
  std::sort(pushed.begin(), pushed.end());
  EXPECT_EQ(all.size(), pushed.size());
  EXPECT_TRUE(all == pushed) << "an item was lost, repeated or invented";
  EXPECT_TRUE(stack.empty());
}

INSTANTIATE_TEST_SUITE_P(Load, HandOverTest,
                         ::testing::Values(HandOverCase{"AnyCpu", false},
                                           HandOverCase{"OneCpu", true}),
                         nameOfCase<HandOverCase>);

// Sleepers wait on an empty stack; then the ending comes, and every one of
// them must return std::nullopt with the stack closed.
enum class Ending {
  kClose,              // close()
  kCloseWhenIdle,      // closeWhenIdle(sleepers), with all of them waiting
  kTheLastWorkerWaits  // closeWhenIdle(sleepers + 1) set first; one more waitPop()
};

struct CloseCase {
  const char* name;
  std::uint32_t sleepers;
  bool timed;  // waitPop(an hour), which counts as a waiter as waitPop() does
  Ending ending;
  bool many = false;  // waitPopMany() in place of waitPop()
  // The last worker's waitPop(timeout); none: timed as theirs. One whose
  // time is up by the time it counts itself still makes the count.
  std::optional<std::chrono::nanoseconds> lastWorkerTimeout{};
};

// waitPop() or waitPopMany() of up to 4, timed or not; the first item.
std::optional<std::uint32_t> waitForAnItem(Stack& stack, bool many, bool timed) {
  if (!many) return timed ? stack.waitPop(std::chrono::hours(1)) : stack.waitPop();
  std::uint32_t out[4] = {};
  const std::size_t popped =
      timed ? stack.waitPopMany(out, 4, std::chrono::hours(1)) : stack.waitPopMany(out, 4);
  if (popped == 0) return std::nullopt;
  return out[0];
}

std::optional<std::uint32_t> waitAsTheLastWorker(Stack& stack, const CloseCase& c) {
  if (c.lastWorkerTimeout) return stack.waitPop(*c.lastWorkerTimeout);
  return waitForAnItem(stack, c.many, c.timed);
}

void PrintTo(const CloseCase& c, std::ostream* out) { *out << c.name; }

class CloseTest : public ::testing::TestWithParam<CloseCase> {};

TEST_P(CloseTest, EveryWaiterReturnsWithNothing) {
  const CloseCase& c = GetParam();
  Stack stack(4);
  if (c.ending == Ending::kTheLastWorkerWaits) stack.closeWhenIdle(c.sleepers + 1);
  std::atomic<std::uint64_t> received{0};
  std::vector<std::optional<std::uint32_t>> got(c.sleepers, 99U);
  std::optional<std::uint32_t> lastWorkerGot = 99U;
  {
    const Watchdog watchdog(c.name, received, c.sleepers);
    std::vector<std::thread> sleepers;
    for (std::uint32_t i = 0; i < c.sleepers; ++i) {
      sleepers.emplace_back([&, i] {
        got[i] = waitForAnItem(stack, c.many, c.timed);
        received.fetch_add(1);
      });
    }
    awaitWaiters(stack, c.sleepers, received);
    EXPECT_FALSE(stack.closed()) << "closed with one worker fewer than its count waiting";
    switch (c.ending) {
      case Ending::kClose:
        stack.close();
        break;
      case Ending::kCloseWhenIdle:
        stack.closeWhenIdle(c.sleepers);
        break;
      case Ending::kTheLastWorkerWaits:
        lastWorkerGot = waitAsTheLastWorker(stack, c);
        break;
    }
    for (std::thread& sleeper : sleepers) sleeper.join();
  }
  for (const std::optional<std::uint32_t>& item : got) EXPECT_EQ(item, std::nullopt);
  if (c.ending == Ending::kTheLastWorkerWaits) {
    EXPECT_EQ(lastWorkerGot, std::nullopt);
  }
  EXPECT_TRUE(stack.closed());
  EXPECT_EQ(StackProbe::waiters(stack), 0U);
  // Closed, and still a stack: a push is stored and handed out.
  stack.push(5);
  EXPECT_EQ(stack.waitPop(), 5U);
  EXPECT_EQ(stack.waitPop(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, CloseTest,
    ::testing::Values(
        CloseCase{"CloseWakesUntimedWaiters", 3, false, Ending::kClose},
        CloseCase{"CloseWakesTimedWaiters", 3, true, Ending::kClose},
        CloseCase{"CloseWakesALoneWaiter", 1, false, Ending::kClose},
        CloseCase{"CloseWakesALoneTimedWaiter", 1, true, Ending::kClose},
        CloseCase{"CloseWhenIdleWithTheWorkersWaitingClosesAtOnce", 3, false,
                  Ending::kCloseWhenIdle},
        CloseCase{"CloseWhenIdleCountsTimedWaiters", 3, true, Ending::kCloseWhenIdle},
        CloseCase{"CloseWhenIdleOfOneWithItsWorkerWaitingClosesAtOnce", 1, false,
                  Ending::kCloseWhenIdle},
        CloseCase{"TheLastWorkerToWaitClosesIt", 3, false, Ending::kTheLastWorkerWaits},
        CloseCase{"TheLastWorkerToWaitClosesItTimed", 3, true, Ending::kTheLastWorkerWaits},
        CloseCase{"TheLastWorkerToWaitAMillisecondClosesIt", 3, false, Ending::kTheLastWorkerWaits,
                  false, std::chrono::milliseconds(1)},
        CloseCase{"TheLastWorkerToWaitANanosecondClosesIt", 3, false, Ending::kTheLastWorkerWaits,
                  false, std::chrono::nanoseconds(1)},
        CloseCase{"TheSecondWorkerToWaitANanosecondClosesIt", 1, true, Ending::kTheLastWorkerWaits,
                  false, std::chrono::nanoseconds(1)},
        CloseCase{"CloseWakesWaitPopManyWaiters", 3, false, Ending::kClose, true},
        CloseCase{"CloseWakesTimedWaitPopManyWaiters", 3, true, Ending::kClose, true},
        CloseCase{"CloseWhenIdleCountsWaitPopManyWaiters", 3, false, Ending::kCloseWhenIdle, true},
        CloseCase{"TheLastWorkerToWaitInWaitPopManyClosesIt", 3, true, Ending::kTheLastWorkerWaits,
                  true}),
    nameOfCase<CloseCase>);

// A worker that gets an item is not idle: with two workers counted, one
// asleep takes a push and waits again, and only the second worker's wait
// closes the stack.
TEST(CloseWhenIdleTest, AnItemHandedToAWaiterDoesNotCloseIt) {
  Stack stack(4);
  stack.closeWhenIdle(2);
  std::atomic<std::uint64_t> received{0};
  std::optional<std::uint32_t> first;
  std::optional<std::uint32_t> second = 99U;
  {
    const Watchdog watchdog("AnItemHandedToAWaiterDoesNotCloseIt", received, 2);
    std::thread worker([&] {
      first = stack.waitPop();
      received.fetch_add(1);
      second = stack.waitPop();
      received.fetch_add(1);
    });
    awaitWaiters(stack, 1, received);
    stack.push(7);
    while (received.load() == 0) std::this_thread::yield();
    EXPECT_FALSE(stack.closed());
    awaitWaiters(stack, 1, received);
    EXPECT_FALSE(stack.closed());
    EXPECT_EQ(stack.waitPop(), std::nullopt);
    worker.join();
  }
  EXPECT_EQ(first, 7U);
  EXPECT_EQ(second, std::nullopt);
  EXPECT_TRUE(stack.closed());
}

// More threads wait than the idle rule counts: they sleep, items come,
// closeWhenIdle(workers) is set while they are there, and one sleeper at a
// time wakes and leaves with an item. The one that leaves with the last
// item leaves the others idle: the stack must close and send every one of
// them away, not leave any asleep for ever. One that leaves with items
// still on the stack, while a woken sleeper still counts as waiting, must
// not close it. The pushes store without a wake (as 1.0's inline push
// does), so that each wake of exactly one sleeper comes after
// closeWhenIdle(), as a push's can. The sleepers wait in waitPop(), or in
// waitPopMany().
struct LeaverCase {
  const char* name;
  std::uint32_t sleepers;
  std::uint32_t items;  // fewer than the sleepers: the last leaver closes the stack
  std::uint32_t workers;
  bool many = false;  // waitPopMany() of up to 4, which takes every item there is
};

void PrintTo(const LeaverCase& c, std::ostream* out) { *out << c.name; }

class LeaverTest : public ::testing::TestWithParam<LeaverCase> {};

TEST_P(LeaverTest, TheWaiterLeavingWithTheLastItemClosesItForEveryIdleOther) {
  const LeaverCase& c = GetParam();
  Stack stack(4);
  std::atomic<std::uint64_t> received{0};
  std::vector<std::optional<std::uint32_t>> got(c.sleepers, 99U);
  {
    const Watchdog watchdog(c.name, received, c.sleepers);
    std::vector<std::thread> sleepers;
    sleepers.reserve(got.size());
    for (std::optional<std::uint32_t>& item : got) {
      sleepers.emplace_back([&stack, &received, &item, &c] {
        item = waitForAnItem(stack, c.many, false);
        received.fetch_add(1);
      });
    }
    awaitWaiters(stack, c.sleepers, received);
    for (std::uint32_t i = 0; i < c.items; ++i) StackProbe::pushAsOneDotZero(stack, 7 + i);
    stack.closeWhenIdle(c.workers);
    EXPECT_FALSE(stack.closed()) << "closed with an item on the stack";
    for (std::uint32_t left = 1; left <= c.items; ++left) {
      StackProbe::wakeOneWaiter(stack);
      while (received.load() < left) std::this_thread::yield();
    }
    for (std::thread& sleeper : sleepers) sleeper.join();
  }
  std::vector<std::optional<std::uint32_t>> expected(c.sleepers - c.items, std::nullopt);
  for (std::uint32_t i = 0; i < c.items; ++i) expected.emplace_back(7 + i);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, expected);
  EXPECT_EQ(stack.closed(), c.sleepers > c.items)
      << "closed by a leaver that left items on the stack, or not closed by the last one";
}

INSTANTIATE_TEST_SUITE_P(
    CloseWhenIdle, LeaverTest,
    ::testing::Values(LeaverCase{"AWaiterLeavingWithTheLastItemClosesItForTheIdleOthers", 2, 1, 1},
                      LeaverCase{"AWaitPopManyLeavingWithTheLastItemClosesItForTheIdleOthers", 2, 1,
                                 1, true},
                      LeaverCase{"TheLeaverWakesBothIdleOthers", 3, 1, 1},
                      LeaverCase{"TheLeaverWakesAllThreeIdleOthers", 4, 1, 2},
                      LeaverCase{"AWaiterLeavingWithItemsLeftKeepsItOpen", 2, 2, 1}),
    nameOfCase<LeaverCase>);

// Many small traversals of generated graphs, 8 threads each, on a stack
// that closes itself once all 8 wait: each must end (the watchdog ends one
// that does not), and with exactly the vertices a sequential traversal
// reaches; a stack that closed while a vertex was still on it or being
// visited loses the vertices beyond it.
struct Graph {
  std::vector<std::uint32_t>
      offsets;  // the edges of v: targets[offsets[v]] to targets[offsets[v + 1] - 1]
  std::vector<std::uint32_t> targets;
};

// 0 to 4 edges a vertex, straight from std::mt19937, whose output the
// standard fixes.
Graph generateGraph(std::uint32_t vertices, std::uint32_t seed) {
  std::mt19937 random(seed);
  Graph graph;
  graph.offsets.push_back(0);
  for (std::uint32_t vertex = 0; vertex < vertices; ++vertex) {
    for (auto edges = static_cast<std::uint32_t>(random() % 5); edges > 0; --edges)
      graph.targets.push_back(static_cast<std::uint32_t>(random() % vertices));
    graph.offsets.push_back(static_cast<std::uint32_t>(graph.targets.size()));
  }
  return graph;
}

std::vector<char> reachSequentially(const Graph& graph) {
  std::vector<char> reached(graph.offsets.size() - 1, 0);
  std::vector<std::uint32_t> pending{0};
  reached[0] = 1;
  while (!pending.empty()) {
    const std::uint32_t vertex = pending.back();
    pending.pop_back();
    for (std::uint32_t e = graph.offsets[vertex]; e < graph.offsets[vertex + 1]; ++e) {
      const std::uint32_t target = graph.targets[e];
      if (reached[target] == 0) {
        reached[target] = 1;
        pending.push_back(target);
      }
    }
  }
  return reached;
}

// One worker: keeps one new neighbour for itself and pushes the rest in one
// pushMany(), as the example does; waits only with nothing in hand.
void traverse(Stack& worklist, const Graph& graph, std::vector<std::atomic<bool>>& claimed) {
  std::vector<std::uint32_t> found;
  std::optional<std::uint32_t> vertex = worklist.waitPop();
  while (vertex) {
    found.clear();
    for (std::uint32_t e = graph.offsets[*vertex]; e < graph.offsets[*vertex + 1]; ++e) {
      if (!claimed[graph.targets[e]].exchange(true)) found.push_back(graph.targets[e]);
    }
    if (found.empty()) {
      vertex = worklist.waitPop();
      continue;
    }
    vertex = found.back();
    found.pop_back();
    EXPECT_TRUE(worklist.pushMany(found.data(), found.size()));
  }
}

// The batch loop: takes up to `batch` vertices in one waitPopMany(), visits
// them all and pushes every new neighbour in one pushMany(); 0 ends it.
void traverseInBatches(Stack& worklist, const Graph& graph, std::vector<std::atomic<bool>>& claimed,
                       std::size_t batch) {
  std::vector<std::uint32_t> taken(batch);
  std::vector<std::uint32_t> found;
  for (std::size_t n = 0; (n = worklist.waitPopMany(taken.data(), batch)) != 0;) {
    found.clear();
    for (std::size_t i = 0; i < n; ++i) {
      for (std::uint32_t e = graph.offsets[taken[i]]; e < graph.offsets[taken[i] + 1]; ++e) {
        if (!claimed[graph.targets[e]].exchange(true)) found.push_back(graph.targets[e]);
      }
    }
    EXPECT_TRUE(worklist.pushMany(found.data(), found.size()));
  }
}

struct TraversalCase {
  const char* name;
  unsigned cpus;      // 0: as many as the process may use
  std::size_t batch;  // 0: one vertex at a time (traverse()); else traverseInBatches()
};

void PrintTo(const TraversalCase& c, std::ostream* out) { *out << c.name; }

class ClosingTraversalTest : public ::testing::TestWithParam<TraversalCase> {};

TEST_P(ClosingTraversalTest, EveryTraversalEndsWithTheSequentialAnswer) {
  constexpr std::uint32_t kWorkers = 8;
  constexpr std::uint32_t kTraversals = 200;
  constexpr std::uint32_t kVertices = 300;
  const TraversalCase& c = GetParam();
  if (c.cpus != 0) {
    std::string why;
    std::thread([&why, &c] { why = pinCallingThreadToCpus(c.cpus); }).join();
    if (!why.empty()) GTEST_SKIP() << "cannot pin threads to " << c.cpus << " CPUs: " << why;
  }
  std::atomic<std::uint64_t> finished{0};
  const Watchdog watchdog(c.name, finished, kTraversals);
  for (std::uint32_t seed = 0; seed < kTraversals; ++seed) {
    const Graph graph = generateGraph(kVertices, seed);
    std::vector<std::atomic<bool>> claimed(kVertices);
    claimed[0] = true;
    // A small capacity: the traversal's peak passes it, and the storage grows.
    Stack worklist(8);
    worklist.push(0);
    worklist.closeWhenIdle(kWorkers);
    std::vector<std::thread> workers;
    for (std::uint32_t i = 0; i < kWorkers; ++i) {
      workers.emplace_back([&] {
        if (c.cpus != 0) {
          EXPECT_EQ(pinCallingThreadToCpus(c.cpus), "");
        }
        if (c.batch == 0) {
          traverse(worklist, graph, claimed);
        } else {
          traverseInBatches(worklist, graph, claimed, c.batch);
        }
      });
    }
    for (std::thread& worker : workers) worker.join();
    std::vector<char> reached(kVertices);
    for (std::uint32_t v = 0; v < kVertices; ++v) reached[v] = claimed[v].load() ? 1 : 0;
    ASSERT_TRUE(reached == reachSequentially(graph)) << "seed " << seed;
    ASSERT_TRUE(worklist.closed() && worklist.empty()) << "seed " << seed;
    finished.fetch_add(1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cpus, ClosingTraversalTest,
    ::testing::Values(TraversalCase{"AnyCpu", 0, 0}, TraversalCase{"OneCpu", 1, 0},
                      TraversalCase{"TwoCpus", 2, 0}, TraversalCase{"BatchesAnyCpu", 0, 4},
                      TraversalCase{"BatchesOneCpu", 1, 4}, TraversalCase{"BatchesTwoCpus", 2, 4}),
    nameOfCase<TraversalCase>);

// How long each wait of a waiting thread took, on the steady clock, and the
// CPU time the thread used over all of them.
struct Waits {
  std::vector<Clock::duration> taken;
  std::vector<bool> gaveNothing;
  std::chrono::nanoseconds cpu{0};
};

// With no timeout, waitPop() without a limit.
Waits waitOnEmpty(Stack& stack, std::optional<std::chrono::milliseconds> timeout, int times) {
  Waits waits;
  // Reserved before the clock starts, so that the CPU time read covers the
  // waits alone, not the first touch of fresh heap pages.
  waits.taken.reserve(static_cast<std::size_t>(times));
  waits.gaveNothing.reserve(static_cast<std::size_t>(times));
  const std::chrono::nanoseconds cpuBefore = callingThreadCpuTime();
  for (int i = 0; i < times; ++i) {
    const Clock::time_point start = Clock::now();
    const std::optional<std::uint32_t> item = timeout ? stack.waitPop(*timeout) : stack.waitPop();
    waits.taken.push_back(Clock::now() - start);
    waits.gaveNothing.push_back(!item.has_value());
  }
  waits.cpu = callingThreadCpuTime() - cpuBefore;
  return waits;
}

// A timeout runs its whole length, whatever interrupts the sleep: the check
// is of the contract (never earlier), not of speed.
TEST(WaitTimeoutTest, IsNeverCutShortBySignals) {
  if (!SignalStorm::unavailableBecause().empty()) GTEST_SKIP() << SignalStorm::unavailableBecause();
  constexpr auto kTimeout = std::chrono::milliseconds(30);
  constexpr int kWaits = 5;
  constexpr std::size_t kWaiters = 3;
  Stack stack(1);
  std::atomic<bool> raging{false};
  std::atomic<std::size_t> done{0};
  std::atomic<bool> calm{false};
  std::vector<Waits> waits(kWaiters);
  std::vector<std::thread> waiters;
  for (std::size_t i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&, i] {
      while (!raging.load()) std::this_thread::yield();
      waits[i] = waitOnEmpty(stack, kTimeout, kWaits);
      done.fetch_add(1);
      // The storm's targets must outlive it.
      while (!calm.load()) std::this_thread::yield();
    });
  }
  unsigned long long handled = 0;
  {
    const SignalStorm storm(waiters);
    const unsigned long long before = storm.handled();
    raging.store(true);
    while (done.load() != kWaiters) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    handled = storm.handled() - before;
  }
  calm.store(true);
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_GT(handled, 0U) << "the storm never reached the waiters";
  for (const Waits& w : waits) {
    for (std::size_t i = 0; i < w.taken.size(); ++i) {
      EXPECT_TRUE(w.gaveNothing[i]);
      EXPECT_GE(w.taken[i], kTimeout) << "a wait returned early";
    }
  }
}

// Idle waiters sleep: the waiters together use less than half the time of
// one wait. Waits that spin use every moment they hold a processor, so
// together they use about a processor's whole time or more, even on one
// CPU. A sleeping wait uses microseconds, but a virtual machine may bill a
// sleeping thread tens of milliseconds it never ran (25 ms in one wait has
// been seen), so the wait is long enough for the bound to sit well clear of
// both. Each waits once before the measured wait, so that the first run of
// the code (under valgrind, its translation, billed to the thread) is not
// counted. A wait without a limit sleeps another way than one with a
// timeout, and a timeout of a second or more is passed to the kernel in two
// fields: a push ends those waits.
struct IdleCase {
  const char* name;
  std::optional<std::chrono::milliseconds> timeout;    // none: no limit
  std::optional<std::chrono::milliseconds> pushAfter;  // none: the timeout runs out
};

void PrintTo(const IdleCase& c, std::ostream* out) { *out << c.name; }

class IdleWaitTest : public ::testing::TestWithParam<IdleCase> {};

TEST_P(IdleWaitTest, IdleWaitersUseNoCpu) {
  const IdleCase& c = GetParam();
  constexpr std::size_t kWaiters = 3;
  const std::chrono::milliseconds idle = c.pushAfter ? *c.pushAfter : *c.timeout;
  Stack stack(1);
  std::atomic<std::uint64_t> received{0};
  std::vector<Waits> waits(kWaiters);
  {
    const Watchdog watchdog(c.name, received, kWaiters);
    std::vector<std::thread> waiters;
    for (std::size_t i = 0; i < kWaiters; ++i) {
      waiters.emplace_back([&, i] {
        static_cast<void>(waitOnEmpty(stack, std::chrono::milliseconds(1), 1));
        waits[i] = waitOnEmpty(stack, c.timeout, 1);
        received.fetch_add(1);
      });
    }
    if (c.pushAfter) {
      std::this_thread::sleep_for(*c.pushAfter);
      for (std::uint32_t item = 1; item <= kWaiters; ++item) stack.push(item);
    }
    for (std::thread& waiter : waiters) waiter.join();
  }
  using Milliseconds = std::chrono::duration<double, std::milli>;
  Milliseconds used{0};
  std::string each;
  for (const Waits& w : waits) {
    ASSERT_EQ(w.taken.size(), 1U);
    EXPECT_EQ(w.gaveNothing[0], !c.pushAfter);
    if (!c.pushAfter) {
      EXPECT_GE(w.taken[0], *c.timeout);
    }
    used += w.cpu;
    each += " " + std::to_string(Milliseconds(w.cpu).count());
  }
  EXPECT_LT(used.count(), Milliseconds(idle).count() / 2)
      << "the idle waiters used" << each << " ms of CPU";
}

INSTANTIATE_TEST_SUITE_P(
    Waits, IdleWaitTest,
    ::testing::Values(IdleCase{"TimeoutThatRunsOut", std::chrono::milliseconds(500), std::nullopt},
                      IdleCase{"NoLimitUntilAPush", std::nullopt, std::chrono::milliseconds(300)},
                      IdleCase{"TwoSecondTimeoutUntilAPush", std::chrono::seconds(2),
                               std::chrono::milliseconds(300)}),
    nameOfCase<IdleCase>);

}  // namespace
}  // namespace lockstack::testing
