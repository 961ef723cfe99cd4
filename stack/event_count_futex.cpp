// The event count on Linux: a futex word that notify() advances. A waiter
// reads the word while it holds the lock, and the kernel puts it to sleep
// only if the word still holds that value, so a notify() that runs between
// the waiter's unlock and its sleep turns the sleep into an immediate
// return (EAGAIN) instead of a lost wake-up.
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <ctime>
#include <limits>

#include "event_count_word.hpp"
#include "futex.hpp"
#include "lockstack/event_count.hpp"

namespace lockstack {
namespace {

// The time left until `deadline`, as FUTEX_WAIT's relative timeout, which the
// kernel measures on CLOCK_MONOTONIC; never negative. Where time_t has 32
// bits (i386) the seconds stop at its largest, 68 years: the sleep then ends
// early, and the caller's loop sleeps again for the rest.
timespec timeLeftUntil(EventCount::Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - EventCount::Clock::now());
  if (left.count() <= 0) return timespec{0, 0};
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
  constexpr std::time_t kLongestSleep = std::numeric_limits<std::time_t>::max();
  if (seconds > std::chrono::seconds(kLongestSleep)) return timespec{kLongestSleep, 0};
  return timespec{static_cast<std::time_t>(seconds.count()),
                  static_cast<long>((left - seconds).count())};
}

}  // namespace

// The kernel returns early on a signal (EINTR) and at once when the word has
// changed (EAGAIN).
void internal::sleepWhileWordIs(std::atomic<std::uint32_t>& word, std::uint32_t seen,
                                EventCount::Clock::time_point deadline) {
  if (deadline == EventCount::Clock::time_point::max()) {
    futexWait(word, seen);
    return;
  }
  const timespec left = timeLeftUntil(deadline);
  futexWaitFor(word, seen, left.tv_sec, left.tv_nsec);
}

// Advanced after the lock hold that saw the waiters, so after each of them
// read the word under the lock: each one either sees the new value when the
// kernel compares, or is already queued for the wake.
void EventCount::notify(std::uint32_t waiters) noexcept {
  generation_.fetch_add(1, std::memory_order_relaxed);
  const int woken =
      waiters > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(waiters);
  internal::futexWake(generation_, woken);
}

}  // namespace lockstack
