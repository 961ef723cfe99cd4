// fork() with a thread of the parent in waitPop(): the child goes on using
// the stack on its own (stack.hpp's rule), and the parent's sleeper still
// gets the parent's push. The sleeper does not exist in the child but stays
// counted as a waiter there; a child whose wake-up went to it loses its own
// waiter, and one that finds a mutex left held by it hangs. The child ends
// itself with SIGALRM if it hangs.
//
// The sleeper's worst moment on the std::mutex path, inside the sleep while
// it still holds its parking-lot bucket's mutex, is played by this
// executable's own pthread_cond_wait(), which holds the thread there when
// asked before it passes the call on: the C++ library's condition variable
// calls it, and the executable's definition comes first (glibc).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>

#include "lockstack/config.hpp"
#include "lockstack/stack.hpp"
#include "tests/support/emulator.hpp"
#include "tests/support/stack_probe.hpp"
#include "tests/support/stack_steps.hpp"
#include "tests/support/watchdog.hpp"

namespace {

// A pipe whose ends close with it.
struct Pipe {
  int ends[2] = {-1, -1};  // read, write
  Pipe() {
    if (pipe(ends) != 0) ends[0] = ends[1] = -1;
  }
  ~Pipe() {
    for (const int end : ends) {
      if (end != -1) close(end);
    }
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  bool open() const { return ends[0] != -1; }
  // So that the reader sees the end of the file once the other writers
  // (a child's copy) are gone.
  void closeWriteEnd() {
    close(ends[1]);
    ends[1] = -1;
  }
};

// While set, the next pthread_cond_wait() writes a byte to `arrived` and
// reads one from `release` before it sleeps.
std::atomic<bool> holdTheNextWait{false};
Pipe* arrived = nullptr;
Pipe* release = nullptr;

void holdHere() {
  char byte = 0;
  if (write(arrived->ends[1], &byte, 1) != 1 || read(release->ends[0], &byte, 1) != 1) std::abort();
}

// A thread that runs `body` and is joined on destruction. Not std::thread,
// whose state lives on the heap, owned by the thread it runs: in a child of
// fork(), where that thread does not exist, nothing would own it, and
// valgrind's leak check, which runs as the child ends too, counts it lost.
template <class Body>
class PosixThread {
 public:
  explicit PosixThread(Body body) : body_(std::move(body)) {
    if (pthread_create(&thread_, nullptr, &PosixThread::run, this) != 0) std::abort();
  }
  ~PosixThread() { pthread_join(thread_, nullptr); }
  PosixThread(const PosixThread&) = delete;
  PosixThread& operator=(const PosixThread&) = delete;

 private:
  static void* run(void* self) {
    static_cast<PosixThread*>(self)->body_();
    return nullptr;
  }

  Body body_;
  pthread_t thread_{};
};

}  // namespace

// (The C library names the parameters with reserved identifiers, which this
// definition cannot take.)
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int pthread_cond_wait(pthread_cond_t* condition, pthread_mutex_t* mutex) {
  using Wait = int (*)(pthread_cond_t*, pthread_mutex_t*);
  static const auto next = reinterpret_cast<Wait>(dlsym(RTLD_NEXT, "pthread_cond_wait"));
  if (next == nullptr) std::abort();
  if (holdTheNextWait.exchange(false)) holdHere();
  return next(condition, mutex);
}

namespace lockstack::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Where the parent's sleeper is at the fork.
enum class Sleeper {
  kAsleep,
  kHoldingItsBucket,  // std::mutex path: in the sleep, its bucket's mutex still held
};

// What the child does with the stack.
enum class Child {
  kAlone,            // its one thread pushes, pops and waits until a timeout
  kWaiterAndPusher,  // first a waiter of its own gets the push of its main thread
};

struct ForkCase {
  const char* name;
  Sleeper sleeper;
  Child child;
};

void PrintTo(const ForkCase& c, std::ostream* out) { *out << c.name; }

// Why a case cannot run in this build, or an empty string.
std::string unavailableBecause(const ForkCase& c) {
  if (c.child == Child::kWaiterAndPusher) {
#if defined(__SANITIZE_THREAD__)
    return "ThreadSanitizer cannot follow a thread started after a fork of a threaded process";
#endif
    if (kEmulated) {
      return "qemu-user 7.2 fails an assertion of its own (cpu == current_cpu) when a thread "
             "starts after a fork of a threaded process";
    }
  }
  if (c.sleeper == Sleeper::kHoldingItsBucket) {
    if (LOCKSTACK_FUTEX)
      return "the futex event count has no bucket: its sleepers sleep in the kernel";
#if !defined(__GLIBC__)
    return "the hold inside pthread_cond_wait() needs glibc's symbol interposition";
#endif
  }
  return {};
}

// Returns once `waiting` threads have counted themselves as waiters of
// `stack`, and a moment more, so that they are most likely asleep.
void awaitWaiters(const Stack& stack, std::uint32_t waiting) {
  while (StackProbe::waiters(stack) != waiting) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// The child's part, on the stack as the fork left it with one sleeper of the
// parent counted: what went wrong, or an empty string. Its end is _exit():
// the stack, which counts a waiter, is never destroyed.
// The waiter goes first: the first wake-up of the child is the one that a
// condition variable would hand to the parent's sleeper.
std::string useInTheChild(Stack& stack, Child child) {
  if (child == Child::kWaiterAndPusher) {
    std::optional<std::uint32_t> got;
    std::thread waiter([&] { got = stack.waitPop(); });
    awaitWaiters(stack, 2);
    stack.push(2);
    waiter.join();
    if (got != std::optional<std::uint32_t>(2)) return "its waiter did not get its push";
  }
  stack.push(1);
  if (stack.waitPop() != std::optional<std::uint32_t>(1)) return "its own push was not popped";
  constexpr auto kTimeout = std::chrono::milliseconds(20);
  const Clock::time_point start = Clock::now();
  if (stack.waitPop(kTimeout).has_value()) return "a wait on the empty stack returned an item";
  if (Clock::now() - start < kTimeout) return "a wait on the empty stack ended before its timeout";
  return {};
}

// Runs the child's part in a child process; what went wrong there, or an
// empty string.
std::string forkAndUseInTheChild(Stack& stack, Child child) {
  Pipe report;
  if (!report.open()) return "no pipe";
  const pid_t pid = fork();
  if (pid == -1) return "no fork";
  if (pid == 0) {
    alarm(20);  // a hang ends the child with SIGALRM
    const std::string failure = useInTheChild(stack, child);
    const auto written = write(report.ends[1], failure.data(), failure.size());
    _exit(written == static_cast<ssize_t>(failure.size()) ? 0 : 1);
  }
  report.closeWriteEnd();
  std::string failure;
  char buffer[256];
  for (ssize_t n = 0; (n = read(report.ends[0], buffer, sizeof(buffer))) > 0;)
    failure.append(buffer, static_cast<std::size_t>(n));
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return "no child to wait for";
  if (WIFSIGNALED(status)) {
    return "ended by signal " + std::to_string(WTERMSIG(status)) +
           (WTERMSIG(status) == SIGALRM ? " (SIGALRM: it hung)" : "");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "status " + std::to_string(status);
  return failure;
}

class ForkTest : public ::testing::TestWithParam<ForkCase> {};

TEST_P(ForkTest, TheChildUsesTheStackAndTheParentsSleeperGetsItsPush) {
  const ForkCase& c = GetParam();
  if (const std::string why = unavailableBecause(c); !why.empty()) GTEST_SKIP() << why;
  const bool hold = c.sleeper == Sleeper::kHoldingItsBucket;
  Pipe arrivedHere;
  Pipe releaseHere;
  ASSERT_TRUE(arrivedHere.open() && releaseHere.open());
  arrived = &arrivedHere;
  release = &releaseHere;
  holdTheNextWait.store(hold);
  Stack stack(4);
  std::atomic<std::uint64_t> received{0};
  std::optional<std::uint32_t> got;
  char byte = 0;
  {
    const PosixThread sleeper([&] {
      got = stack.waitPop();
      received.fetch_add(1);
    });
    if (hold) {
      ASSERT_EQ(read(arrivedHere.ends[0], &byte, 1), 1);
    } else {
      awaitWaiters(stack, 1);
    }

    EXPECT_EQ(forkAndUseInTheChild(stack, c.child), "") << "in the child";

    if (hold) {
      ASSERT_EQ(write(releaseHere.ends[1], &byte, 1), 1);
    }
    const Watchdog watchdog(c.name, received, 1);
    stack.push(3);
  }
  EXPECT_EQ(got, std::optional<std::uint32_t>(3)) << "the parent's sleeper";
}

INSTANTIATE_TEST_SUITE_P(Fork, ForkTest,
                         ::testing::Values(ForkCase{"SleeperAsleepChildAlone", Sleeper::kAsleep,
                                                    Child::kAlone},
                                           ForkCase{"SleeperAsleepChildWaiterAndPusher",
                                                    Sleeper::kAsleep, Child::kWaiterAndPusher},
                                           ForkCase{"SleeperHoldingItsBucketChildAlone",
                                                    Sleeper::kHoldingItsBucket, Child::kAlone}),
                         nameOfCase<ForkCase>);

}  // namespace
}  // namespace lockstack::testing
