// What the futex event count (Linux) and the parking lot (the other POSIX
// systems) share: a waiter reads the word while it holds the lock and sleeps
// only while the word still holds that value, each on its own kind of sleep.
#pragma once

#include <atomic>
#include <cstdint>

#include "lockstack/event_count.hpp"

namespace lockstack::internal {

// Sleeps while `word` holds `seen`, at most until `deadline`
// (Clock::time_point::max(): no limit). Returns at once when it has changed,
// and may return early (a signal, a wake-up meant for another word, or none
// at all): the caller checks its condition and the clock each time.
void sleepWhileWordIs(std::atomic<std::uint32_t>& word, std::uint32_t seen,
                      EventCount::Clock::time_point deadline);

}  // namespace lockstack::internal
