// Whether the test runs under valgrind, which stands between a program and
// the kernel (its own scheduler takes every blocking call first) and keeps
// some signals for itself: a check of the kernel's own behaviour there is
// a check of valgrind's.
#pragma once

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

namespace lockstack::testing {

inline bool underValgrind() {
#ifdef RUNNING_ON_VALGRIND
  return RUNNING_ON_VALGRIND != 0;
#else
  return false;
#endif
}

}  // namespace lockstack::testing
