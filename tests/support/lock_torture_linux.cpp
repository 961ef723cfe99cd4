#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/lock_torture.hpp"

namespace lockstack::testing {
namespace {

std::atomic<unsigned long long> signalsHandled{0};

void countSignal(int) { signalsHandled.fetch_add(1, std::memory_order_relaxed); }

// SIGURG: ignored by default, so a stray one after the test is harmless.
constexpr int kStormSignal = SIGURG;
constexpr auto kStormGap = std::chrono::microseconds(50);

}  // namespace

std::string pinCallingThreadToCpus(unsigned cpus) {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) {
    return "sched_getaffinity failed, errno " + std::to_string(errno);
  }
  cpu_set_t chosen;
  CPU_ZERO(&chosen);
  unsigned taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < cpus; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    CPU_SET(cpu, &chosen);
    ++taken;
  }
  if (taken < cpus) return "only " + std::to_string(taken) + " CPUs allowed";
  if (sched_setaffinity(0, sizeof(chosen), &chosen) != 0) {
    return "sched_setaffinity failed, errno " + std::to_string(errno);
  }
  return {};
}

std::chrono::nanoseconds callingThreadCpuTime() {
  timespec used{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
  return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

struct SignalStorm::Raging {
  struct sigaction previous {};
  std::atomic<bool> calm{false};
  std::thread sender;
};

std::string SignalStorm::unavailableBecause() { return {}; }

SignalStorm::SignalStorm(std::vector<std::thread>& targets) : raging_(std::make_unique<Raging>()) {
  struct sigaction action {};
  action.sa_handler = countSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: an interrupted futex wait returns EINTR
  sigaction(kStormSignal, &action, &raging_->previous);
  std::vector<pthread_t> handles;
  handles.reserve(targets.size());
  for (std::thread& target : targets) handles.push_back(target.native_handle());
  raging_->sender = std::thread([this, handles] {
    while (!raging_->calm.load()) {
      for (const pthread_t handle : handles) pthread_kill(handle, kStormSignal);
      std::this_thread::sleep_for(kStormGap);
    }
  });
}

// The targets must still exist while the storm rages: the test joins them
// only after the storm has ended.
SignalStorm::~SignalStorm() {
  raging_->calm.store(true);
  raging_->sender.join();
  sigaction(kStormSignal, &raging_->previous, nullptr);
}

unsigned long long SignalStorm::handled() const { return signalsHandled.load(); }

}  // namespace lockstack::testing
