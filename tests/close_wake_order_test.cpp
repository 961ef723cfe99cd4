// Every way of closing a stack against a waiter that takes the lock the
// moment it is woken (Linux, the futex event count): the closer is held at
// its wake until the woken waiter has either left waitPop() or gone back to
// sleep. A close that marks the stack closed where its waiters see it, in
// the hold that read them, sends the waiter away; one that woke them before
// marking it lets the waiter find the stack open, sleep again, and never be
// woken: every run of such a close hangs, and the watchdog ends the test.
//
// How the closer is held: this executable defines syscall(), by which
// event_count_futex.cpp sleeps (FUTEX_WAIT) and wakes (FUTEX_WAKE); the
// library's calls bind to it ahead of libc's, as lock_fast_path_test.cpp
// says. It passes every call on to libc's (tests/support/syscall_seam.hpp); on
// the stack's event word it counts the waiter's sleeps, and after the
// closer's wake it yields until the waiter has slept once more or left.
// The kernel's own call may return that late (the closer preempted right
// after the wake), so the stand-in adds nothing that the real one cannot
// do. Each test checks that the closer's wake did pass through it.
#include <gtest/gtest.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <thread>

#include "lockstack/stack.hpp"
#include "tests/support/stack_probe.hpp"
#include "tests/support/stack_steps.hpp"
#include "tests/support/syscall_seam.hpp"
#include "tests/support/watchdog.hpp"

namespace {

// The stack under test's event word, as the futex call's first argument
// (0: none), and what the stand-in saw on it.
std::atomic<long> eventWord{0};
std::atomic<unsigned> waiterSleeps{0};
std::atomic<bool> waiterLeft{false};
std::atomic<unsigned> closerWakesHeld{0};
thread_local bool isWaiter = false;
thread_local bool isCloser = false;

// Until the woken waiter has taken the lock and either left waitPop() or
// gone to sleep again: what the closer does next comes after that.
void holdTheCloser(unsigned sleepsBeforeTheWake) {
  while (waiterSleeps.load() == sleepsBeforeTheWake && !waiterLeft.load()) {
    std::this_thread::yield();
  }
  closerWakesHeld.fetch_add(1);
}

}  // namespace

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" long syscall(long number, ...) noexcept {
  va_list list;
  va_start(list, number);
  const lockstack::testing::SyscallArguments arguments =
      lockstack::testing::readSyscallArguments(list);
  va_end(list);
  const bool onEventWord =
      number == SYS_futex && eventWord.load() != 0 && arguments[0] == eventWord.load();
  const long operation = arguments[1] & FUTEX_CMD_MASK;
  if (onEventWord && operation == FUTEX_WAIT && isWaiter) waiterSleeps.fetch_add(1);
  const unsigned sleepsBeforeTheWake = waiterSleeps.load();
  const long result = lockstack::testing::passSyscallOn(number, arguments);
  if (onEventWord && operation == FUTEX_WAKE && isCloser) holdTheCloser(sleepsBeforeTheWake);
  return result;
}

namespace lockstack::testing {
namespace {

// Watches `stack`'s event word while it lives.
class WakeOrderStandIn {
 public:
  explicit WakeOrderStandIn(const Stack& stack) {
    waiterSleeps = 0;
    waiterLeft = false;
    closerWakesHeld = 0;
    eventWord =
        reinterpret_cast<long>(StackProbe::arrivals(stack));  // NOLINT: as the kernel takes it
  }
  WakeOrderStandIn(const WakeOrderStandIn&) = delete;
  WakeOrderStandIn& operator=(const WakeOrderStandIn&) = delete;
  ~WakeOrderStandIn() { eventWord = 0; }
};

struct CloserCase {
  const char* name;
  std::uint32_t workers;  // closeWhenIdle(workers) before the waiter comes; 0: none
  std::function<void(Stack&)> close;
};

void PrintTo(const CloserCase& c, std::ostream* out) { *out << c.name; }

class CloseWakeOrderTest : public ::testing::TestWithParam<CloserCase> {};

TEST_P(CloseWakeOrderTest, AWaiterWokenBeforeTheCloserIsDoneFindsTheStackClosed) {
  const CloserCase& c = GetParam();
  Stack stack(4);
  if (c.workers != 0) stack.closeWhenIdle(c.workers);
  const WakeOrderStandIn standIn(stack);
  std::atomic<std::uint64_t> received{0};
  std::optional<std::uint32_t> got = 99U;
  {
    const Watchdog watchdog(c.name, received, 1);
    std::thread waiter([&] {
      isWaiter = true;
      got = stack.waitPop();
      waiterLeft = true;
      received.fetch_add(1);
    });
    // Its word was read under the lock: any wake from now on reaches it.
    while (waiterSleeps.load() == 0) std::this_thread::yield();
    isCloser = true;
    c.close(stack);
    isCloser = false;
    waiter.join();
  }
  EXPECT_EQ(closerWakesHeld.load(), 1U) << "the closer's wake did not pass through the stand-in";
  EXPECT_EQ(got, std::nullopt);
  EXPECT_TRUE(stack.closed());
}

INSTANTIATE_TEST_SUITE_P(
    Closers, CloseWakeOrderTest,
    ::testing::Values(CloserCase{"Close", 0, [](Stack& s) { s.close(); }},
                      CloserCase{"CloseWhenIdle", 0, [](Stack& s) { s.closeWhenIdle(1); }},
                      CloserCase{"TheLastWorkerToWait", 2,
                                 [](Stack& s) { EXPECT_EQ(s.waitPop(), std::nullopt); }}),
    nameOfCase<CloserCase>);

}  // namespace
}  // namespace lockstack::testing
