// The one way a test sends a signal. kill() reads a pid of 0 as the
// caller's own process group, one below -1 as another group and -1 as every
// process the caller may signal, which for root (as CI runs) is the whole
// machine. A pid that a test failed to find, or one a process left behind
// once it was reaped (-1), must never reach it: such a pid fails the test
// instead, and nothing is sent.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <csignal>

namespace lockstack::testing {

// Sends `signal` to the one process `pid`, which the test started. True
// once sent; a pid of 0 or below is refused with a failure.
inline bool signalProcess(pid_t pid, int signal) {
  if (pid <= 0) {
    ADD_FAILURE() << "refused to send signal " << signal << " to pid " << pid
                  << ": that is no single process this test started";
    return false;
  }
  return kill(pid, signal) == 0;
}

}  // namespace lockstack::testing
