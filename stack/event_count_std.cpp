// The event count on POSIX systems other than Linux (and on Linux built with
// LOCKSTACK_PORTABLE=ON): the generation word of the futex path, slept on
// in a parking lot, the scheme of WebKit's WTF::ParkingLot and of Rust's
// parking_lot. A fixed table of buckets, each a std::mutex and a queue of
// the threads asleep on its words, stands in for the kernel's table of
// futex queues: the bucket is chosen by the word's address, and FUTEX_WAIT's
// "sleep only while the word holds this value" becomes a compare under the
// bucket's mutex before the sleeper queues itself, tagged with its word, and
// waits on a condition variable of its own, which lets that mutex go and
// sleeps in one step. A notify wakes up to its count of the sleepers queued
// for its word, first come first, and no other: not the sleepers of the
// other words that share the bucket, nor more of its own than it is for.
//
// The table is one per copy of the library: a program that links two
// (a static library in the program and in a plugin) and waits in one on a
// stack that the other pushes onto loses that wake-up (stack.hpp).
//
// Lock order: a waiter lets the stack's lock go before it takes its
// bucket's mutex, and takes the stack's lock again only after letting the
// bucket's go; notify() holds no lock when it takes the bucket's. No thread
// ever takes a lock while it holds a bucket's mutex, so there is no cycle.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <limits>
#include <mutex>
#include <new>

#include "event_count_word.hpp"
#include "lockstack/event_count.hpp"

namespace lockstack {
namespace {

// A thread asleep in sleepWhileWordIs(), on its own stack, queued in its
// word's bucket until a notify takes it out (`woken`) or it leaves on its
// own, at its deadline or spuriously. Every field is guarded by the
// bucket's mutex.
struct Sleeper {
  explicit Sleeper(const std::atomic<std::uint32_t>& sleepsOn) : word(&sleepsOn) {}
  const std::atomic<std::uint32_t>* const word;
  std::condition_variable wake;
  bool woken = false;
  Sleeper* next = nullptr;
  Sleeper* previous = nullptr;
};

// A cache line each, so that sleepers of different buckets do not share one.
struct alignas(64) Bucket {
  std::mutex mutex;
  Sleeper* first = nullptr;  // the longest asleep
  Sleeper* last = nullptr;

  void append(Sleeper& sleeper) {
    sleeper.previous = last;
    (last != nullptr ? last->next : first) = &sleeper;
    last = &sleeper;
  }
  void remove(Sleeper& sleeper) {
    (sleeper.previous != nullptr ? sleeper.previous->next : first) = sleeper.next;
    (sleeper.next != nullptr ? sleeper.next->previous : last) = sleeper.previous;
    sleeper.next = nullptr;
    sleeper.previous = nullptr;
  }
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

// The latest deadline a timed sleep is given: the C++ library hands the
// condition variable's wait its deadline as a timespec, whose seconds are a
// time_t, and where that has 32 bits a later one wraps to the past, so
// that the wait returns at once, again and again, and the caller spins.
// Cut there, 68 years of the steady clock (no limit where time_t has 64
// bits), as the futex path cuts its sleeps to what time_t holds.
constexpr EventCount::Clock::time_point latestDeadline() {
  using Clock = EventCount::Clock;
  constexpr auto longest =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count();
  constexpr auto limit = std::numeric_limits<std::time_t>::max();
  if (limit >= longest) return Clock::time_point::max();
  return Clock::time_point(std::chrono::seconds(limit));
}

}  // namespace

// A sleeper leaves the queue itself when it wakes without a notify (at its
// deadline, or spuriously); the caller looks at its condition and the clock
// each time.
void internal::sleepWhileWordIs(std::atomic<std::uint32_t>& word, std::uint32_t seen,
                                EventCount::Clock::time_point deadline) {
  Bucket& bucket = bucketOf(word);
  std::unique_lock<std::mutex> held(bucket.mutex);
  if (word.load(std::memory_order_relaxed) != seen) return;
  Sleeper self(word);
  bucket.append(self);
  if (deadline == EventCount::Clock::time_point::max()) {
    self.wake.wait(held);
  } else {
    static_cast<void>(self.wake.wait_until(held, std::min(deadline, latestDeadline())));
  }
  if (!self.woken) bucket.remove(self);
}

// The advance comes first; then, under the bucket's mutex, a sleeper that
// compared the word before the advance is in the queue, and one that
// compares it after sees the new value. Each sleeper is told under that
// mutex too: once out of the queue it may leave, and its condition
// variable with it, as soon as it has the mutex again.
void EventCount::notify(std::uint32_t waiters) noexcept {
  generation_.fetch_add(1, std::memory_order_relaxed);
  Bucket& bucket = bucketOf(generation_);
  const std::lock_guard<std::mutex> held(bucket.mutex);
  for (Sleeper* sleeper = bucket.first; sleeper != nullptr && waiters != 0;) {
    Sleeper* const next = sleeper->next;
    if (sleeper->word == &generation_) {
      bucket.remove(*sleeper);
      sleeper->woken = true;
      sleeper->wake.notify_one();
      --waiters;
    }
    sleeper = next;
  }
}

}  // namespace lockstack
