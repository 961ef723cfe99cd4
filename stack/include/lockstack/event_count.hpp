// EventCount: where a Stack's waitPop() sleeps until a push, beside the
// stack's Lock, which it releases for the sleep and takes again after.
//
// It knows nothing of items: the caller keeps, under the lock, the number
// of threads in wait() and the condition they wait for, checks the condition
// before each wait() and again after it, and calls notify() only when that
// number was not 0, so that a push with nobody waiting costs no system call.
// wait() may return early (a signal, a wake-up meant for another thread, or
// none at all); the caller's loop is what makes it a wait for the condition.
//
// The build picks one implementation per platform, as it does for the
// lock: on Windows a CONDITION_VARIABLE slept on with the SRW lock;
// everywhere else a word that notify() advances (the event count of Ulrich
// Drepper's "Futexes Are Tricky", a condition variable without its own
// mutex), slept on as a futex on Linux and, beside std::mutex, in the
// library's parking lot: a fixed table of buckets, each a std::mutex and a
// queue of the threads asleep on its words, one chosen by the word's
// address, so that the word stays 4 bytes on every system. That table is
// one per copy of the library (stack.hpp says what that costs). Like the lock, it never allocates
// and holds no resource its destructor must give back.
#pragma once

// Below C++17, lockstack's #error and nothing after it.
#include "lockstack/export.hpp"
#if LOCKSTACK_CPLUSPLUS >= 201703L

#include <chrono>
#include <cstdint>

#include "lockstack/lock.hpp"
#include "lockstack/thread_annotations.hpp"

#if !defined(_WIN32)
#include <atomic>
#endif

namespace lockstack {

class EventCount {
 public:
  using Clock = std::chrono::steady_clock;

  EventCount() = default;
  EventCount(const EventCount&) = delete;
  EventCount& operator=(const EventCount&) = delete;

  // With `lock` held: releases it, sleeps until a notify() that comes after
  // this call took the lock, until `deadline` (Clock::time_point::max():
  // no limit) or spuriously, and takes `lock` again before it returns.
  void wait(Lock& lock, Clock::time_point deadline) noexcept LOCKSTACK_REQUIRES(lock);

  // Lets up to `waiters` threads in wait() go. Called after a release of
  // the lock whose hold made their condition true (and saw them waiting),
  // without holding it, so that they do not wake to find it held.
  void notify(std::uint32_t waiters) noexcept;

 private:
#if defined(_WIN32)
  // A CONDITION_VARIABLE: one pointer-sized word that starts zeroed
  // (CONDITION_VARIABLE_INIT), kept bare so that this header needs no
  // <windows.h>.
  void* conditionVariable_ = nullptr;
#else
  // How many notify() calls there have been, modulo 2^32: a waiter reads it
  // under the lock and sleeps only while it is unchanged, so a notify()
  // between its unlock and its sleep is never lost. (Only 2^32 of them in
  // that gap could fool it.)
  std::atomic<std::uint32_t> generation_{0};
#endif
};

}  // namespace lockstack

#endif  // LOCKSTACK_CPLUSPLUS >= 201703L
