// One stack shared by a program and a plugin it loads: a push by the plugin
// wakes the program's waiter when both reach the stack through the one
// shared library, and, on the futex path, whose sleep state is the Stack's
// own word, also when the plugin carries a static copy of the library of
// its own. The portable path's parking lot is one per copy of the library,
// so there that case loses the wake-up, as lockstack/stack.hpp says. The
// waiter is asleep (as /proc shows) before the plugin pushes, so that a lost
// wake-up is a hang, which the watchdog turns into a failure.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <ostream>
#include <thread>

#include "lockstack/config.hpp"
#include "lockstack/stack.hpp"
#include "tests/support/proc_thread.hpp"
#include "tests/support/stack_probe.hpp"
#include "tests/support/stack_steps.hpp"
#include "tests/support/watchdog.hpp"

namespace lockstack::testing {
namespace {

struct CopiesCase {
  const char* name;
  const char* plugin;
  bool ownCopy;  // the plugin links a static copy of the library
};

void PrintTo(const CopiesCase& c, std::ostream* out) { *out << c.name; }

class LibraryCopiesTest : public ::testing::TestWithParam<CopiesCase> {};

TEST_P(LibraryCopiesTest, APushFromThePluginWakesTheProgramsWaiter) {
  const CopiesCase& c = GetParam();
  if (c.ownCopy && !LOCKSTACK_FUTEX) {
    GTEST_SKIP() << "the parking lot is one per copy of the library: a stack shared across two "
                    "copies of the static library loses wake-ups (lockstack/stack.hpp)";
  }
  void* plugin = dlopen(c.plugin, RTLD_NOW | RTLD_LOCAL);
  // One thread loads it, and glibc keeps dlerror()'s message per thread.
  ASSERT_NE(plugin, nullptr) << dlerror();  // NOLINT(concurrency-mt-unsafe)
  using Push = void (*)(Stack&, std::uint32_t);
  const auto push = reinterpret_cast<Push>(dlsym(plugin, "pushFromPlugin"));
  ASSERT_NE(push, nullptr) << dlerror();  // NOLINT(concurrency-mt-unsafe)
  Stack stack(1);
  std::atomic<std::uint64_t> received{0};
  std::atomic<long> tid{0};
  std::optional<std::uint32_t> got;
  {
    const Watchdog watchdog(c.name, received, 1);
    std::thread waiter([&] {
      tid = thisThreadId();
      got = stack.waitPop();
      received.fetch_add(1);
    });
    while (StackProbe::waiters(stack) != 1 || !seeThread(tid).asleep) std::this_thread::yield();
    push(stack, 5);
    waiter.join();
  }
  EXPECT_EQ(got, 5U);
  dlclose(plugin);
}

INSTANTIATE_TEST_SUITE_P(Plugins, LibraryCopiesTest,
                         ::testing::Values(CopiesCase{"SharingTheSharedLibrary",
                                                      LOCKSTACK_PUSHER_SHARING_PATH, false},
                                           CopiesCase{"WithAStaticCopyOfItsOwn",
                                                      LOCKSTACK_PUSHER_WITH_OWN_COPY_PATH, true}),
                         nameOfCase<CopiesCase>);

}  // namespace
}  // namespace lockstack::testing
