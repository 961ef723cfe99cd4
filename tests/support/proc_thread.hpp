// A thread of this process as Linux's /proc shows it, for the tests that
// must know a thread is asleep before they act: whether it is, and how many
// times it has gone to sleep (its voluntary context switches).
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <string>

namespace lockstack::testing {

struct ThreadSeen {
  bool asleep;
  unsigned long sleeps;
};

// The calling thread's id, as /proc names its task.
inline long thisThreadId() { return syscall(SYS_gettid); }

inline ThreadSeen seeThread(long tid) {
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  std::ifstream stat(task + "/stat");
  std::string line;
  std::getline(stat, line);
  // The state follows the name, which is in parentheses and may hold any.
  const std::size_t end = line.rfind(')');
  ThreadSeen seen{end != std::string::npos && line.size() > end + 2 && line[end + 2] == 'S', 0};
  std::ifstream status(task + "/status");
  for (std::string field; status >> field;) {
    if (field == "voluntary_ctxt_switches:") status >> seen.sleeps;
  }
  return seen;
}

}  // namespace lockstack::testing
