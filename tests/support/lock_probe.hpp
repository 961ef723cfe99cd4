// LockProbe: reads and sets the futex word of a Lock (Linux), for the tests
// of its uncontended path, which no operation shows. Lock names it a friend;
// StackProbe reaches a Stack's lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "lockstack/lock.hpp"

namespace lockstack {

class LockProbe {
 public:
  static constexpr std::uint32_t kFree = Lock::kFree;
  static constexpr std::uint32_t kHeld = Lock::kHeld;
  static constexpr std::uint32_t kHeldWithWaiters = Lock::kHeldWithWaiters;

  static std::uint32_t word(const Lock& lock) {
    return lock.state_.load(std::memory_order_relaxed);
  }

  // As a waiter does before it sleeps, so that the holder's unlock() takes
  // the slow path.
  static void markWaiters(Lock& lock) {
    lock.state_.store(kHeldWithWaiters, std::memory_order_relaxed);
  }

  // As the holder's unlock() does, without its wake.
  static void markFree(Lock& lock) { lock.state_.store(kFree, std::memory_order_relaxed); }
};

}  // namespace lockstack
