// The event count on POSIX systems other than Linux (and on Linux built with
// LOCKSTACK_PORTABLE=ON): the generation word of the futex path, slept on
// in a parking lot, the scheme of WebKit's WTF::ParkingLot and of Rust's
// parking_lot in its simplest form. A fixed, process-wide table of buckets,
// each a std::mutex and a std::condition_variable, stands in for the
// kernel's table of futex queues: the bucket is chosen by the word's
// address, and FUTEX_WAIT's "sleep only while the word holds this value"
// becomes a compare under the bucket's mutex before the condition
// variable's wait, which lets that mutex go and sleeps in one step.
//
// Lock order: a waiter lets the stack's lock go before it takes its
// bucket's mutex, and takes the stack's lock again only after letting the
// bucket's go; notify() holds no lock when it takes the bucket's. No thread
// ever takes a lock while it holds a bucket's mutex, so there is no cycle.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>

#include "event_count_word.hpp"
#include "lockstack/event_count.hpp"

namespace lockstack {
namespace {

// A cache line each, so that sleepers of different buckets do not share one.
struct alignas(64) Bucket {
  std::mutex mutex;
  std::condition_variable sleepers;
};

constexpr unsigned kBucketBits = 6;

struct ParkingLot {
  Bucket buckets[std::size_t{1} << kBucketBits];
};

alignas(ParkingLot) unsigned char parkingLotStorage[sizeof(ParkingLot)];

// In a child of fork() only the forking thread goes on. A bucket's mutex may
// have been held there by a thread of the parent, and its condition variable
// may still record the parent's sleepers, while the child's own stacks share
// the bucket: the child starts on a fresh table instead. Its stacks' words
// keep their values, so no wait or notify of the child is lost, and none of
// the parent's is pending there.
void rebuildParkingLotInChild() { new (parkingLotStorage) ParkingLot; }

// Built on first use and never destroyed: a detached thread may still sleep
// in it while the process runs its exit handlers. (Should pthread_atfork()
// fail, for want of memory, a child starts on the table as the fork found it.)
ParkingLot& parkingLot() {
  static ParkingLot* const lot = [] {
    static_cast<void>(pthread_atfork(nullptr, nullptr, rebuildParkingLotInChild));
    return new (parkingLotStorage) ParkingLot;
  }();
  return *lot;
}

// Fibonacci hashing of the word's address, so that stacks side by side, a
// few cache lines apart, fall into different buckets.
Bucket& bucketOf(const std::atomic<std::uint32_t>& word) {
  const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&word));
  const auto index =
      static_cast<std::size_t>((address * 0x9E3779B97F4A7C15U) >> (64 - kBucketBits));
  return parkingLot().buckets[index];
}

}  // namespace

// A wake-up meant for another word of the bucket, or a spurious one, returns
// early too.
void internal::sleepWhileWordIs(std::atomic<std::uint32_t>& word, std::uint32_t seen,
                                EventCount::Clock::time_point deadline) {
  Bucket& bucket = bucketOf(word);
  std::unique_lock<std::mutex> held(bucket.mutex);
  if (word.load(std::memory_order_relaxed) != seen) return;
  if (deadline == EventCount::Clock::time_point::max()) {
    bucket.sleepers.wait(held);
  } else {
    static_cast<void>(bucket.sleepers.wait_until(held, deadline));
  }
}

// The advance comes first; then the bucket's mutex is taken and let go, so
// that a waiter that compared the word before the advance has gone to sleep
// by now, and one that compares it after sees the new value. Every sleeper
// of the bucket is woken, `waiters` or not: the bucket is shared with other
// words, and one notify_one() could reach a sleeper of another.
void EventCount::notify(std::uint32_t waiters) noexcept {
  static_cast<void>(waiters);
  generation_.fetch_add(1, std::memory_order_relaxed);
  Bucket& bucket = bucketOf(generation_);
  { const std::lock_guard<std::mutex> passed(bucket.mutex); }
  bucket.sleepers.notify_all();
}

}  // namespace lockstack
