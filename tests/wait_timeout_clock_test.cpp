// waitPop(timeout) waited out on a simulated clock (Linux, the futex event
// count): a timeout of every duration type ends exactly at its time rounded
// up to whole nanoseconds, never before; one whose end lies beyond the
// clock's range sleeps without a limit; and the deadline's arithmetic holds
// wherever the clock stands.
//
// How the clock is simulated: this executable defines clock_gettime(), which
// std::chrono::steady_clock::now() calls in libstdc++, and syscall(), by which
// event_count_futex.cpp sleeps (FUTEX_WAIT with a relative timeout). The
// library's calls bind to them ahead of libc's, as lock_fast_path_test.cpp
// says. While the calling thread simulates, CLOCK_MONOTONIC reads the
// simulated time, and a timed FUTEX_WAIT moves that time on by its timeout
// and fails with ETIMEDOUT, as the kernel's does once the timeout has passed
// (the first test checks that against the kernel's); an untimed one, a wait
// without a limit, is counted and ends with a push for the sleeper to take.
// Every other call goes on to libc, found by dlsym(RTLD_NEXT).
//
// 32-bit Linux built with a 64-bit time_t (-D_TIME_BITS=64): the C++
// library's steady clock still calls the clock_gettime() of 32-bit seconds,
// which this executable then defines, and the library's timed sleeps are
// futex_time64 calls, whose timeout is the kernel's 64-bit timespec; the
// untimed ones, and the lock's, stay SYS_futex.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <linux/futex.h>
#include <linux/time_types.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>

#include "lockstack/stack.hpp"
#include "tests/support/stack_steps.hpp"
#include "tests/support/timeout_cases.hpp"
#include "tests/support/valgrind.hpp"

namespace {

enum class Mode { kOff, kObserve, kSimulate };

// One thread's simulation; the test's thread is the only one that waits.
struct Simulation {
  Mode mode = Mode::kOff;
  std::int64_t now = 0;  // nanoseconds on CLOCK_MONOTONIC
  std::int64_t slept = 0;
  unsigned timedSleeps = 0;  // kObserve too: the kernel's timed FUTEX_WAITs
  unsigned untimedSleeps = 0;
  std::int64_t firstSleep = -1;  // the first timed sleep's timeout
  unsigned badTimeouts = 0;      // ones the kernel refuses (EINVAL), or cut short
  lockstack::Stack* wakeWith = nullptr;
  // kObserve: what the kernel's last timed FUTEX_WAIT returned.
  long lastResult = 0;
  int lastError = 0;
};

thread_local Simulation simulation;

constexpr std::uint32_t kWakeItem = 42;

template <class Function>
Function libc(const char* name) {
  auto* found = dlsym(RTLD_NEXT, name);
  if (found == nullptr) {
    std::fprintf(stderr, "wait_timeout_clock_test: libc's %s() not found\n", name);
    std::abort();
  }
  return reinterpret_cast<Function>(found);
}

using SyscallFunction = long (*)(long, ...);

// The timespec of the clock_gettime() that the C++ library's steady clock
// calls: the program's own, but where the program alone has 64-bit seconds
// on a 32-bit system.
#if defined(__USE_TIME_BITS64) && __TIMESIZE == 32
struct ClockTimespec {
  std::int32_t tv_sec;
  std::int32_t tv_nsec;
};
#define LOCKSTACK_CLOCK_OF_32_BIT_TIME 1
#else
using ClockTimespec = timespec;
#endif
using ClockSeconds = decltype(ClockTimespec::tv_sec);
using ClockGettimeFunction = int (*)(clockid_t, ClockTimespec*);

// A futex call's timeout, from the timespec of the call it came with.
struct Timeout {
  std::int64_t seconds;
  std::int64_t nanoseconds;
};

template <class Timespec>
Timeout timeoutOf(const Timespec& time) {
  return Timeout{static_cast<std::int64_t>(time.tv_sec), static_cast<std::int64_t>(time.tv_nsec)};
}

std::int64_t nanosecondsOf(const Timeout& time) {
  return time.seconds * 1'000'000'000 + time.nanoseconds;
}

// Whether the clock can show `nanoseconds`: with 32-bit seconds (i386)
// CLOCK_MONOTONIC, and std::chrono::steady_clock with it, stop at 68 years.
bool clockShows(std::int64_t nanoseconds) {
  const std::int64_t seconds = nanoseconds / 1'000'000'000;
  return seconds > std::numeric_limits<ClockSeconds>::min() &&
         seconds < std::numeric_limits<ClockSeconds>::max();
}

// The longest timeout the library's sleep takes, in whole seconds'
// nanoseconds: what the program's time_t holds.
constexpr std::int64_t longestSleep() {
  constexpr std::int64_t kPerSecond = 1'000'000'000;
  return std::min<std::int64_t>(std::numeric_limits<std::time_t>::max(),
                                std::numeric_limits<std::int64_t>::max() / kPerSecond) *
         kPerSecond;
}

// A timed FUTEX_WAIT as the kernel ends it on an unchanged word; an untimed
// one, a timed one whose end the clock cannot show and one whose timeout the
// kernel refuses, as a push to its stack ends it.
long simulatedFutexWait(const Timeout* timeout) {
  const auto wake = [] {
    simulation.wakeWith->push(kWakeItem);
    return 0L;
  };
  if (timeout == nullptr) {
    ++simulation.untimedSleeps;
    return wake();
  }
  // A 292-year wait takes 5 sleeps where time_t has 32 bits; a hundred mean
  // that the timeouts are cut short.
  if (++simulation.timedSleeps > 100 || timeout->seconds < 0 || timeout->nanoseconds < 0 ||
      timeout->nanoseconds >= 1'000'000'000) {
    ++simulation.badTimeouts;  // the kernel's EINVAL would send the waiter round again
    return wake();
  }
  if (simulation.firstSleep < 0) simulation.firstSleep = nanosecondsOf(*timeout);
  if (!clockShows(simulation.now + nanosecondsOf(*timeout))) return wake();
  simulation.now += nanosecondsOf(*timeout);
  simulation.slept += nanosecondsOf(*timeout);
  errno = ETIMEDOUT;
  return -1;
}

}  // namespace

#if LOCKSTACK_CLOCK_OF_32_BIT_TIME
// The symbol clock_gettime, which <time.h> here names __clock_gettime64.
extern "C" int clockGettimeOf32BitTime(clockid_t clock, ClockTimespec* time) noexcept
    __asm__("clock_gettime");
extern "C" int clockGettimeOf32BitTime(clockid_t clock, ClockTimespec* time) noexcept {
#else
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int clock_gettime(clockid_t clock, ClockTimespec* time) noexcept {
#endif
  if (simulation.mode == Mode::kSimulate && clock == CLOCK_MONOTONIC) {
    time->tv_sec = static_cast<ClockSeconds>(simulation.now / 1'000'000'000);
    time->tv_nsec = static_cast<decltype(time->tv_nsec)>(simulation.now % 1'000'000'000);
    if (time->tv_nsec < 0) {
      time->tv_nsec += 1'000'000'000;
      --time->tv_sec;
    }
    return 0;
  }
  static const auto next = libc<ClockGettimeFunction>("clock_gettime");
  return next(clock, time);
}

// Six arguments, as libc's syscall() reads (lock_fast_path_test.cpp).
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" long syscall(long number, ...) noexcept {
  long arguments[6];
  va_list list;
  va_start(list, number);
  for (long& argument : arguments) argument = va_arg(list, long);
  va_end(list);
  const bool waitOperation = (arguments[1] & FUTEX_CMD_MASK) == FUTEX_WAIT;
  bool futexWait = number == SYS_futex && waitOperation;
  std::optional<Timeout> timeout;
  // NOLINTBEGIN(performance-no-int-to-ptr): the kernel's arguments
  if (futexWait && arguments[3] != 0) {
    timeout = timeoutOf(*reinterpret_cast<const timespec*>(arguments[3]));
  }
#if defined(SYS_futex_time64)
  if (number == SYS_futex_time64 && waitOperation) {
    futexWait = true;
    if (arguments[3] != 0) {
      timeout = timeoutOf(*reinterpret_cast<const __kernel_timespec*>(arguments[3]));
    }
  }
#endif
  // NOLINTEND(performance-no-int-to-ptr)
  if (futexWait && simulation.mode == Mode::kSimulate) {
    return simulatedFutexWait(timeout ? &*timeout : nullptr);
  }
  static const auto next = libc<SyscallFunction>("syscall");
  const long result = next(number, arguments[0], arguments[1], arguments[2], arguments[3],
                           arguments[4], arguments[5]);
  if (futexWait && timeout && simulation.mode == Mode::kObserve) {
    ++simulation.timedSleeps;
    simulation.lastResult = result;
    simulation.lastError = errno;
  }
  return result;
}

namespace lockstack::testing {
namespace {

// A machine up for eleven days and a half.
constexpr std::int64_t kStart = 1'000'000'000'000'000;

// Simulates for the calling thread while it lives, from `start`.
class SimulatedClock {
 public:
  explicit SimulatedClock(std::int64_t start, Stack* wakeWith = nullptr) {
    simulation = Simulation{};
    simulation.now = start;
    simulation.wakeWith = wakeWith;
    simulation.mode = Mode::kSimulate;
  }
  SimulatedClock(const SimulatedClock&) = delete;
  SimulatedClock& operator=(const SimulatedClock&) = delete;
  ~SimulatedClock() { simulation.mode = Mode::kOff; }
};

TEST(SimulatedClock, IsWhatTheLibraryReadsAndSleepsOnAndEndsASleepAsTheKernelDoes) {
  // Under valgrind the futex call goes to valgrind's own scheduler first,
  // not straight to the kernel that the simulation stands in for.
  if (!underValgrind()) {
    simulation = Simulation{};
    simulation.mode = Mode::kObserve;
    Stack stack(1);
    EXPECT_EQ(stack.waitPop(std::chrono::milliseconds(100)), std::nullopt);
    simulation.mode = Mode::kOff;
    EXPECT_EQ(simulation.lastResult, -1);
    EXPECT_EQ(simulation.lastError, ETIMEDOUT)
        << "the kernel's timed FUTEX_WAIT, which the simulation plays";
    EXPECT_EQ(simulation.timedSleeps, 1U)
        << "a timed wait on the kernel sleeps once, for its whole time; more means that the "
           "kernel read another timeout than the one the library meant";
  }
  Stack stack(1);
  const SimulatedClock clock(kStart, &stack);
  EXPECT_EQ(std::chrono::steady_clock::now().time_since_epoch().count(), kStart);
  EXPECT_EQ(stack.waitPop(std::chrono::seconds(5)), std::nullopt);
  EXPECT_EQ(simulation.timedSleeps, 1U);
  EXPECT_EQ(simulation.now, kStart + 5'000'000'000);
  EXPECT_EQ(stack.waitPop(), kWakeItem);
  EXPECT_EQ(simulation.untimedSleeps, 1U);
}

class SimulatedTimeoutTest : public ::testing::TestWithParam<TimeoutCase> {};

// Where the clock cannot show a wait's end (a 32-bit time_t), its first
// sleep is the longest the kernel takes, and a push ends it.
TEST_P(SimulatedTimeoutTest, EndsAtItsTimeRoundedUp) {
  if (!longDoubleKeepsItsPrecision()) GTEST_SKIP() << "long double runs below its precision here";
  const std::int64_t expected = GetParam().nanoseconds;
  Stack stack(1);
  const SimulatedClock clock(kStart, &stack);
  const std::optional<std::uint32_t> got = GetParam().waitPop(stack);
  EXPECT_EQ(simulation.badTimeouts, 0U);
  if (expected >= std::numeric_limits<std::int64_t>::max() - kStart) {
    EXPECT_EQ(got, kWakeItem) << "a wait that ends beyond the clock's range has no limit";
    EXPECT_EQ(simulation.untimedSleeps, 1U);
    EXPECT_EQ(simulation.slept, 0);
  } else if (clockShows(kStart + expected)) {
    EXPECT_EQ(got, std::nullopt);
    EXPECT_EQ(simulation.untimedSleeps, 0U);
    EXPECT_EQ(simulation.slept, expected);
  } else {
    EXPECT_EQ(got, kWakeItem);
    EXPECT_EQ(simulation.firstSleep, std::min(expected, longestSleep()));
  }
}

INSTANTIATE_TEST_SUITE_P(Durations, SimulatedTimeoutTest, ::testing::ValuesIn(timeoutCases()),
                         nameOfCase<TimeoutCase>);

struct ClockEdgeCase {
  const char* name;
  std::int64_t start;    // the clock when the wait begins
  std::int64_t timeout;  // nanoseconds
  std::int64_t slept;    // kNoLimit: no limit
};

void PrintTo(const ClockEdgeCase& c, std::ostream* out) { *out << c.name; }

class ClockEdgeTest : public ::testing::TestWithParam<ClockEdgeCase> {};

TEST_P(ClockEdgeTest, TheDeadlineNeitherOverflowsNorComesEarly) {
  const std::int64_t end = GetParam().start + (GetParam().slept == kNoLimit ? 0 : GetParam().slept);
  if (!clockShows(GetParam().start) || !clockShows(end)) {
    GTEST_SKIP() << "a clock of 32-bit seconds does not reach this wait's start or end";
  }
  Stack stack(1);
  const SimulatedClock clock(GetParam().start, &stack);
  const std::optional<std::uint32_t> got =
      stack.waitPop(std::chrono::nanoseconds(GetParam().timeout));
  if (GetParam().slept == kNoLimit) {
    EXPECT_EQ(got, kWakeItem);
    EXPECT_EQ(simulation.untimedSleeps, 1U);
  } else {
    EXPECT_EQ(got, std::nullopt);
    EXPECT_EQ(simulation.untimedSleeps, 0U);
    EXPECT_EQ(simulation.slept, GetParam().slept);
  }
}

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kSecond = 1'000'000'000;

INSTANTIATE_TEST_SUITE_P(
    Starts, ClockEdgeTest,
    ::testing::Values(ClockEdgeCase{"NegativeClock", -kSecond, kSecond, kSecond},
                      ClockEdgeCase{"NegativeClockLongest", -kSecond, kMax - 1, kMax - 1},
                      ClockEdgeCase{"FarNegativeClock",
                                    std::numeric_limits<std::int64_t>::min() / 2,
                                    kSecond * 3 * 3600, kSecond * 3 * 3600},
                      ClockEdgeCase{"ZeroClockLongest", 0, kMax - 1, kMax - 1},
                      ClockEdgeCase{"NearTheEndWithin", kMax - kSecond, kSecond / 2, kSecond / 2},
                      ClockEdgeCase{"NearTheEndBeyond", kMax - kSecond, 2 * kSecond, kNoLimit},
                      ClockEdgeCase{"NearTheEndExactly", kMax - kSecond, kSecond, kNoLimit}),
    nameOfCase<ClockEdgeCase>);

}  // namespace
}  // namespace lockstack::testing
