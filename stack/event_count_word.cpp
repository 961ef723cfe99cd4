// The wait of the event counts that sleep on their word (event_count_word.hpp).
#include "event_count_word.hpp"

#include <cstdint>

#include "lockstack/event_count.hpp"
#include "lockstack/lock.hpp"

namespace lockstack {

void EventCount::wait(Lock& lock, Clock::time_point deadline) noexcept {
  const std::uint32_t seen = generation_.load(std::memory_order_relaxed);
  lock.unlock();
  internal::sleepWhileWordIs(generation_, seen, deadline);
  lock.lock();
}

}  // namespace lockstack
