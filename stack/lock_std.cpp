// The lock on POSIX systems other than Linux: the C++ library's mutex, which
// there wraps the system's own.
#include "lockstack/lock.hpp"

namespace lockstack {

void Lock::lock() { mutex_.lock(); }

void Lock::unlock() { mutex_.unlock(); }

}  // namespace lockstack
