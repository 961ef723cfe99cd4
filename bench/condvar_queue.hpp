// What a C++ user writes by hand for consumers that wait: a vector behind a
// std::mutex, a std::condition_variable notified once the mutex is let go
// (so that the woken thread does not find it still held), and a flag for
// the end, set under the mutex and followed by notify_all.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace lockstack::bench {

class CondvarQueue {
 public:
  explicit CondvarQueue(std::uint32_t capacity = 0) { items_.reserve(capacity); }

  void push(std::uint32_t item) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      items_.push_back(item);
    }
    arrived_.notify_one();
  }

  // The last item pushed, once there is one; std::nullopt once closed and
  // empty.
  std::optional<std::uint32_t> waitPop() {
    std::unique_lock<std::mutex> guard(mutex_);
    arrived_.wait(guard, [this] { return !items_.empty() || closed_; });
    if (items_.empty()) return std::nullopt;
    const std::uint32_t item = items_.back();
    items_.pop_back();
    return item;
  }

  void close() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      closed_ = true;
    }
    arrived_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::uint32_t> items_;
  bool closed_ = false;
};

}  // namespace lockstack::bench
