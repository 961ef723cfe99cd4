// Watchdog: turns a hang of a threads test into a failure with a message.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace lockstack::testing {

// Ends the process with a message when the work of a test (lock
// acquisitions, items handed over) stops advancing: a hang is a failure to
// read, not a test runner's timeout.
class Watchdog {
 public:
  Watchdog(std::string test, const std::atomic<std::uint64_t>& done, std::uint64_t expected)
      : test_(std::move(test)), done_(done), expected_(expected), thread_([this] { watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      stopped_ = true;
    }
    woken_.notify_one();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  // Slow runs (valgrind, Wine, sanitizers) still advance every few
  // milliseconds; a lost wake-up stops them for good.
  static constexpr auto kStall = std::chrono::seconds(20);

  void watch() {
    std::unique_lock<std::mutex> guard(mutex_);
    std::uint64_t seen = done_.load();
    while (!woken_.wait_for(guard, kStall, [this] { return stopped_; })) {
      const std::uint64_t now = done_.load();
      if (now == seen) hang(now);
      seen = now;
    }
  }

  [[noreturn]] void hang(std::uint64_t done) const {
    std::fprintf(stderr,
                 "\n%s: HANG: no progress for %lld s, %llu of %llu done; threads are asleep "
                 "that nobody wakes (a lost wake-up)\n",
                 test_.c_str(), static_cast<long long>(kStall.count()),
                 static_cast<unsigned long long>(done), static_cast<unsigned long long>(expected_));
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
  }

  const std::string test_;
  const std::atomic<std::uint64_t>& done_;
  const std::uint64_t expected_;
  std::mutex mutex_;
  std::condition_variable woken_;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace lockstack::testing
