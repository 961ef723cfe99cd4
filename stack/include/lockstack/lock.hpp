// Lock: the binary lock that each Stack owns, and LockGuard, which holds it
// for one scope.
//
// What it promises:
// - One holder at a time; a thread that finds it held sleeps in the kernel
//   until it is released, without a time limit and without spinning first
//   (a library built with LOCKSTACK_LOCK_SPIN=ON, on Linux, first gives up
//   its CPU up to 40 times; docs/bench-tried.md says why that is not the
//   default).
// - A release wakes a sleeping waiter whenever there is one: no waiter is
//   ever left asleep on a free lock.
// - Construction never fails and never allocates; a Lock is ready as soon as
//   it exists, and it holds no resource that its destructor must give back.
//
// What it does not promise:
// - It is not re-entrant: taking it twice from one thread deadlocks, so no
//   Stack operation calls another while holding it.
// - No FIFO order: a thread that releases it may take it again at once,
//   ahead of threads that have waited longer (as the platform's own mutex).
// - No priority inheritance: a low-priority holder is not hurried along by a
//   high-priority waiter.
// - Process-private: it must not live in memory shared between processes.
//
// Only the thread that holds it may release it. Both types are annotated, so
// that Clang's -Wthread-safety checks every field declared
// LOCKSTACK_GUARDED_BY a Lock.
//
// The build picks one implementation per platform: on Linux a futex word of
// 4 bytes whose uncontended lock and unlock are one atomic instruction each,
// inline; on Windows an SRW lock taken exclusively; elsewhere, and on Linux
// built with LOCKSTACK_PORTABLE=ON, std::mutex. lockstack/config.hpp, which
// the build writes, says which.
#pragma once

#include "lockstack/config.hpp"
#include "lockstack/export.hpp"
#include "lockstack/thread_annotations.hpp"

#if LOCKSTACK_FUTEX
#include <atomic>
#include <cstdint>
#elif !defined(_WIN32)
#include <mutex>
#endif

namespace lockstack {

class LOCKSTACK_CAPABILITY("mutex") Lock {
 public:
  Lock() = default;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  // Returns holding the lock; sleeps while another thread holds it. (Inline
  // for the futex word, out of line elsewhere: exported for the inline
  // Stack code.)
  LOCKSTACK_API void lock() LOCKSTACK_ACQUIRE();
  // Releases the lock, which the calling thread holds, and wakes one waiter
  // if any is asleep.
  LOCKSTACK_API void unlock() LOCKSTACK_RELEASE();

 private:
  friend class LockProbe;  // tests: reads the futex word
  // Sleeps on the platform's own lock word where it needs it (the SRW lock).
  friend class EventCount;

#if LOCKSTACK_FUTEX
  // The protocol of Ulrich Drepper's "Futexes Are Tricky" (his third mutex):
  // the word says whether anyone may be asleep on it, so that an uncontended
  // release needs no system call.
  enum : std::uint32_t { kFree = 0, kHeld = 1, kHeldWithWaiters = 2 };

  // Out of line, so that the inline lock() stays one compare-exchange.
  LOCKSTACK_API void waitUntilAcquired();
  LOCKSTACK_API void wakeOneWaiter();

  std::atomic<std::uint32_t> state_{kFree};
#elif defined(_WIN32)
  // An SRWLOCK, which is one pointer-sized word that starts zeroed
  // (SRWLOCK_INIT); kept as a bare word so that this header needs no
  // <windows.h>.
  void* srwLock_ = nullptr;
#else
  std::mutex mutex_;
#endif
};

#if LOCKSTACK_FUTEX
inline void Lock::lock() {
  std::uint32_t seen = kFree;
  if (!state_.compare_exchange_strong(seen, kHeld, std::memory_order_acquire,
                                      std::memory_order_relaxed)) {
    waitUntilAcquired();
  }
}

inline void Lock::unlock() {
  if (state_.exchange(kFree, std::memory_order_release) == kHeldWithWaiters) wakeOneWaiter();
}
#endif

class LOCKSTACK_SCOPED_CAPABILITY LockGuard {
 public:
  explicit LockGuard(Lock& lock) LOCKSTACK_ACQUIRE(lock) : lock_(lock) { lock_.lock(); }
  ~LockGuard() LOCKSTACK_RELEASE() { lock_.unlock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  Lock& lock_;
};

}  // namespace lockstack
