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
// - On the futex word, a sleep that the kernel refuses for good (EFAULT,
//   EINVAL, ENOSYS) ends the process with one line naming the error, as
//   waitPop()'s does, rather than spin; a signal or a changed word only
//   sends the waiter round again.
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
//
// ThreadSanitizer: on the futex lock, a translation unit built with
// -fsanitize=thread tells ThreadSanitizer of every lock() and unlock() it
// makes, through the sanitizer's acquire and release annotations, so that a
// program built with it against a library built without it (as a
// distribution's is) sees the stack's fields guarded even when the lock was
// taken in the library's slow path; and the library's own holds tell it of
// themselves, when the program has it, through weak references to the same
// annotations. Built without ThreadSanitizer the program's annotations are
// not compiled at all, and none is, program's or library's, in a library
// built with it (lockstack/config.hpp says so), which ThreadSanitizer sees
// into: there they would also hide a fault in the lock's own memory orders.
// (The std::mutex path needs none: ThreadSanitizer intercepts pthread's
// mutex wherever it is called from.)
#pragma once

// Below C++17, lockstack's #error and nothing after it.
#include "lockstack/export.hpp"
#if LOCKSTACK_CPLUSPLUS >= 201703L

#include "lockstack/config.hpp"
#include "lockstack/thread_annotations.hpp"

#if LOCKSTACK_FUTEX
#include <atomic>
#include <cstdint>
#elif !defined(_WIN32)
#include <mutex>
#endif

#if defined(__SANITIZE_THREAD__)
#define LOCKSTACK_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LOCKSTACK_TSAN 1
#endif
#endif

#if defined(LOCKSTACK_TSAN) && LOCKSTACK_FUTEX && !LOCKSTACK_SEEN_BY_TSAN
#if __has_include(<sanitizer/tsan_interface.h>)
#include <sanitizer/tsan_interface.h>
#else
// The sanitizer's public annotations, as its interface header declares
// them, for a compiler that does not ship the header.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
void __tsan_acquire(void* addr);
void __tsan_release(void* addr);
}
// NOLINTEND(bugprone-reserved-identifier)
#endif
#define LOCKSTACK_TSAN_SYNC(call) call
#elif LOCKSTACK_FUTEX && !LOCKSTACK_SEEN_BY_TSAN && defined(LOCKSTACK_BUILDING) && defined(__GNUC__)
// The library's own sources, built without ThreadSanitizer: their holds of
// the lock (a waitPop() that sleeps, popAll(), setCapacity(), close()) re-size
// the storage through the C heap, which ThreadSanitizer sees wherever it is
// called from, so in a program built with it they too must be holds it
// knows of. Weak references find the sanitizer's annotations in such a
// program, the executable's or its runtime's, for the static and the shared
// library alike, and are null in every other: there each hold pays one
// compare of a constant address, in the library's out-of-line holds only.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
__attribute__((weak)) void __tsan_acquire(void* addr);
__attribute__((weak)) void __tsan_release(void* addr);
}
// NOLINTEND(bugprone-reserved-identifier)
#define LOCKSTACK_TSAN_SYNC(call) (&__tsan_acquire != nullptr ? (call) : static_cast<void>(0))
#else
#define LOCKSTACK_TSAN_SYNC(call) static_cast<void>(0)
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

  // Around a call into the library that takes and lets go of the lock there,
  // out of ThreadSanitizer's sight when the library was built without it:
  // what the caller did before is handed to the lock's later holders, and
  // what they did is handed to the caller after. Nothing without it.
  void beforeHoldOutOfSight() noexcept { LOCKSTACK_TSAN_SYNC(__tsan_release(this)); }
  void afterHoldOutOfSight() noexcept { LOCKSTACK_TSAN_SYNC(__tsan_acquire(this)); }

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
// The holders are ordered for ThreadSanitizer by a plain acquire after the
// lock is had and a release before it goes, not by its mutex annotations:
// there a mutex's unlock puts the holder's history in place of what the
// lock's word had been given before, and the calls into the library give
// theirs ahead of their hold, while another thread may still hold the lock
// (beforeHoldOutOfSight()), which that unlock would throw away. Acquire and
// release only ever add to it.
inline void Lock::lock() {
  std::uint32_t seen = kFree;
  if (!state_.compare_exchange_strong(seen, kHeld, std::memory_order_acquire,
                                      std::memory_order_relaxed)) {
    waitUntilAcquired();
  }
  LOCKSTACK_TSAN_SYNC(__tsan_acquire(this));
}

inline void Lock::unlock() {
  LOCKSTACK_TSAN_SYNC(__tsan_release(this));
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

#endif  // LOCKSTACK_CPLUSPLUS >= 201703L
