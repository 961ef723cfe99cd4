// The futex calls of the Linux lock and event count, for the library's
// sources only (never installed): a wait whose result is looked at, and the
// timed wait in the kernel's own 64-bit time where the program's time_t has
// 64 bits on a 32-bit system.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#if defined(SYS_futex_time64)
#include <linux/time_types.h>
#endif

namespace lockstack::internal {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the futex word must be a bare 32-bit word");

inline std::uint32_t* futexWordOf(std::atomic<std::uint32_t>& word) {
  return reinterpret_cast<std::uint32_t*>(&word);  // NOLINT: the kernel sees the bare word
}

// The errors a futex wait can meet beyond waiting's own, by name; strerror()
// is not safe while other threads may call it.
inline const char* nameOfFutexError(int error) noexcept {
  switch (error) {
    case EFAULT:
      return "EFAULT";
    case EINVAL:
      return "EINVAL";
    case ENOSYS:
      return "ENOSYS";
    case EPERM:
      return "EPERM";
    case EACCES:
      return "EACCES";
    default:
      return "an unexpected error";
  }
}

// Every caller loops on its own condition, so a wait that returns at once
// for good (EFAULT, EINVAL, ENOSYS) would turn that loop into a spin that
// never ends: better to stop, naming the error.
[[noreturn]] inline void abortFutexWaitFailed(int error) noexcept {
  std::fprintf(stderr, "lockstack: futex wait failed: %s (errno %d)\n", nameOfFutexError(error),
               error);
  std::abort();
}

// A wait's result: 0 after a wake; -1 with EAGAIN (the word had changed),
// EINTR (a signal) or ETIMEDOUT (its time is up), after each of which the
// caller looks again; any other error ends the process.
inline void checkFutexWait(long result) noexcept {
  if (result == 0) return;
  const int error = errno;
  if (error != EAGAIN && error != EINTR && error != ETIMEDOUT) abortFutexWaitFailed(error);
}

// Sleeps while `word` holds `seen`, without a time limit.
inline void futexWait(std::atomic<std::uint32_t>& word, std::uint32_t seen) noexcept {
  checkFutexWait(
      syscall(SYS_futex, futexWordOf(word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0));
}

// Sleeps while `word` holds `seen`, for at most `seconds` and `nanoseconds`
// (below a second), measured by the kernel on CLOCK_MONOTONIC. SYS_futex
// reads the timeout as the C library's timespec was when the call was made,
// which on a 32-bit system is 32-bit seconds: where the program's time_t has
// 64 bits there (-D_TIME_BITS=64), the timeout goes to futex_time64 in the
// kernel's own 64-bit layout, which the program's timespec does not match
// (its tv_nsec is 32 bits and padding).
inline void futexWaitFor(std::atomic<std::uint32_t>& word, std::uint32_t seen, std::time_t seconds,
                         long nanoseconds) noexcept {
#if defined(SYS_futex_time64)
  if constexpr (sizeof(std::time_t) > sizeof(long)) {
    // A kernel older than 5.1 has no futex_time64: there the sleep goes to
    // SYS_futex in its 32-bit layout, its seconds stopping at 68 years (the
    // caller's loop sleeps again for the rest).
    static std::atomic<bool> noTime64{false};
    if (!noTime64.load(std::memory_order_relaxed)) {
      const __kernel_timespec timeout{seconds, nanoseconds};
      const long result = syscall(SYS_futex_time64, futexWordOf(word), FUTEX_WAIT_PRIVATE, seen,
                                  &timeout, nullptr, 0);
      if (result == 0 || errno != ENOSYS) return checkFutexWait(result);
      noTime64.store(true, std::memory_order_relaxed);
    }
    constexpr std::time_t kLongest32 = 0x7fffffff;
    const struct {
      std::int32_t seconds;
      std::int32_t nanoseconds;
    } timeout32{static_cast<std::int32_t>(seconds < kLongest32 ? seconds : kLongest32),
                static_cast<std::int32_t>(nanoseconds)};
    return checkFutexWait(
        syscall(SYS_futex, futexWordOf(word), FUTEX_WAIT_PRIVATE, seen, &timeout32, nullptr, 0));
  }
#endif
  const timespec timeout{seconds, nanoseconds};
  checkFutexWait(
      syscall(SYS_futex, futexWordOf(word), FUTEX_WAIT_PRIVATE, seen, &timeout, nullptr, 0));
}

inline void futexWake(std::atomic<std::uint32_t>& word, int waiters) noexcept {
  syscall(SYS_futex, futexWordOf(word), FUTEX_WAKE_PRIVATE, waiters, nullptr, nullptr, 0);
}

}  // namespace lockstack::internal
