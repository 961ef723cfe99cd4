// POSIX systems without Linux's affinity call or its thread signals in this
// form: the tests that need them are skipped.
#include <time.h>

#include <chrono>
#include <thread>
#include <vector>

#include "tests/support/lock_torture.hpp"

namespace lockstack::testing {

std::string pinCallingThreadToCpus(unsigned) { return "no thread affinity call on this system"; }

std::chrono::nanoseconds callingThreadCpuTime() {
  timespec used{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
  return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

struct SignalStorm::Raging {};

std::string SignalStorm::unavailableBecause() { return "no signal storm on this system"; }

SignalStorm::SignalStorm(std::vector<std::thread>&) {}
SignalStorm::~SignalStorm() = default;
unsigned long long SignalStorm::handled() const { return 0; }

}  // namespace lockstack::testing
