// The lock on Windows: a slim reader/writer lock, taken only exclusively.
// It never allocates, needs no destruction, and, unlike a critical section,
// is not re-entrant, so a second lock() from the holder deadlocks as the
// contract says.
#include <windows.h>

#include "lockstack/lock.hpp"

namespace lockstack {
namespace {

static_assert(sizeof(SRWLOCK) == sizeof(void*), "an SRWLOCK is one pointer-sized word");

PSRWLOCK srwLockAt(void*& word) {
  return reinterpret_cast<PSRWLOCK>(&word);  // NOLINT: the word is the SRWLOCK
}

}  // namespace

void Lock::lock() { AcquireSRWLockExclusive(srwLockAt(srwLock_)); }

void Lock::unlock() { ReleaseSRWLockExclusive(srwLockAt(srwLock_)); }

}  // namespace lockstack
