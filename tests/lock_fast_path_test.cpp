// The lock's uncontended path (Linux): lock() and unlock() are one atomic
// instruction each and never enter the kernel. A lock that takes its slow
// path every time still excludes and wakes correctly, so every other test
// passes on it; this one tells them apart by the futex word after each half
// and by the system calls that a thousand pushes and pops make.
//
// How the calls are counted: this executable defines syscall(), the way
// lock_futex.cpp reaches the kernel. The library's calls bind to it ahead of
// libc's: at link time from the static library, and at load time from
// liblockstack.so, since an executable exports what a shared library it
// links refers to. It counts the calls of the calling thread and passes each
// one on to libc's syscall() (tests/support/syscall_seam.hpp). The first
// test shows that a futex call made inside the library is counted.
//
// A futex wait that fails: where the test asks, the stand-in fails this
// thread's FUTEX_WAITs at once with the error it is given, as the kernel
// does for a bad address (EFAULT), a bad argument (EINVAL) or a call it
// lacks (ENOSYS), and for a changed word (EAGAIN), a signal (EINTR) or a
// timeout (ETIMEDOUT). Checked once against the kernel: its FUTEX_WAIT gave
// -1 with EFAULT for a bad address, EINVAL for a bad timeout, EAGAIN for a
// changed word and ETIMEDOUT, the word untouched, and a system call number
// it lacks gave -1 with ENOSYS; EINTR, which needs a signal, was not played.
#include <gtest/gtest.h>

#include "lockstack/config.hpp"

#if LOCKSTACK_FUTEX
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "lockstack/lock.hpp"
#include "lockstack/stack.hpp"
#include "tests/support/emulator.hpp"
#include "tests/support/lock_probe.hpp"
#include "tests/support/stack_probe.hpp"
#include "tests/support/stack_steps.hpp"
#include "tests/support/syscall_seam.hpp"

namespace {

thread_local unsigned long syscallsOfThisThread = 0;

// 0: this thread's futex waits reach the kernel. Otherwise each fails with
// this errno, after `beforeFailing` (what a wake or a signal would have
// come with); a thousand of them mean that the caller spins on the error.
thread_local int failFutexWaitsWith = 0;
thread_local std::function<void()> beforeFailing;
thread_local unsigned failedFutexWaits = 0;
#if defined(SYS_futex_time64)
// Whether this thread's futex_time64 calls fail with ENOSYS, as on a kernel
// older than 5.1, and how many timed waits then went to SYS_futex.
thread_local bool noFutexTime64 = false;
thread_local unsigned timedSysFutexWaits = 0;
#endif

bool isFutexWait(long number, long operation) {
  bool futex = number == SYS_futex;
#if defined(SYS_futex_time64)
  futex = futex || number == SYS_futex_time64;
#endif
  return futex && (operation & FUTEX_CMD_MASK) == FUTEX_WAIT;
}

long failFutexWait() {
  if (++failedFutexWaits > 1000) {
    std::fprintf(stderr, "lock_fast_path_test: a failing futex wait was called again and again\n");
    _exit(3);
  }
  if (beforeFailing) beforeFailing();
  errno = failFutexWaitsWith;
  return -1;
}

}  // namespace

// (libc names the number with a reserved identifier, which this definition
// cannot take.)
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" long syscall(long number, ...) noexcept {
  ++syscallsOfThisThread;
  va_list list;
  va_start(list, number);
  const lockstack::testing::SyscallArguments arguments =
      lockstack::testing::readSyscallArguments(list);
  va_end(list);
  if (failFutexWaitsWith != 0 && isFutexWait(number, arguments[1])) return failFutexWait();
#if defined(SYS_futex_time64)
  if (noFutexTime64 && number == SYS_futex_time64) {
    errno = ENOSYS;
    return -1;
  }
  if (noFutexTime64 && number == SYS_futex && isFutexWait(number, arguments[1]) &&
      arguments[3] != 0) {
    ++timedSysFutexWaits;
  }
#endif
  return lockstack::testing::passSyscallOn(number, arguments);
}

namespace lockstack::testing {
namespace {

TEST(LockFastPath, TheCountSeesTheLibrarysFutexWake) {
  Lock lock;
  lock.lock();
  LockProbe::markWaiters(lock);
  const unsigned long before = syscallsOfThisThread;
  lock.unlock();
  EXPECT_EQ(syscallsOfThisThread - before, 1U)
      << "a release with waiters marked makes one futex wake, which the count must see";
  EXPECT_EQ(LockProbe::word(lock), LockProbe::kFree);
}

TEST(LockFastPath, LockMarksItHeldWithoutWaitersAndUnlockFreesIt) {
  Lock lock;
  ASSERT_EQ(LockProbe::word(lock), LockProbe::kFree);
  const unsigned long before = syscallsOfThisThread;
  lock.lock();
  EXPECT_EQ(LockProbe::word(lock), LockProbe::kHeld)
      << "an uncontended lock() took the slow path (waiters marked)";
  lock.unlock();
  EXPECT_EQ(LockProbe::word(lock), LockProbe::kFree);
  EXPECT_EQ(syscallsOfThisThread - before, 0U)
      << "an uncontended lock and unlock entered the kernel";
}

TEST(LockFastPath, AThousandPushAndPopPairsMakeNoSystemCall) {
  Stack stack(1);
  const Lock& lock = StackProbe::lock(stack);
  const unsigned long before = syscallsOfThisThread;
  std::uint32_t wrongPops = 0;
  for (std::uint32_t i = 1; i <= 1000; ++i) {
    stack.push(i);
    wrongPops += stack.pop() == i ? 0 : 1;
  }
  EXPECT_EQ(syscallsOfThisThread - before, 0U);
  EXPECT_EQ(wrongPops, 0U);
  EXPECT_EQ(LockProbe::word(lock), LockProbe::kFree);
}

// Where the futex wait is: the contended lock(), or waitPop()'s sleep,
// timed and not.
enum class Sleep { kLock, kWaitPop, kTimedWaitPop };

struct FutexErrorCase {
  const char* name;
  Sleep sleep;
  int error;
  const char* endsTheProcessNaming;  // nullptr: the caller looks again, and goes on
};

void PrintTo(const FutexErrorCase& c, std::ostream* out) { *out << c.name; }

// Sleeps once in `sleep`, its futex wait failing with `error`. The wake
// that the caller would look for comes just before the failure: the lock
// is let go, an item pushed. Returns whether the caller then got it.
bool sleepOnceFailing(Sleep sleep, int error) {
  failFutexWaitsWith = error;
  failedFutexWaits = 0;
  bool got = false;
  if (sleep == Sleep::kLock) {
    Lock lock;
    LockProbe::markWaiters(lock);  // as another thread's hold: the slow path sleeps
    beforeFailing = [&lock] { LockProbe::markFree(lock); };
    lock.lock();
    got = true;
    lock.unlock();
  } else {
    Stack stack(1);
    beforeFailing = [&stack] { stack.push(7); };
    const std::optional<std::uint32_t> item =
        sleep == Sleep::kWaitPop ? stack.waitPop() : stack.waitPop(std::chrono::hours(1));
    got = item == 7U;
  }
  failFutexWaitsWith = 0;
  beforeFailing = nullptr;
  return got;
}

class FutexErrorTest : public ::testing::TestWithParam<FutexErrorCase> {};

TEST_P(FutexErrorTest, AnUnexpectedErrorEndsTheProcessNamingItAndAnExpectedOneGoesOn) {
  const FutexErrorCase& c = GetParam();
  if (c.endsTheProcessNaming != nullptr) {
    const std::string line =
        abortedWith(std::string("lockstack: futex wait failed: ") + c.endsTheProcessNaming +
                    " \\(errno " + std::to_string(c.error) + "\\)\n");
    EXPECT_EXIT(static_cast<void>(sleepOnceFailing(c.sleep, c.error)),
                ::testing::KilledBySignal(SIGABRT), line);
  } else {
    EXPECT_TRUE(sleepOnceFailing(c.sleep, c.error));
    EXPECT_EQ(failedFutexWaits, 1U) << "one failed wait, then the caller saw its wake";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Errors, FutexErrorTest,
    ::testing::Values(FutexErrorCase{"LockEfault", Sleep::kLock, EFAULT, "EFAULT"},
                      FutexErrorCase{"LockEinval", Sleep::kLock, EINVAL, "EINVAL"},
                      FutexErrorCase{"LockEnosys", Sleep::kLock, ENOSYS, "ENOSYS"},
                      FutexErrorCase{"LockEagain", Sleep::kLock, EAGAIN, nullptr},
                      FutexErrorCase{"LockEintr", Sleep::kLock, EINTR, nullptr},
                      FutexErrorCase{"WaitPopEfault", Sleep::kWaitPop, EFAULT, "EFAULT"},
                      FutexErrorCase{"WaitPopEnosys", Sleep::kWaitPop, ENOSYS, "ENOSYS"},
                      FutexErrorCase{"WaitPopEintr", Sleep::kWaitPop, EINTR, nullptr},
                      FutexErrorCase{"WaitPopEagain", Sleep::kWaitPop, EAGAIN, nullptr},
                      FutexErrorCase{"TimedWaitPopEinval", Sleep::kTimedWaitPop, EINVAL, "EINVAL"},
                      FutexErrorCase{"TimedWaitPopEnosys", Sleep::kTimedWaitPop, ENOSYS, "ENOSYS"},
                      FutexErrorCase{"TimedWaitPopEtimedout", Sleep::kTimedWaitPop, ETIMEDOUT,
                                     nullptr},
                      FutexErrorCase{"TimedWaitPopEintr", Sleep::kTimedWaitPop, EINTR, nullptr}),
    nameOfCase<FutexErrorCase>);

// 32-bit Linux with a 64-bit time_t, on a kernel without futex_time64: a
// timed wait goes to SYS_futex in its 32-bit layout instead, and sleeps its
// time there once, not ending the process at the ENOSYS. In a child, since
// the library then keeps to SYS_futex for good.
TEST(FutexTime64, WithoutItATimedWaitSleepsOnSysFutex) {
#if defined(SYS_futex_time64)
  if (sizeof(std::time_t) <= sizeof(long)) {
    GTEST_SKIP() << "time_t has the C library's own width here: the timed wait is SYS_futex";
  }
  EXPECT_EXIT(
      {
        noFutexTime64 = true;
        Stack stack(1);
        const bool timedOut = stack.waitPop(std::chrono::milliseconds(20)) == std::nullopt;
        std::exit(timedOut && timedSysFutexWaits == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
#else
  GTEST_SKIP() << "no futex_time64 on this system";
#endif
}

}  // namespace
}  // namespace lockstack::testing
#else
TEST(LockFastPath, ReadsTheFutexWord) {
  GTEST_SKIP() << "this build's lock is std::mutex (LOCKSTACK_PORTABLE=ON): there is no futex word "
                  "to read, and std::mutex reaches the kernel without syscall()";
}
#endif
