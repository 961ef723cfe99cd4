// The event count on Windows: a condition variable slept on with the
// stack's SRW lock, held exclusively. SleepConditionVariableSRW releases the
// lock and sleeps in one step, so no wake-up falls between the two.
#include <windows.h>

#include <chrono>
#include <cstdint>

#include "lockstack/event_count.hpp"
#include "lockstack/lock.hpp"

namespace lockstack {
namespace {

static_assert(sizeof(CONDITION_VARIABLE) == sizeof(void*),
              "a CONDITION_VARIABLE is one pointer-sized word");

PCONDITION_VARIABLE conditionVariableAt(void*& word) {
  return reinterpret_cast<PCONDITION_VARIABLE>(&word);  // NOLINT: the word is the variable
}

// The whole milliseconds left until `deadline`, rounded up so that a wait
// never ends before it; INFINITE for no limit.
DWORD millisecondsUntil(EventCount::Clock::time_point deadline) {
  if (deadline == EventCount::Clock::time_point::max()) return INFINITE;
  const auto left = deadline - EventCount::Clock::now();
  if (left <= left.zero()) return 0;
  const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  // INFINITE is 0xFFFFFFFF: a longer wait is made of several.
  return milliseconds >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(milliseconds);
}

}  // namespace

void EventCount::wait(Lock& lock, Clock::time_point deadline) noexcept {
  // A timeout (ERROR_TIMEOUT) and a wake-up look alike to the caller, which
  // checks its condition and the clock either way.
  SleepConditionVariableSRW(conditionVariableAt(conditionVariable_),
                            reinterpret_cast<PSRWLOCK>(&lock.srwLock_),  // NOLINT: the SRWLOCK
                            millisecondsUntil(deadline), 0);
}

void EventCount::notify(std::uint32_t waiters) noexcept {
  for (std::uint32_t i = 0; i < waiters; ++i)
    WakeConditionVariable(conditionVariableAt(conditionVariable_));
}

}  // namespace lockstack
