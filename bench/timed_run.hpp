// What the workloads of threads sharing one stack have in common: a peer
// named as a type, a run that starts when its first thread sets off, and
// the CPU time each thread used.
#pragma once

#include <atomic>
#include <chrono>
#include <ctime>

namespace lockstack::bench {

template <class P>
struct PeerTag {
  using type = P;
};

using Clock = std::chrono::steady_clock;

// The moment the first thread of a run set off: the first caller stores
// the time in `start` (0 until then), and every caller gets that time back.
// Every thread then stops at one deadline after it, so that a thread the
// scheduler holds back loses the operations it could have done.
inline Clock::time_point startOfRun(std::atomic<Clock::rep>& start) {
  Clock::rep first = 0;
  if (start.compare_exchange_strong(first, Clock::now().time_since_epoch().count())) {
    first = start.load();
  }
  return Clock::time_point(Clock::duration(first));
}

// The CPU time, user and system, that the calling thread has used so far.
inline double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace lockstack::bench
