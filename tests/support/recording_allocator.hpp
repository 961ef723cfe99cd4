// RecordingAllocator: a lockstack::Allocator over the C heap that remembers
// every block it handed out and every call made to it, and refuses the
// requests a test picks. Tests read from it how many slots a stack holds and
// in which order blocks came and went; allocation failures are produced
// here instead of by exhausting memory.
//
// The allocator seam carries no context, so at most one RecordingAllocator
// may be installed at a time. Install it while no Stack exists and uninstall
// it only once every block went back. All members may be called from any
// thread.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "lockstack/allocator.hpp"

namespace lockstack::testing {

class RecordingAllocator {
 public:
  struct Event {
    enum class Kind { kResize, kRelease };
    Kind kind;
    const void* block;   // the block passed in (nullptr: a new block was asked for)
    const void* result;  // resize only: what was returned (nullptr: refused)
    std::size_t bytes;   // resize only: the size asked for
  };

  RecordingAllocator() = default;
  RecordingAllocator(const RecordingAllocator&) = delete;
  RecordingAllocator& operator=(const RecordingAllocator&) = delete;
  ~RecordingAllocator() { uninstall(); }

  void install() {
    installed_ = this;
    setAllocator(&kSeam);
  }

  void uninstall() {
    if (installed_ != this) return;
    setAllocator(nullptr);
    installed_ = nullptr;
  }

  // Refuses the `nth` resize request from now on (1: the next one).
  void failRequest(std::size_t nth) {
    std::lock_guard<std::mutex> guard(mutex_);
    failingRequests_.insert(resizeCalls_ + nth);
  }
  void failNext() { failRequest(1); }

  // Refuses every request for more than `bytes` until failNone().
  void failAbove(std::size_t bytes) {
    std::lock_guard<std::mutex> guard(mutex_);
    failAbove_ = bytes;
    failBeyondLimit_ = true;
  }
  void failAll() { failAbove(0); }

  void failNone() {
    std::lock_guard<std::mutex> guard(mutex_);
    failingRequests_.clear();
    failBeyondLimit_ = false;
  }

  std::size_t liveBlocks() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return live_.size();
  }

  std::size_t liveBytes() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::size_t total = 0;
    for (const auto& block : live_) total += block.second;
    return total;
  }

  // Every call so far, oldest first; a test keeps the size before an
  // operation and looks at what came after it.
  std::vector<Event> events() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return events_;
  }

  std::size_t calls() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return events_.size();
  }

  // Blocks passed in that this allocator never handed out or already took
  // back (a double release, a block from some other allocator), and
  // releases of nullptr.
  std::size_t strayBlocks() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return strayBlocks_;
  }

 private:
  static void* resizeInstalled(void* block, std::size_t bytes) {
    return installed_->resize(block, bytes);
  }
  static void releaseInstalled(void* block) { installed_->release(block); }

  void* resize(void* block, std::size_t bytes) {
    std::lock_guard<std::mutex> guard(mutex_);
    ++resizeCalls_;
    // A stray block is refused rather than handed to the heap, so the test
    // reports it instead of the heap crashing.
    const bool stray = isStray(block);
    void* result = stray || refuses(bytes) ? nullptr : std::realloc(block, bytes);
    if (result != nullptr) {
      live_.erase(block);
      live_[result] = bytes;
    }
    events_.push_back({Event::Kind::kResize, block, result, bytes});
    return result;
  }

  void release(void* block) {
    std::lock_guard<std::mutex> guard(mutex_);
    events_.push_back({Event::Kind::kRelease, block, nullptr, 0});
    if (block == nullptr) {
      ++strayBlocks_;
      return;
    }
    if (isStray(block)) return;
    live_.erase(block);
    std::free(block);
  }

  // Called with mutex_ held, once resizeCalls_ counts the request at hand.
  bool refuses(std::size_t bytes) const {
    // A 0-byte realloc means different things on different C libraries.
    if (bytes == 0) return true;
    if (failBeyondLimit_ && bytes > failAbove_) return true;
    return failingRequests_.count(resizeCalls_) != 0;
  }

  // Called with mutex_ held; counts what it finds.
  bool isStray(const void* block) {
    const bool stray = block != nullptr && live_.count(block) == 0;
    if (stray) ++strayBlocks_;
    return stray;
  }

  static constexpr Allocator kSeam{resizeInstalled, releaseInstalled};
  inline static RecordingAllocator* installed_ = nullptr;

  mutable std::mutex mutex_;
  std::map<const void*, std::size_t> live_;
  std::vector<Event> events_;
  std::size_t resizeCalls_ = 0;
  std::set<std::size_t> failingRequests_;  // numbers of resize requests, counted from 1
  std::size_t failAbove_ = 0;
  bool failBeyondLimit_ = false;
  std::size_t strayBlocks_ = 0;
};

}  // namespace lockstack::testing
