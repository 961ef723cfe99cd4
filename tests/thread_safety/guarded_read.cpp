// Compiled twice by the tests with -Wthread-safety -Werror: holding the lock
// it must compile, and without the lock it must be rejected. Both builds
// differ only in HOLD_THE_LOCK, so the rejection can only come from the
// lock annotations.
#include "lockstack/lock.hpp"
#include "lockstack/thread_annotations.hpp"

namespace {

class Counter {
 public:
  int read() {
#if HOLD_THE_LOCK
    lockstack::LockGuard guard(lock_);
#endif
    return value_;
  }

 private:
  lockstack::Lock lock_;
  int value_ LOCKSTACK_GUARDED_BY(lock_) = 0;
};

}  // namespace

int main() {
  Counter counter;
  return counter.read();
}
