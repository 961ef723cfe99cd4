// The contended half of the futex lock (Linux); the uncontended half is
// inline in lock.hpp.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "lockstack/lock.hpp"

namespace lockstack {
namespace {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the futex word must be a bare 32-bit word");

std::uint32_t* wordOf(std::atomic<std::uint32_t>& state) {
  return reinterpret_cast<std::uint32_t*>(&state);  // NOLINT: the kernel sees the bare word
}

// Sleeps while the word still holds `expected`. It may return early, on a
// signal (EINTR), on a wake meant for someone else, or at once when the word
// has already changed (EAGAIN): the caller looks at the word again each time.
void sleepWhileWordIs(std::atomic<std::uint32_t>& state, std::uint32_t expected) {
  syscall(SYS_futex, wordOf(state), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void wakeOneSleeper(std::atomic<std::uint32_t>& state) {
  syscall(SYS_futex, wordOf(state), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace

// Marks the lock as wanted by a sleeper before sleeping, so that the holder's
// unlock() sees kHeldWithWaiters and wakes one. A thread that finds the lock
// free here takes it in the same exchange, and holds it marked as contended:
// its unlock then makes one wake that may find nobody, which costs a system
// call and never loses a waiter.
void Lock::waitUntilAcquired() {
  while (state_.exchange(kHeldWithWaiters, std::memory_order_acquire) != kFree) {
    sleepWhileWordIs(state_, kHeldWithWaiters);
  }
}

void Lock::wakeOneWaiter() { wakeOneSleeper(state_); }

}  // namespace lockstack
