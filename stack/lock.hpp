// Lock: the binary lock that each Stack owns.
//
// One holder at a time; a thread that finds it held blocks without a time
// limit. It is not re-entrant: taking it twice from one thread deadlocks,
// so no Stack operation calls another while holding it. LockGuard holds it
// for one scope. Both are annotated so that Clang's -Wthread-safety checks
// every field declared LOCKSTACK_GUARDED_BY a Lock.
#pragma once

#include <mutex>

#include "stack/thread_annotations.hpp"

namespace lockstack {

class LOCKSTACK_CAPABILITY("mutex") Lock {
 public:
  Lock() = default;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  void lock() LOCKSTACK_ACQUIRE() { mutex_.lock(); }
  void unlock() LOCKSTACK_RELEASE() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

class LOCKSTACK_SCOPED_CAPABILITY LockGuard {
 public:
  explicit LockGuard(Lock& lock) LOCKSTACK_ACQUIRE(lock) : lock_(lock) { lock_.lock(); }
  ~LockGuard() LOCKSTACK_RELEASE() { lock_.unlock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  Lock& lock_;
};

}  // namespace lockstack
