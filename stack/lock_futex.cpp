// The contended half of the futex lock (Linux); the uncontended half is
// inline in lock.hpp.
#include <sched.h>

#include <atomic>
#include <cstdint>

#include "futex.hpp"
#include "lockstack/lock.hpp"

namespace lockstack {
namespace {

// How many times a thread that finds the lock held gives up its CPU, looking
// at the word after each, before it goes to sleep on it: 0, today's default,
// sleeps at once; LOCKSTACK_LOCK_SPIN (stack/CMakeLists.txt) builds the
// variant that yields up to 40 times first.
#if !defined(LOCKSTACK_LOCK_YIELD_ROUNDS)
#define LOCKSTACK_LOCK_YIELD_ROUNDS 0
#endif
constexpr unsigned kYieldRoundsBeforeSleeping = LOCKSTACK_LOCK_YIELD_ROUNDS;

}  // namespace

// First the yield rounds, where the build asks for them: the approach of
// WebKit's lock (WTF::Lock), which yields its CPU up to 40 times while the
// lock is held and nobody sleeps on it, since the holder of a short critical
// section is likely done by the time the scheduler comes back; once a thread
// sleeps, a newcomer sleeps too rather than overtake it. A round takes the
// lock only as the uncontended lock() does, 0 to 1. That keeps Drepper's
// protocol: a sleeper that the round overtakes was woken by the release that
// freed the word, and marks it again in the exchange below before it sleeps.
//
// Then the sleep: marks the lock as wanted by a sleeper before sleeping, so
// that the holder's unlock() sees kHeldWithWaiters and wakes one. A thread
// that finds the lock free here takes it in the same exchange, and holds it
// marked as contended: its unlock then makes one wake that may find nobody,
// which costs a system call and never loses a waiter.
void Lock::waitUntilAcquired() {
  for (unsigned round = 0; round < kYieldRoundsBeforeSleeping; ++round) {
    std::uint32_t seen = state_.load(std::memory_order_relaxed);
    if (seen == kHeldWithWaiters) break;
    if (seen == kFree && state_.compare_exchange_strong(seen, kHeld, std::memory_order_acquire,
                                                        std::memory_order_relaxed)) {
      return;
    }
    sched_yield();
  }
  while (state_.exchange(kHeldWithWaiters, std::memory_order_acquire) != kFree) {
    // It may return early, on a signal, on a wake meant for someone else,
    // or at once when the word has already changed: the loop looks again.
    internal::futexWait(state_, kHeldWithWaiters);
  }
}

void Lock::wakeOneWaiter() { internal::futexWake(state_, 1); }

}  // namespace lockstack
