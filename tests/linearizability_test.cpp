// Threads sharing one stack see it as one sequential stack: in thousands of
// short histories, each thread's calls with their stamps from a shared
// clock, some order of all the calls keeps real time and the fuzzer's
// model explains every result in it. The checker is tested too: it rejects
// histories that no order explains, and it catches a stack whose tryPop
// takes the lock twice.
#include "tests/support/linearizability.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "fuzz/stack_model.hpp"
#include "lockstack/stack.hpp"
#include "tests/support/stack_steps.hpp"

namespace lockstack::testing {
namespace {

using Op = Step::Op;

constexpr std::uint32_t kLargest = std::numeric_limits<std::uint32_t>::max();

struct Call {
  Op op;
  std::uint32_t value = 0;             // push, setTop, tryPush, setCapacity
  std::vector<std::uint32_t> items;    // pushMany
  std::size_t max = 0;                 // popMany, waitPopMany
  std::chrono::nanoseconds timeout{};  // waitPop, waitPopMany
};

// What a call gave back: a value (an item, a count, std::nullopt as a value
// no item has, true or false), and popMany's and waitPopMany's items.
struct Outcome {
  std::uint64_t value = 0;
  std::vector<std::uint32_t> items;

  bool operator==(const Outcome& other) const {
    return value == other.value && items == other.items;
  }
};

constexpr std::uint64_t kNothing = std::uint64_t{1} << 32U;

std::uint64_t valueOf(std::optional<std::uint32_t> item) { return item ? *item : kNothing; }

// Runs `call` on a Stack, a test's variant of one, or the model: they share
// the operations' signatures.
template <typename S>
Outcome apply(S& stack, const Call& call) {
  switch (call.op) {
    case Op::kPush:
      stack.push(call.value);
      return {};
    case Op::kPop:
      return {stack.pop(), {}};
    case Op::kTop:
      return {stack.top(), {}};
    case Op::kSetTop:
      stack.setTop(call.value);
      return {};
    case Op::kSwap:
      stack.swap();
      return {};
    case Op::kPopAll:
      stack.popAll();
      return {};
    case Op::kSetCapacity:
      stack.setCapacity(call.value);
      return {};
    case Op::kCount:
      return {stack.count(), {}};
    case Op::kTryPop:
      return {valueOf(stack.tryPop()), {}};
    case Op::kTryTop:
      return {valueOf(stack.tryTop()), {}};
    case Op::kTryPush:
      return {stack.tryPush(call.value) ? 1U : 0U, {}};
    case Op::kPushMany:
      return {stack.pushMany(call.items.data(), call.items.size()) ? 1U : 0U, {}};
    case Op::kPopMany: {
      Outcome outcome{0, std::vector<std::uint32_t>(call.max)};
      const std::size_t popped = stack.popMany(outcome.items.data(), call.max);
      outcome.items.resize(popped);
      outcome.value = popped;
      return outcome;
    }
    case Op::kCapacity:
      return {stack.capacity(), {}};
    case Op::kEmpty:
      return {stack.empty() ? 1U : 0U, {}};
    case Op::kWaitPop:
      return {valueOf(stack.waitPop(call.timeout)), {}};
    case Op::kClose:
      stack.close();
      return {};
    case Op::kClosed:
      return {stack.closed() ? 1U : 0U, {}};
    case Op::kCloseWhenIdle:
      stack.closeWhenIdle(call.value);
      return {};
    case Op::kWaitPopMany: {
      Outcome outcome{0, std::vector<std::uint32_t>(call.max)};
      const std::size_t popped = stack.waitPopMany(outcome.items.data(), call.max, call.timeout);
      outcome.items.resize(popped);
      outcome.value = popped;
      return outcome;
    }
  }
  return {};
}

using History = std::vector<Timed<Call, Outcome>>;

// The model's whole state: the items, the capacity, the slots held and
// whether it is closed.
std::tuple<std::vector<std::uint32_t>, std::uint32_t, std::uint32_t, bool> stateOf(
    const fuzz::StackModel& model) {
  return {model.items(), model.capacity(), model.slots(), model.closed()};
}

bool explains(const History& history, std::uint32_t capacity) {
  const fuzz::StackModel initial(capacity, 0);
  return isLinearizable(
      history, initial,
      [](fuzz::StackModel& model, const Call& call) { return apply(model, call); }, stateOf);
}

// One call a line, for the message of a failure.
std::string describe(const History& history) {
  std::ostringstream out;
  for (const Timed<Call, Outcome>& timed : history) {
    const Call& call = timed.call;
    out << "\n  [" << timed.invoked << ", " << timed.returned << "] op "
        << static_cast<int>(call.op) << " (" << call.value << ", " << call.items << ", " << call.max
        << ") gave " << timed.outcome.value << " " << timed.outcome.items;
  }
  return out.str();
}

// Small values, so that 0, the largest item and repeats all turn up, and
// every operation that may run while others do. A waitPop or waitPopMany waits no time, or
// long enough for another thread's push or close to come in and wake it.
// Construction and destruction frame each history. closeWhenIdle is left
// out: whether it closes depends on how many threads wait at once, which a
// sequential stack does not know (the wait tests cover it).
Call randomCall(std::mt19937& random) {
  constexpr std::uint32_t kValues[] = {0, 1, 2, kLargest};
  // One past kClosed stands for kWaitPopMany, which follows kCloseWhenIdle.
  std::uniform_int_distribution<int> anyOp(0, static_cast<int>(Op::kClosed) + 1);
  std::uniform_int_distribution<std::size_t> anyValue(0, std::size(kValues) - 1);
  std::uniform_int_distribution<std::uint32_t> small(0, 3);
  const int drawn = anyOp(random);
  const Op op = drawn > static_cast<int>(Op::kClosed) ? Op::kWaitPopMany : static_cast<Op>(drawn);
  Call call{op, 0, {}, 0};
  call.value = call.op == Op::kSetCapacity ? small(random) : kValues[anyValue(random)];
  if (call.op == Op::kPushMany) {
    call.items.resize(small(random));
    for (std::uint32_t& item : call.items) item = kValues[anyValue(random)];
  }
  call.max = small(random);
  if (call.op == Op::kWaitPop || call.op == Op::kWaitPopMany)
    call.timeout = std::chrono::microseconds(100) * small(random);
  return call;
}

constexpr std::size_t kThreads = 3;
constexpr std::size_t kCallsPerThread = 4;

struct Recorded {
  std::uint32_t capacity;
  History history;
};

// Holds each of `threads` threads at arriveAndWait() until all of them have
// arrived, again and again: the central barrier of Mellor-Crummey and Scott
// ("Algorithms for Scalable Synchronization on Shared-Memory
// Multiprocessors"), its sense a generation count. The waiters yield, since
// on one CPU the last to arrive can only run once they do.
class SpinBarrier {
 public:
  explicit SpinBarrier(std::size_t threads) : threads_(threads), waiting_(threads) {}

  void arriveAndWait() {
    const std::uint64_t generation = generation_.load();
    if (waiting_.fetch_sub(1) == 1) {
      // Nobody can arrive again before the generation moves on.
      waiting_.store(threads_);
      generation_.fetch_add(1);
      return;
    }
    while (generation_.load() == generation) std::this_thread::yield();
  }

 private:
  const std::size_t threads_;
  std::atomic<std::size_t> waiting_;
  std::atomic<std::uint64_t> generation_{0};
};

// Threads that outlive the histories, since starting a thread costs far more
// than a history does, under Wine most of all: a history is one round of
// theirs. Between rounds they spin, yielding: waking a sleeping thread costs
// more than the round itself.
class Crew {
 public:
  Crew() {
    threads_.reserve(kThreads);
    for (std::size_t i = 0; i < kThreads; ++i) threads_.emplace_back([this, i] { work(i); });
  }
  ~Crew() {
    stopping_.store(true);
    round_.fetch_add(1);
    for (std::thread& thread : threads_) thread.join();
  }
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  // Runs job(i) on every thread i and returns when each is done.
  void runRound(const std::function<void(std::size_t)>& job) {
    job_ = &job;
    done_.store(0);
    round_.fetch_add(1);
    while (done_.load() != kThreads) std::this_thread::yield();
  }

 private:
  void work(std::size_t thread) {
    std::uint64_t seen = 0;
    for (;;) {
      while (round_.load() == seen) std::this_thread::yield();
      seen = round_.load();
      if (stopping_.load()) return;
      (*job_)(thread);
      done_.fetch_add(1);
    }
  }

  // Written before round_ is advanced, read after it has been.
  const std::function<void(std::size_t)>* job_ = nullptr;
  std::atomic<std::uint64_t> round_{0};
  std::atomic<std::size_t> done_{0};
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;
};

// One history: every thread makes its calls on one stack, stamping each from
// one shared counter just before the call and just after it. The threads go
// in lock-step: each stamps the start of its next call and waits at the
// barrier until all have, so that every thread's call overlaps every other
// thread's call of the same step, however few CPUs the threads share and
// however soon a thread would otherwise finish inside its time slice.
template <typename S>
Recorded recordHistory(Crew& crew, std::uint32_t seed) {
  std::mt19937 random(seed);
  Recorded run{std::uniform_int_distribution<std::uint32_t>(0, 2)(random), {}};
  std::vector<History> perThread(kThreads);
  for (History& calls : perThread) {
    for (std::size_t i = 0; i < kCallsPerThread; ++i)
      calls.push_back({randomCall(random), {}, 0, 0});
  }

  S stack(run.capacity);
  std::atomic<std::uint64_t> clock{0};
  SpinBarrier allStarted(kThreads);
  crew.runRound([&](std::size_t thread) {
    for (Timed<Call, Outcome>& timed : perThread[thread]) {
      timed.invoked = clock.fetch_add(1);
      allStarted.arriveAndWait();
      timed.outcome = apply(stack, timed.call);
      timed.returned = clock.fetch_add(1);
    }
  });
  for (const History& calls : perThread)
    run.history.insert(run.history.end(), calls.begin(), calls.end());
  return run;
}

// Whether calls of different threads ran at the same time: without that a
// history checks nothing a single thread would not.
bool overlaps(const History& history) {
  for (const Timed<Call, Outcome>& a : history) {
    for (const Timed<Call, Outcome>& b : history) {
      if (&a != &b && a.invoked < b.invoked && b.invoked < a.returned) return true;
    }
  }
  return false;
}

TEST(LinearizabilityTest, EveryHistoryOfTheStackHasAnOrder) {
  Crew crew;
  for (std::uint32_t seed = 0; seed < LOCKSTACK_HISTORIES; ++seed) {
    const Recorded run = recordHistory<Stack>(crew, seed);
    ASSERT_TRUE(overlaps(run.history))
        << "seed " << seed << ": the lock-step let no calls run side by side"
        << describe(run.history);
    ASSERT_TRUE(explains(run.history, run.capacity))
        << "seed " << seed << ", capacity " << run.capacity << describe(run.history);
  }
}

// tryPop as two lock holds, the emptiness test and the pop, with a yield
// between them to widen the window: another thread may empty the stack in
// it, and this tryPop then reports the 0 of an empty pop as an item.
class SplitTryPopStack : public Stack {
 public:
  using Stack::Stack;
  std::optional<std::uint32_t> tryPop() {
    if (count() == 0) return std::nullopt;
    std::this_thread::yield();
    return pop();
  }
};

TEST(LinearizabilityTest, CatchesATryPopSplitIntoTwoLockHolds) {
  constexpr std::uint32_t kBound = 20 * LOCKSTACK_HISTORIES;
  Crew crew;
  std::uint32_t seed = 0;
  for (; seed < kBound; ++seed) {
    const Recorded run = recordHistory<SplitTryPopStack>(crew, seed);
    if (!explains(run.history, run.capacity)) break;
  }
  EXPECT_LT(seed, kBound) << "no history of the split tryPop was flagged";
}

// Hand-written histories on a stack of capacity 1; the stamps say which
// calls overlap.
struct HandCase {
  const char* name;
  History history;
  bool linearizable;
};

Timed<Call, Outcome> at(std::uint64_t invoked, std::uint64_t returned, Call call,
                        Outcome outcome = {}) {
  return {std::move(call), std::move(outcome), invoked, returned};
}

Call make(Op op, std::uint32_t value = 0) { return Call{op, value, {}, 0}; }

Call popMany(std::size_t max) { return Call{Op::kPopMany, 0, {}, max}; }

Call waitPopMany(std::size_t max) {
  return Call{Op::kWaitPopMany, 0, {}, max, std::chrono::hours(1)};
}

const HandCase kHandCases[] = {
    {"OverlappingPushesMayTakeEitherOrder",
     {at(0, 3, make(Op::kPush, 1)), at(1, 2, make(Op::kPush, 2)),
      at(4, 5, make(Op::kTryPop), {1, {}}), at(6, 7, make(Op::kTryPop), {2, {}})},
     true},
    {"APopOverlappingThePushMaySeeEmpty",
     {at(0, 3, make(Op::kPush, 5)), at(1, 2, make(Op::kTryPop), {kNothing, {}}),
      at(4, 5, make(Op::kCount), {1, {}})},
     true},
    {"PushesInRealTimeOrderPopInReverse",
     {at(0, 1, make(Op::kPush, 1)), at(2, 3, make(Op::kPush, 2)),
      at(4, 5, make(Op::kTryPop), {1, {}})},
     false},
    {"AnItemPoppedTwice",
     {at(0, 1, make(Op::kPush, 1)), at(2, 5, make(Op::kTryPop), {1, {}}),
      at(3, 4, make(Op::kTryPop), {1, {}})},
     false},
    {"EmptyAfterAPushThatReturned",
     {at(0, 1, make(Op::kPush, 0)), at(2, 3, make(Op::kTryTop), {kNothing, {}})},
     false},
    {"PopManyTakesTheTopFirst",
     {at(0, 1, make(Op::kPush, 1)), at(2, 3, make(Op::kPush, 2)),
      at(4, 5, popMany(2), {2, {1, 2}})},
     false},
    {"APopManyOverlappingTwoPushes",
     {at(0, 5, make(Op::kPush, 1)), at(1, 4, make(Op::kPush, 2)), at(2, 3, popMany(3), {1, {1}}),
      at(6, 7, make(Op::kTop), {2, {}})},
     true},
    {"AWaitPopTakesTheItemOfAPushInsideIt",
     {at(0, 5, make(Op::kWaitPop), {7, {}}), at(1, 2, make(Op::kPush, 7)),
      at(3, 4, make(Op::kTryPop), {kNothing, {}})},
     true},
    {"AWaitPopMayGiveNothingWhenTheStackWasEmptyInIt",
     {at(0, 3, make(Op::kWaitPop), {kNothing, {}}), at(1, 2, make(Op::kPush, 7)),
      at(4, 5, make(Op::kCount), {1, {}})},
     true},
    {"AWaitPopGivesNothingThroughoutItemsOnTheStack",
     {at(0, 1, make(Op::kPush, 7)), at(2, 5, make(Op::kWaitPop), {kNothing, {}}),
      at(3, 4, make(Op::kEmpty), {0, {}})},
     false},
    {"AWaitPopOnAClosedStackStillNeedsAnEmptyInstant",
     {at(0, 1, make(Op::kPush, 7)), at(2, 3, make(Op::kClose)),
      at(4, 7, make(Op::kWaitPop), {kNothing, {}}), at(5, 6, make(Op::kCount), {1, {}})},
     false},
    {"AClosedStackHandsOutAPushAfterTheClose",
     {at(0, 1, make(Op::kClose)), at(2, 3, make(Op::kPush, 7)),
      at(4, 5, make(Op::kWaitPop), {7, {}}), at(6, 7, make(Op::kClosed), {1, {}})},
     true},
    {"AWaitPopManyTakesTheBatchOfAPushManyInsideIt",
     {at(0, 5, waitPopMany(4), {2, {2, 1}}), at(1, 2, Call{Op::kPushMany, 0, {1, 2}, 0}, {1, {}}),
      at(3, 4, make(Op::kTryPop), {kNothing, {}})},
     true},
    {"AWaitPopManyTakesEveryItemUpToItsMaxInOneHold",
     {at(0, 1, make(Op::kPush, 1)), at(2, 3, make(Op::kPush, 2)),
      at(4, 5, waitPopMany(3), {1, {2}}), at(6, 7, make(Op::kCount), {1, {}})},
     false},
    {"AStackStaysClosed",
     {at(0, 1, make(Op::kClose)), at(2, 3, make(Op::kClosed), {0, {}})},
     false},
    {"AClosedOverlappingTheCloseMaySeeEitherState",
     {at(0, 3, make(Op::kClose)), at(1, 2, make(Op::kClosed), {0, {}}),
      at(4, 5, make(Op::kClosed), {1, {}})},
     true},
};

// Cases print by name: their raw bytes include padding.
void PrintTo(const HandCase& c, std::ostream* out) { *out << c.name; }

class HandWrittenHistoryTest : public ::testing::TestWithParam<HandCase> {};

TEST_P(HandWrittenHistoryTest, IsJudgedRight) {
  EXPECT_EQ(explains(GetParam().history, 1), GetParam().linearizable)
      << describe(GetParam().history);
}

INSTANTIATE_TEST_SUITE_P(Cases, HandWrittenHistoryTest, ::testing::ValuesIn(kHandCases),
                         nameOfCase<HandCase>);

}  // namespace
}  // namespace lockstack::testing
