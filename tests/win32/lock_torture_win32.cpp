// Windows: pinning through the thread affinity mask; no signal storm, since
// Windows has no asynchronous signals that interrupt a wait.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/lock_torture.hpp"

namespace lockstack::testing {

// Gives the lock torture tests their Windows thread services: pinning the calling thread to some
// of the process's allowed CPUs, and reading the CPU time it has used. Pinning reports an error as
// text and success as an empty string. The signal storm is a stub that ignores its threads and
// counts nothing.
std::string pinCallingThreadToCpus(unsigned cpus) {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) {
    return "GetProcessAffinityMask failed, error " + std::to_string(GetLastError());
  }
  DWORD_PTR chosen = 0;
  unsigned taken = 0;
  for (DWORD_PTR left = process; left != 0 && taken < cpus; ++taken) {
    // A value ANDed with its two's complement negation keeps its lowest set bit. With mask 1100
    // and two CPUs wanted, the passes take 0100, then 1000.
    const DWORD_PTR lowest = left & (~left + 1);
    chosen |= lowest;
    left &= ~lowest;
  }
  if (taken < cpus) return "only " + std::to_string(taken) + " CPUs allowed";
  if (SetThreadAffinityMask(GetCurrentThread(), chosen) == 0) {
    return "SetThreadAffinityMask failed, error " + std::to_string(GetLastError());
  }
  return {};
}

// Kernel and user time, in units of 100 ns.
std::chrono::nanoseconds callingThreadCpuTime() {
  FILETIME created{};
  FILETIME exited{};
  FILETIME kernel{};
  FILETIME user{};
  GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
  const auto ticks = [](const FILETIME& time) {
    // Widening before the shift keeps the high half: high 1 and low 5 give 4294967301.
    return std::uint64_t{time.dwHighDateTime} << 32U | time.dwLowDateTime;
  };
  return std::chrono::nanoseconds(100 * (ticks(kernel) + ticks(user)));
}

struct SignalStorm::Raging {};

std::string SignalStorm::unavailableBecause() {
  return "Windows has no asynchronous signals that interrupt a wait";
}

SignalStorm::SignalStorm(std::vector<std::thread>&) {}
SignalStorm::~SignalStorm() = default;
unsigned long long SignalStorm::handled() const { return 0; }

}  // namespace lockstack::testing
