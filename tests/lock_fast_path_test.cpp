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
// one on to libc's syscall(), found by dlsym(RTLD_NEXT). The first test shows
// that a futex call made inside the library is counted.
#include <gtest/gtest.h>

#include "lockstack/config.hpp"

#if LOCKSTACK_FUTEX
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "lockstack/lock.hpp"
#include "lockstack/stack.hpp"
#include "tests/support/lock_probe.hpp"
#include "tests/support/stack_probe.hpp"

namespace {

thread_local unsigned long syscallsOfThisThread = 0;

using SyscallFunction = long (*)(long, ...);

SyscallFunction libcSyscall() {
  static const auto libc = reinterpret_cast<SyscallFunction>(dlsym(RTLD_NEXT, "syscall"));
  if (libc == nullptr) {
    std::fprintf(stderr, "lock_fast_path_test: libc's syscall() not found\n");
    std::abort();
  }
  return libc;
}

}  // namespace

// Six arguments, as many as a system call takes: libc's syscall() reads six
// too, whatever its caller passed. (libc names the number with a reserved
// identifier, which this definition cannot take.)
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" long syscall(long number, ...) noexcept {
  ++syscallsOfThisThread;
  long arguments[6];
  va_list list;
  va_start(list, number);
  for (long& argument : arguments) argument = va_arg(list, long);
  va_end(list);
  return libcSyscall()(number, arguments[0], arguments[1], arguments[2], arguments[3], arguments[4],
                       arguments[5]);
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

}  // namespace
}  // namespace lockstack::testing
#else
TEST(LockFastPath, ReadsTheFutexWord) {
  GTEST_SKIP() << "this build's lock is std::mutex (LOCKSTACK_PORTABLE=ON): there is no futex word "
                  "to read, and std::mutex reaches the kernel without syscall()";
}
#endif
