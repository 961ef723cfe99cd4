// std::vector behind absl::Mutex, for the benchmarks built with Abseil.
#pragma once

#include <absl/synchronization/mutex.h>

#include <cstdint>
#include <memory>

#include "bench/peers.hpp"

namespace lockstack::bench {

template <class Alloc = std::allocator<std::uint32_t>>
using AbslVector = MutexVector<Alloc, absl::Mutex, absl::MutexLock>;

// Debian builds Abseil without NDEBUG, so that every lock would also feed
// the deadlock detector's graph; the benchmark measures the mutex, not that.
inline void quietAbslDeadlockDetection() {
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
}

}  // namespace lockstack::bench
