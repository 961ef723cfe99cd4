// What the lock and wait tests need from the platform, one file per
// platform: pinning a thread to one CPU or a few, a storm of harmless signals that
// makes sleeping waiters return early, and the CPU time a thread has used.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace lockstack::testing {

// Pins the calling thread to the `cpus` lowest-numbered CPUs that the
// process may run on. Returns an empty string on success, else why it could
// not (fewer CPUs allowed than that, or no affinity call).
std::string pinCallingThreadToCpus(unsigned cpus);

inline std::string pinCallingThreadToOneCpu() { return pinCallingThreadToCpus(1); }

// The CPU time, user and system, that the calling thread has used so far.
std::chrono::nanoseconds callingThreadCpuTime();

// While it exists, sends a signal with a do-nothing handler, installed
// without SA_RESTART, to every one of `targets` again and again, so that
// their blocking calls return early with EINTR. The previous handler comes
// back on destruction.
class SignalStorm {
 public:
  // Empty where the storm can be raised, else why not.
  static std::string unavailableBecause();

  explicit SignalStorm(std::vector<std::thread>& targets);
  ~SignalStorm();
  SignalStorm(const SignalStorm&) = delete;
  SignalStorm& operator=(const SignalStorm&) = delete;

  // Signals that reached their handler so far.
  unsigned long long handled() const;

 private:
  struct Raging;
  std::unique_ptr<Raging> raging_;
};

}  // namespace lockstack::testing
