// The event count on POSIX systems other than Linux: std::condition_variable
// on the lock's own std::mutex, which its wait releases and sleeps on in one
// step.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "lockstack/event_count.hpp"
#include "lockstack/lock.hpp"

namespace lockstack {

void EventCount::wait(Lock& lock, Clock::time_point deadline) noexcept {
  // The lock is held on entry and again on return: the unique_lock only lends
  // it to the condition variable.
  std::unique_lock<std::mutex> held(lock.mutex_, std::adopt_lock);
  if (deadline == Clock::time_point::max()) {
    condition_.wait(held);
  } else {
    static_cast<void>(condition_.wait_until(held, deadline));
  }
  held.release();
}

void EventCount::notify(std::uint32_t waiters) noexcept {
  for (std::uint32_t i = 0; i < waiters; ++i) condition_.notify_one();
}

}  // namespace lockstack
