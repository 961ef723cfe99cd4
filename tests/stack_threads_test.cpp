// Several threads share one stack: whatever the interleaving, every item
// pushed comes back exactly once and no item is invented.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <ostream>
#include <thread>
#include <utility>
#include <vector>

#include "lockstack/stack.hpp"
#include "tests/support/recorded_heap_test.hpp"
#include "tests/support/stack_steps.hpp"

namespace lockstack::testing {
namespace {

constexpr std::uint32_t kWriters = 8;
constexpr std::uint32_t kPushesPerWriter = 3000;
constexpr std::uint32_t kPushesInAll = kWriters * kPushesPerWriter;

// Distinct for every writer and push, and never 0 (what an empty pop gives).
std::uint32_t itemOf(std::uint32_t writer, std::uint32_t push) {
  return (writer + 1) << 16 | (push + 1);
}

bool isPushedItem(std::uint32_t item) {
  const std::uint32_t writer = (item >> 16) - 1;
  const std::uint32_t push = (item & 0xFFFF) - 1;
  return writer < kWriters && push < kPushesPerWriter;
}

std::vector<std::uint32_t> everyPushedItem() {
  std::vector<std::uint32_t> items;
  for (std::uint32_t writer = 0; writer < kWriters; ++writer) {
    for (std::uint32_t push = 0; push < kPushesPerWriter; ++push) {
      items.push_back(itemOf(writer, push));
    }
  }
  std::sort(items.begin(), items.end());
  return items;
}

// Holds the threads back until all of them exist, so that they overlap.
class StartLine {
 public:
  explicit StartLine(std::size_t threads) : waiting_(threads) {}
  void arriveAndWait() {
    waiting_.fetch_sub(1);
    while (waiting_.load() != 0) std::this_thread::yield();
  }

 private:
  std::atomic<std::size_t> waiting_;
};

// One push in this many leaves its item on the stack: the others are popped
// at once, so that the stack stays shallow. Beyond the capacity every push
// and pop re-sizes the block, and under the sanitizers and valgrind every
// re-size copies it whole: a deep stack would cost O(n) a call there.
constexpr std::uint32_t kKeptEvery = 32;

// Pushes its own items, popping one after each push but every kKeptEvery-th;
// a writer pops only what it outnumbers with its own pushes, so its pops
// never find the stack empty.
std::vector<std::uint32_t> write(Stack& stack, std::uint32_t writer, StartLine& start) {
  std::vector<std::uint32_t> popped;
  start.arriveAndWait();
  for (std::uint32_t push = 0; push < kPushesPerWriter; ++push) {
    stack.push(itemOf(writer, push));
    if (push % kKeptEvery != 0) popped.push_back(stack.pop());
  }
  return popped;
}

// Reads and swaps while the writers run; returns how many reads were wrong.
std::size_t read(Stack& stack, const std::atomic<bool>& writing, StartLine& start) {
  std::size_t wrong = 0;
  start.arriveAndWait();
  while (writing.load()) {
    const std::uint32_t top = stack.top();
    if (top != 0 && !isPushedItem(top)) ++wrong;
    if (stack.count() > kPushesInAll) ++wrong;
    stack.swap();
  }
  return wrong;
}

struct Shared {
  std::vector<std::uint32_t> popped;  // by the writers, while they ran
  std::size_t wrongReads = 0;
};

// Runs the writers and the reader on `stack` until every writer is done.
Shared shareAmongThreads(Stack& stack) {
  StartLine start(kWriters + 1);
  std::atomic<bool> writing{true};
  std::vector<std::vector<std::uint32_t>> popped(kWriters);
  std::vector<std::thread> writers;
  for (std::uint32_t writer = 0; writer < kWriters; ++writer) {
    writers.emplace_back([&, writer] { popped[writer] = write(stack, writer, start); });
  }
  Shared shared;
  std::thread reader([&] { shared.wrongReads = read(stack, writing, start); });
  for (std::thread& writer : writers) writer.join();
  writing.store(false);
  reader.join();
  for (const std::vector<std::uint32_t>& items : popped) {
    shared.popped.insert(shared.popped.end(), items.begin(), items.end());
  }
  return shared;
}

void expectEachPushedItemOnce(std::vector<std::uint32_t> returned) {
  std::sort(returned.begin(), returned.end());
  const std::vector<std::uint32_t> pushed = everyPushedItem();
  std::vector<std::uint32_t> lost;
  std::vector<std::uint32_t> extra;
  std::set_difference(pushed.begin(), pushed.end(), returned.begin(), returned.end(),
                      std::back_inserter(lost));
  std::set_difference(returned.begin(), returned.end(), pushed.begin(), pushed.end(),
                      std::back_inserter(extra));
  EXPECT_TRUE(lost.empty()) << lost.size() << " items lost, the first " << lost.front();
  EXPECT_TRUE(extra.empty()) << extra.size() << " items extra (repeated or invented), the first "
                             << extra.front();
}

struct SharingCase {
  const char* name;
  std::uint32_t capacity;
  bool resizes;  // whether the items outgrow the capacity
};

// Cases print by name: their raw bytes include padding.
void PrintTo(const SharingCase& c, std::ostream* out) { *out << c.name; }

class StackThreadsTest : public RecordedHeapTest,
                         public ::testing::WithParamInterface<SharingCase> {};

TEST_P(StackThreadsTest, EveryPushedItemComesBackExactlyOnce) {
  Stack stack(GetParam().capacity);
  const std::size_t callsBefore = allocator_.calls();
  Shared shared = shareAmongThreads(stack);
  // Tells that the case ran the path it is named for.
  EXPECT_EQ(allocator_.calls() != callsBefore, GetParam().resizes);
  EXPECT_EQ(shared.wrongReads, 0U);

  std::vector<std::uint32_t> returned = popEverything(stack);
  returned.insert(returned.end(), shared.popped.begin(), shared.popped.end());
  expectEachPushedItemOnce(std::move(returned));
}

INSTANTIATE_TEST_SUITE_P(Sharing, StackThreadsTest,
                         ::testing::Values(SharingCase{"CapacityBelowTheItems", 1, true},
                                           SharingCase{"CapacityAboveTheItems", kPushesInAll,
                                                       false}),
                         nameOfCase<SharingCase>);

}  // namespace
}  // namespace lockstack::testing
