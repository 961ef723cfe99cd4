// The wake rule: a push wakes only sleepers that no earlier push or close
// has woken, min(items, those) of them, and makes no wake-up call when
// every sleeper has been woken; a close wakes the ones left; a woken
// sleeper counts as woken until it has the lock again.
//
// How the wake-ups are counted, on Linux. A woken sleeper is held as it
// comes back from its sleep, before it takes the stack's lock again, for as
// long as the test keeps the gate shut: so every push of a case comes while
// each sleeper it woke has not yet run, which is the moment a push must not
// wake it again.
// - The futex event count: this executable defines syscall(), by which
//   event_count_futex.cpp and event_count_word.cpp reach the kernel, as
//   lock_fast_path_test.cpp does. It counts the FUTEX_WAKE calls on the
//   stack's event count word and the threads each asks for, and holds a
//   sleeper's FUTEX_WAIT on that word once it returns. Other calls go on to
//   libc's syscall() (tests/support/syscall_seam.hpp).
// - The parking lot (LOCKSTACK_PORTABLE): its notify() signals each
//   sleeper it takes out of its word's queue with one
//   pthread_cond_signal(), and its untimed sleep is one
//   pthread_cond_wait(), which the C++ library's condition variable calls
//   and this executable defines, ahead of glibc's (as stack_fork_test.cpp
//   does): it counts the signals of the test's thread, and holds a sleeper
//   whose wait has returned with the bucket's mutex let go, so that pushes
//   still pass the bucket; to the stack that is one more instant of the
//   same sleep. A held sleeper is out of the queue, so there the count is
//   of sleepers woken, each once: every case's sleepers, never one twice.
#include <gtest/gtest.h>

#include "lockstack/config.hpp"

#if LOCKSTACK_FUTEX || defined(__GLIBC__)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

#include "lockstack/stack.hpp"
#include "tests/support/stack_probe.hpp"
#include "tests/support/stack_steps.hpp"
#include "tests/support/watchdog.hpp"

namespace {

std::atomic<bool> gateShut{false};
std::atomic<unsigned> wakeCalls{0};
// The sleeps that sleepers have gone into: once a case's sleepers are all
// in theirs, a wake-up cannot reach one of them on its way there, where the
// parking lot's sleeper looks at the word and turns back without a sleep
// that the gate could hold.
std::atomic<unsigned> sleepsEntered{0};
// Set on the threads that play the sleepers, and on the test's while it
// plays a case's events.
thread_local bool isSleeper = false;
thread_local bool isCounted = false;

void holdWhileTheGateIsShut() {
  while (gateShut.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

#if LOCKSTACK_FUTEX
#include <linux/futex.h>
#include <sys/syscall.h>

#include "tests/support/syscall_seam.hpp"

namespace {

std::atomic<const void*> watchedWord{nullptr};
std::atomic<unsigned> threadsAsked{0};

void watch(const lockstack::Stack* stack) {
  watchedWord.store(stack == nullptr ? nullptr : lockstack::StackProbe::arrivals(*stack));
}

}  // namespace

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" long syscall(long number, ...) noexcept {
  va_list list;
  va_start(list, number);
  const lockstack::testing::SyscallArguments arguments =
      lockstack::testing::readSyscallArguments(list);
  va_end(list);
  const bool onTheWord =
      number == SYS_futex && arguments[0] == reinterpret_cast<std::intptr_t>(watchedWord.load());
  const long command = arguments[1] & FUTEX_CMD_MASK;
  if (onTheWord && command == FUTEX_WAKE) {
    wakeCalls.fetch_add(1);
    threadsAsked.fetch_add(static_cast<unsigned>(arguments[2]));
  }
  if (onTheWord && command == FUTEX_WAIT && isSleeper) sleepsEntered.fetch_add(1);
  const long result = lockstack::testing::passSyscallOn(number, arguments);
  if (onTheWord && command == FUTEX_WAIT && isSleeper) holdWhileTheGateIsShut();
  return result;
}
#else
#include <dlfcn.h>
#include <pthread.h>

namespace {

void watch(const lockstack::Stack* /*stack*/) {}

template <typename Function>
Function glibc(const char* name) {
  const auto next = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
  if (next == nullptr) std::abort();
  return next;
}

}  // namespace

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int pthread_cond_signal(pthread_cond_t* condition) {
  using Signal = int (*)(pthread_cond_t*);
  static const auto next = glibc<Signal>("pthread_cond_signal");
  if (isCounted) wakeCalls.fetch_add(1);
  return next(condition);
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int pthread_cond_wait(pthread_cond_t* condition, pthread_mutex_t* mutex) {
  using Wait = int (*)(pthread_cond_t*, pthread_mutex_t*);
  static const auto next = glibc<Wait>("pthread_cond_wait");
  if (isSleeper) sleepsEntered.fetch_add(1);
  const int result = next(condition, mutex);
  if (isSleeper && gateShut.load()) {
    pthread_mutex_unlock(mutex);
    holdWhileTheGateIsShut();
    pthread_mutex_lock(mutex);
  }
  return result;
}
#endif

namespace lockstack::testing {
namespace {

enum class Event { kPush, kTryPush, kPushManyOfTwo, kPushManyOfFive, kClose, kPushOfOneDotOne };

void play(Stack& stack, Event event) {
  constexpr std::uint32_t kItems[] = {1, 2, 3, 4, 5};
  switch (event) {
    case Event::kPush:
      stack.push(9);
      return;
    case Event::kTryPush:
      EXPECT_TRUE(stack.tryPush(9));
      return;
    case Event::kPushManyOfTwo:
      EXPECT_TRUE(stack.pushMany(kItems, 2));
      return;
    case Event::kPushManyOfFive:
      EXPECT_TRUE(stack.pushMany(kItems, 5));
      return;
    case Event::kClose:
      stack.close();
      return;
    case Event::kPushOfOneDotOne:
      StackProbe::pushAsOneDotOne(stack, 9);
      return;
  }
}

#if !LOCKSTACK_FUTEX
// The sleepers an event is for: its items, or every one for a close.
std::uint32_t itemsOf(Event event) {
  switch (event) {
    case Event::kPush:
    case Event::kTryPush:
    case Event::kPushOfOneDotOne:
      return 1;
    case Event::kPushManyOfTwo:
      return 2;
    case Event::kPushManyOfFive:
      return 5;
    case Event::kClose:
      break;
  }
  return std::numeric_limits<std::uint32_t>::max();
}
#endif

// One wait of a sleeper: waitPop(), or waitPopMany() of up to 8.
void waitOnce(Stack& stack, bool many) {
  if (many) {
    std::uint32_t out[8];
    static_cast<void>(stack.waitPopMany(out, 8));
  } else {
    static_cast<void>(stack.waitPop());
  }
}

// Returns once `sleepers` threads have counted themselves as waiters.
void awaitSleepers(const Stack& stack, std::uint32_t sleepers) {
  while (StackProbe::waiters(stack) != sleepers) std::this_thread::yield();
}

struct WakeCountCase {
  const char* name;
  std::uint32_t sleepers;
  bool many;  // the sleepers wait in waitPopMany(), not waitPop()
  std::vector<Event> events;
  unsigned wakeCalls;     // wake-up calls the events make, the sleepers held
  unsigned threadsAsked;  // the threads those calls ask for, in all (the futex)
};

void PrintTo(const WakeCountCase& c, std::ostream* out) { *out << c.name; }

using E = Event;
const WakeCountCase kWakeCountCases[] = {
    {"OneSleeperThreePushes", 1, false, {E::kPush, E::kPush, E::kPush}, 1, 1},
    {"OneSleeperTwoTryPushes", 1, false, {E::kTryPush, E::kTryPush}, 1, 1},
    {"OneSleeperPushManyOfTwoThenAPush", 1, false, {E::kPushManyOfTwo, E::kPush}, 1, 1},
    {"OneSleeperPushManyOfFive", 1, false, {E::kPushManyOfFive}, 1, 1},
    {"OneSleeperAPushThenClose", 1, false, {E::kPush, E::kClose}, 1, 1},
    {"OneSleeperCloseThenAPush", 1, false, {E::kClose, E::kPush}, 1, 1},
    {"ThreeSleepersFourPushes", 3, false, {E::kPush, E::kPush, E::kPush, E::kPush}, 3, 3},
    {"ThreeSleepersPushManyOfTwoThenTwoPushes",
     3,
     false,
     {E::kPushManyOfTwo, E::kPush, E::kPush},
     2,
     3},
    {"ThreeSleepersPushManyOfFiveThenAPush", 3, false, {E::kPushManyOfFive, E::kPush}, 1, 3},
    {"ThreeSleepersAPushThenClose", 3, false, {E::kPush, E::kClose, E::kPush}, 2, 3},
    {"ThreeSleepersClose", 3, false, {E::kClose, E::kPush}, 1, 3},
    // A push compiled from 1.1's headers wakes as 1.1 did, granting no wake:
    // the pushes after it still wake every sleeper it may not have reached.
    {"OneSleeperAPushOf1Dot1ThenAPush", 1, false, {E::kPushOfOneDotOne, E::kPush}, 2, 2},
    {"ThreeSleepersAPushOf1Dot1ThenThreePushes",
     3,
     false,
     {E::kPushOfOneDotOne, E::kPush, E::kPush, E::kPush},
     4,
     4},
    {"ThreeSleepersInWaitPopManyPushManyOfTwoThenOfFive",
     3,
     true,
     {E::kPushManyOfTwo, E::kPushManyOfFive, E::kPush},
     2,
     3},
};

class WakeCountTest : public ::testing::TestWithParam<WakeCountCase> {};

TEST_P(WakeCountTest, WakesOnlySleepersNotYetWoken) {
  const WakeCountCase& c = GetParam();
  Stack stack(16);
  watch(&stack);
  gateShut.store(true);
  sleepsEntered.store(0);
  std::atomic<std::uint64_t> returned{0};
  {
    const Watchdog watchdog(c.name, returned, c.sleepers);
    std::vector<std::thread> sleepers;
    for (std::uint32_t i = 0; i < c.sleepers; ++i) {
      sleepers.emplace_back([&stack, &returned, &c] {
        isSleeper = true;
        waitOnce(stack, c.many);
        returned.fetch_add(1);
      });
    }
    awaitSleepers(stack, c.sleepers);
    while (sleepsEntered.load() != c.sleepers) std::this_thread::yield();
    const unsigned callsBefore = wakeCalls.load();
#if LOCKSTACK_FUTEX
    const unsigned askedBefore = threadsAsked.load();
#endif
    isCounted = true;
    play(stack, c.events.front());
    const unsigned callsOfTheFirst = wakeCalls.load() - callsBefore;
    for (std::size_t i = 1; i < c.events.size(); ++i) play(stack, c.events[i]);
    isCounted = false;
#if LOCKSTACK_FUTEX
    static_cast<void>(callsOfTheFirst);
    EXPECT_EQ(wakeCalls.load() - callsBefore, c.wakeCalls);
    EXPECT_EQ(threadsAsked.load() - askedBefore, c.threadsAsked);
#else
    // The first event finds every sleeper queued and signals as many as it
    // has items for; by the last, each sleeper has been signalled once.
    EXPECT_EQ(callsOfTheFirst, std::min(itemsOf(c.events.front()), c.sleepers));
    EXPECT_EQ(wakeCalls.load() - callsBefore, c.sleepers);
#endif
    // Every sleeper ends: the woken ones with an item, or at the close.
    gateShut.store(false);
    stack.close();
    for (std::thread& sleeper : sleepers) sleeper.join();
  }
  watch(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Events, WakeCountTest, ::testing::ValuesIn(kWakeCountCases),
                         nameOfCase<WakeCountCase>);

// A woken sleeper that has had the lock again counts as woken no more: one
// that takes its item and waits again is woken by the next push, with one
// FUTEX_WAKE, though no thread has waited in between.
TEST(WakeCountTest, ASleeperThatWaitsAgainIsWokenAgain) {
  Stack stack(4);
  watch(&stack);
  std::atomic<std::uint64_t> taken{0};
  std::vector<std::optional<std::uint32_t>> got(2);
  std::vector<unsigned> calls;
  sleepsEntered.store(0);
  {
    const Watchdog watchdog("ASleeperThatWaitsAgainIsWokenAgain", taken, 2);
    std::thread sleeper([&] {
      isSleeper = true;
      for (std::optional<std::uint32_t>& item : got) {
        item = stack.waitPop();
        taken.fetch_add(1);
      }
    });
    for (std::uint32_t round = 0; round < 2; ++round) {
      awaitSleepers(stack, 1);
      while (sleepsEntered.load() < round + 1) std::this_thread::yield();
      const unsigned before = wakeCalls.load();
      isCounted = true;
      stack.push(round + 7);
      isCounted = false;
      calls.push_back(wakeCalls.load() - before);
      while (taken.load() == round) std::this_thread::yield();
    }
    sleeper.join();
  }
  watch(nullptr);
  EXPECT_EQ(calls, (std::vector<unsigned>{1, 1}));
  EXPECT_EQ(got, (std::vector<std::optional<std::uint32_t>>{7U, 8U}));
}

}  // namespace
}  // namespace lockstack::testing
#else
TEST(WakeCountTest, CountsWakeUps) {
  GTEST_SKIP() << "the parking lot's wake-ups are counted through glibc's pthread_cond_signal()";
}
#endif
