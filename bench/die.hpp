// How a benchmark stops on a fault: one line, then abort, so that no figure
// from a run that lost an item can reach the report.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace lockstack::bench {

[[noreturn]] inline void die(const char* what) noexcept {
  std::fprintf(stderr, "stack-bench: %s\n", what);
  std::abort();
}

}  // namespace lockstack::bench
