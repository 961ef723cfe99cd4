// What a stack does when the allocator refuses: reservations are given up,
// shrinks keep the larger block, and only an item that cannot be stored
// ends the process.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "lockstack/stack.hpp"
#include "tests/support/emulator.hpp"
#include "tests/support/recorded_heap_test.hpp"
#include "tests/support/recording_allocator.hpp"
#include "tests/support/stack_probe.hpp"
#include "tests/support/stack_steps.hpp"

namespace lockstack::testing {
namespace {

constexpr std::uint32_t kLargest = std::numeric_limits<std::uint32_t>::max();

std::vector<std::size_t> bytesAskedSince(const RecordingAllocator& allocator, std::size_t first) {
  std::vector<std::size_t> bytes;
  const std::vector<RecordingAllocator::Event> events = allocator.events();
  for (std::size_t i = first; i < events.size(); ++i) {
    if (events[i].kind == RecordingAllocator::Event::Kind::kResize)
      bytes.push_back(events[i].bytes);
  }
  return bytes;
}

using StackFailureTest = RecordedHeapTest;

TEST_F(StackFailureTest, ConstructionWithoutItsReservationFallsBackToOneSlot) {
  allocator_.failNext();
  Stack stack(100);
  EXPECT_EQ(bytesAskedSince(allocator_, 0), (std::vector<std::size_t>{400, 4}));
  EXPECT_EQ(slotsHeld(), 1U);
  EXPECT_EQ(stack.capacity(), 1U);
}

TEST_F(StackFailureTest, ConstructionWithoutAnyMemoryHoldsNoBlockUntilAPush) {
  allocator_.failNext();
  allocator_.failRequest(2);
  Stack stack(100);
  EXPECT_EQ(slotsHeld(), 0U);
  EXPECT_EQ(stack.capacity(), 0U);

  stack.push(7);
  EXPECT_EQ(slotsHeld(), 1U);
  EXPECT_EQ(stack.pop(), 7U);
  EXPECT_EQ(slotsHeld(), 0U);
}

TEST_F(StackFailureTest, SetCapacityWhoseGrowthFailsLeavesTheStackAsItWas) {
  Stack stack(1);
  pushEach(stack, {1, 2, 3});
  allocator_.failAll();
  stack.setCapacity(10);
  EXPECT_EQ(slotsHeld(), 3U);
  EXPECT_EQ(stack.capacity(), 1U);

  allocator_.failNone();
  EXPECT_EQ(popEverything(stack), (std::vector<std::uint32_t>{3, 2, 1}));
  EXPECT_EQ(slotsHeld(), 1U);
}

TEST_F(StackFailureTest, SetCapacityOfTheLargestCountIsRefusedWithoutAWrappedSize) {
  allocator_.failAbove(1 << 20);
  Stack stack(1);
  pushEach(stack, {1, 2});
  const std::size_t before = allocator_.events().size();
  stack.setCapacity(kLargest);

  // Where the byte count does not fit in size_t the allocator must not be
  // asked at all; where it fits it must be asked for all of it.
  std::vector<std::size_t> expected;
  if (kLargest <= std::numeric_limits<std::size_t>::max() / sizeof(std::uint32_t)) {
    expected.push_back(std::size_t{kLargest} * sizeof(std::uint32_t));
  }
  EXPECT_EQ(bytesAskedSince(allocator_, before), expected);
  EXPECT_EQ(slotsHeld(), 2U);
  EXPECT_EQ(stack.capacity(), 1U);
  EXPECT_EQ(popEverything(stack), (std::vector<std::uint32_t>{2, 1}));
}

TEST_F(StackFailureTest, FailedShrinksInPopKeepTheBlockAndEveryItem) {
  Stack stack(1);
  pushEach(stack, {1, 2, 3});
  allocator_.failAll();
  EXPECT_EQ(stack.pop(), 3U);
  EXPECT_EQ(stack.pop(), 2U);
  EXPECT_EQ(slotsHeld(), 3U);
  // The kept block still has the slot this push needs, though it may not
  // re-size.
  stack.push(9);
  EXPECT_EQ(slotsHeld(), 3U);

  allocator_.failNone();
  EXPECT_EQ(popEverything(stack), (std::vector<std::uint32_t>{9, 1}));
  EXPECT_EQ(slotsHeld(), 1U);
}

TEST_F(StackFailureTest, FailedShrinkInSetCapacityKeepsTheBlockAndEveryItem) {
  Stack stack(5);
  pushEach(stack, {1, 2});
  allocator_.failAll();
  stack.setCapacity(3);
  EXPECT_EQ(slotsHeld(), 5U);
  EXPECT_EQ(stack.capacity(), 3U);

  allocator_.failNone();
  EXPECT_EQ(popEverything(stack), (std::vector<std::uint32_t>{2, 1}));
  EXPECT_EQ(slotsHeld(), 3U);
}

TEST_F(StackFailureTest, PopAllWithoutAFreshBlockKeepsTheOldAndStaysUsable) {
  Stack stack(2);
  pushEach(stack, {1, 2, 3});
  allocator_.failAll();
  stack.popAll();
  EXPECT_EQ(stack.count(), 0U);
  EXPECT_EQ(stack.pop(), 0U);
  EXPECT_EQ(slotsHeld(), 3U);
  pushEach(stack, {4, 5, 6});  // all within the kept block

  allocator_.failNone();
  stack.push(7);
  EXPECT_EQ(slotsHeld(), 4U);
  EXPECT_EQ(popEverything(stack), (std::vector<std::uint32_t>{7, 6, 5, 4}));
}

// The one block a test's stack holds (nullptr: none), and how many re-sizes
// were asked for so far.
struct HeapView {
  const void* block = nullptr;
  std::size_t resizes = 0;
};

HeapView viewOf(const RecordingAllocator& allocator) {
  HeapView view;
  for (const RecordingAllocator::Event& event : allocator.events()) {
    if (event.kind != RecordingAllocator::Event::Kind::kResize) {
      if (event.block == view.block) view.block = nullptr;
      continue;
    }
    ++view.resizes;
    if (event.result != nullptr) view.block = event.result;
  }
  return view;
}

// A push that reports its refusal, with no memory to be had: within the
// capacity it needs none, beyond it it must leave the stack exactly as it
// was (items, count, capacity, the very block) after one request.
struct RefusalCase {
  const char* name;
  std::uint32_t capacity;
  bool constructedWithoutMemory;
  std::vector<std::uint32_t> before;  // pushed while memory lasts
  Step push;                          // a tryPush or a pushMany
  std::size_t resizes;                // the push asks for
};

const RefusalCase kRefusalCases[] = {
    {"TryPushWithinTheCapacityNeedsNoMemory", 3, false, {1}, tryPush(2), 0},
    {"TryPushWhoseStorageCannotGrow", 1, false, {1}, tryPush(2, false), 1},
    {"TryPushWithNoBlockAndNoMemory", 8, true, {}, tryPush(0, false), 1},
    {"PushManyWithinTheCapacityNeedsNoMemory", 4, false, {1}, pushMany({2, 3, 4}), 0},
    {"PushManyWhoseStorageCannotGrow", 2, false, {1}, pushMany({2, 3}, false), 1},
    {"PushManyOfTheLargestItemsWhoseStorageCannotGrow",
     1,
     false,
     {},
     pushMany({kLargest, 0}, false),
     1},
    {"PushManyWithNoBlockAndNoMemory", 8, true, {}, pushMany({1}, false), 1},
    {"PushManyOfNoneNeedsNoMemory", 1, false, {1, 2}, pushMany({}), 0},
};

std::size_t pushedBy(const Step& push) {
  return push.op == Step::Op::kTryPush ? 1 : push.items.size();
}

// Cases print by name: their raw bytes include padding.
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class StackRefusalTest : public RecordedHeapTest,
                         public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(StackRefusalTest, RefusedPushLeavesTheStackExactlyAsItWas) {
  const RefusalCase& test = GetParam();
  if (test.constructedWithoutMemory) allocator_.failAll();
  Stack stack(test.capacity);
  for (std::uint32_t item : test.before) stack.push(item);
  allocator_.failAll();
  const std::uint32_t capacity = stack.capacity();
  const std::size_t slots = slotsHeld();
  const HeapView before = viewOf(allocator_);

  run(stack, test.push);
  // A count left too high would have the pops below read past the block.
  ASSERT_EQ(stack.count(), test.before.size() + (test.push.stored ? pushedBy(test.push) : 0));
  const HeapView after = viewOf(allocator_);
  EXPECT_EQ(after.resizes - before.resizes, test.resizes);
  EXPECT_EQ(after.block, before.block);
  EXPECT_EQ(slotsHeld(), slots);
  EXPECT_EQ(stack.capacity(), capacity);

  allocator_.failNone();
  std::vector<std::uint32_t> expected = test.before;
  if (test.push.stored) {
    expected.insert(expected.end(), test.push.items.begin(), test.push.items.end());
    if (test.push.op == Step::Op::kTryPush) expected.push_back(test.push.argument);
  }
  EXPECT_EQ(popEverything(stack), std::vector<std::uint32_t>(expected.rbegin(), expected.rend()));
}

INSTANTIATE_TEST_SUITE_P(Cases, StackRefusalTest, ::testing::ValuesIn(kRefusalCases),
                         nameOfCase<RefusalCase>);

// Counts a real test cannot reach, set through the probe on a one-slot
// stack: a push that would pass 2^32 - 1 items is refused before any
// allocation and before any item is read.
struct CountLimitCase {
  const char* name;
  std::size_t n;  // 1 with tryPush
  std::uint32_t count;
  bool viaTryPush;
};

constexpr std::size_t kLargestSize = std::numeric_limits<std::size_t>::max();

const CountLimitCase kCountLimitCases[] = {
    {"TryPushOntoTheLargestCount", 1, kLargest, true},
    {"PushManyOfOneOntoTheLargestCount", 1, kLargest, false},
    {"PushManyPastTheLargestCountByOne", 3, kLargest - 2, false},
    {"PushManyOfTheLargestSize", kLargestSize, 1, false},
    // 2^32 cut to 32 bits is 0, which a check on the cut size lets through.
    {"PushManyOfTwoToThe32", kLargestSize > kLargest ? std::size_t{kLargest} + 1 : kLargestSize, 0,
     false},
};

// Cases print by name: their raw bytes include padding.
void PrintTo(const CountLimitCase& c, std::ostream* out) { *out << c.name; }

class StackCountLimitTest : public RecordedHeapTest,
                            public ::testing::WithParamInterface<CountLimitCase> {};

TEST_P(StackCountLimitTest, PushPastTheLargestCountIsRefused) {
  const CountLimitCase& test = GetParam();
  Stack stack(1);
  StackProbe::setCount(stack, test.count);
  const HeapView before = viewOf(allocator_);
  // Fewer items than n: reading one would go out of bounds.
  const std::uint32_t items[] = {7, 8, 9};
  const bool stored = test.viaTryPush ? stack.tryPush(7) : stack.pushMany(items, test.n);
  EXPECT_FALSE(stored);
  EXPECT_EQ(stack.count(), test.count);
  EXPECT_EQ(viewOf(allocator_).resizes, before.resizes);
  EXPECT_EQ(viewOf(allocator_).block, before.block);
  StackProbe::setCount(stack, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, StackCountLimitTest, ::testing::ValuesIn(kCountLimitCases),
                         nameOfCase<CountLimitCase>);

TEST_F(StackFailureTest, PushManyUpToTheLargestCountAsksForAllOfItsSlots) {
  allocator_.failAbove(1 << 20);
  Stack stack(1);
  StackProbe::setCount(stack, kLargest - 2);
  const std::size_t before = allocator_.events().size();
  const std::uint32_t items[] = {7, 8};
  EXPECT_FALSE(stack.pushMany(items, 2));

  std::vector<std::size_t> expected;
  if (kLargest <= std::numeric_limits<std::size_t>::max() / sizeof(std::uint32_t)) {
    expected.push_back(std::size_t{kLargest} * sizeof(std::uint32_t));
  }
  EXPECT_EQ(bytesAskedSince(allocator_, before), expected);
  EXPECT_EQ(stack.count(), kLargest - 2);
  StackProbe::setCount(stack, 0);
}

// Beyond the capacity each of these shrinks; with no memory the block stays.
struct ShrinkCase {
  const char* name;
  std::vector<Step> steps;          // on the items 1 2 3, capacity 1
  std::vector<std::uint32_t> left;  // top first, once 8 and 9 are pushed
};

const ShrinkCase kShrinkCases[] = {
    {"TryPop", {tryPop(3), tryPop(2)}, {9, 8, 1}},
    {"PopMany", {popMany(2, {3, 2})}, {9, 8, 1}},
    {"PopManyOfEveryItem", {popMany(5, {3, 2, 1})}, {9, 8}},
};

// Cases print by name: their raw bytes include padding.
void PrintTo(const ShrinkCase& c, std::ostream* out) { *out << c.name; }

class StackFailedShrinkTest : public RecordedHeapTest,
                              public ::testing::WithParamInterface<ShrinkCase> {};

TEST_P(StackFailedShrinkTest, KeepsTheBlockAndEveryItem) {
  Stack stack(1);
  pushEach(stack, {1, 2, 3});
  allocator_.failAll();
  for (const Step& step : GetParam().steps) run(stack, step);
  EXPECT_EQ(slotsHeld(), 3U);
  // The kept block has the slots these need, though it may not re-size.
  EXPECT_TRUE(stack.tryPush(8));
  const std::uint32_t nine = 9;
  EXPECT_TRUE(stack.pushMany(&nine, 1));
  EXPECT_EQ(slotsHeld(), 3U);

  allocator_.failNone();
  EXPECT_EQ(popEverything(stack), GetParam().left);
  EXPECT_EQ(slotsHeld(), 1U);
}

INSTANTIATE_TEST_SUITE_P(Cases, StackFailedShrinkTest, ::testing::ValuesIn(kShrinkCases),
                         nameOfCase<ShrinkCase>);

class StackDeathTest : public RecordedHeapTest {
 protected:
  void SetUp() override {
    // The default style forks a process that may hold other threads' locks.
    // Under an emulator the threadsafe style cannot start the test program
    // again (tests/support/emulator.hpp); there, the test has no other thread
    // when it forks.
    GTEST_FLAG_SET(death_test_style, kEmulated ? "fast" : "threadsafe");
    RecordedHeapTest::SetUp();
  }
};

TEST_F(StackDeathTest, PushWhoseStorageCannotGrowEndsTheProcess) {
  Stack stack(1);
  stack.push(1);
  allocator_.failAll();
  EXPECT_DEATH(stack.push(2), abortedWith("lockstack: cannot push: out of memory\n"));
}

// A push compiled from the 1.0 headers goes out of line for every push
// beyond the capacity: there the library's own growth has to end the
// process.
TEST_F(StackDeathTest, PushAsOneDotZeroWhoseStorageCannotGrowEndsTheProcess) {
  Stack stack(1);
  stack.push(1);
  allocator_.failAll();
  EXPECT_DEATH(StackProbe::pushAsOneDotZero(stack, 2),
               abortedWith("lockstack: cannot push: out of memory\n"));
}

TEST_F(StackDeathTest, PushWithNoBlockAndNoMemoryEndsTheProcess) {
  allocator_.failAll();
  Stack stack(1);
  EXPECT_DEATH(stack.push(1), abortedWith("lockstack: cannot push: out of memory\n"));
}

TEST_F(StackDeathTest, PushOntoTheLargestCountEndsTheProcess) {
  Stack stack(1);
  StackProbe::setCount(stack, kLargest);
  EXPECT_DEATH(stack.push(1), abortedWith("lockstack: cannot push: .*4294967295 items\n"));
  StackProbe::setCount(stack, 0);
}

// Misuse that would otherwise crash later, or never return: each case ends
// the process with its one line.
struct MisuseCase {
  const char* name;
  std::uint32_t itemsBefore;  // pushed onto a stack of capacity 2 first
  void (*misuse)(Stack&);
  const char* message;
};

const MisuseCase kMisuseCases[] = {
    {"PushManyNullOntoEmpty", 0,
     [](Stack& stack) { static_cast<void>(stack.pushMany(nullptr, 1)); },
     "lockstack: pushMany\\(\\) given a null pointer and a count of 1\n"},
    {"PushManyNullBeyondTheCapacity", 2,
     [](Stack& stack) { static_cast<void>(stack.pushMany(nullptr, 3)); },
     "lockstack: pushMany\\(\\) given a null pointer and a count of 3\n"},
    {"PopManyNullFromEmpty", 0, [](Stack& stack) { static_cast<void>(stack.popMany(nullptr, 3)); },
     "lockstack: popMany\\(\\) given a null pointer and a count of 3\n"},
    {"PopManyNullWithItems", 2, [](Stack& stack) { static_cast<void>(stack.popMany(nullptr, 1)); },
     "lockstack: popMany\\(\\) given a null pointer and a count of 1\n"},
    // Untimed on an empty stack: without the check it would sleep for ever.
    {"WaitPopManyNullFromEmpty", 0,
     [](Stack& stack) { static_cast<void>(stack.waitPopMany(nullptr, 3)); },
     "lockstack: waitPopMany\\(\\) given a null pointer and a count of 3\n"},
    {"TimedWaitPopManyNullWithItems", 2,
     [](Stack& stack) {
       static_cast<void>(stack.waitPopMany(nullptr, 1, std::chrono::milliseconds(1)));
     },
     "lockstack: waitPopMany\\(\\) given a null pointer and a count of 1\n"},
    {"WaitPopManyNullOnAClosedStack", 0,
     [](Stack& stack) {
       stack.close();
       static_cast<void>(stack.waitPopMany(nullptr, 2));
     },
     "lockstack: waitPopMany\\(\\) given a null pointer and a count of 2\n"},
};

void PrintTo(const MisuseCase& c, std::ostream* out) { *out << c.name; }

class StackMisuseDeathTest : public StackDeathTest,
                             public ::testing::WithParamInterface<MisuseCase> {};

TEST_P(StackMisuseDeathTest, EndsTheProcessSayingWhy) {
  Stack stack(2);
  for (std::uint32_t item = 0; item < GetParam().itemsBefore; ++item) stack.push(item);
  EXPECT_DEATH(GetParam().misuse(stack), abortedWith(GetParam().message));
  EXPECT_EQ(stack.count(), GetParam().itemsBefore);
}

INSTANTIATE_TEST_SUITE_P(Cases, StackMisuseDeathTest, ::testing::ValuesIn(kMisuseCases),
                         nameOfCase<MisuseCase>);

// The waiters are started inside the dying process; they must be asleep in
// waitPop() when the stack goes. Had the destructor gone on, the joinable
// threads would end the process with another message.
void destroyWhileWaiting(std::uint32_t waiters) {
  auto stack = std::make_unique<Stack>(1);
  std::vector<std::thread> threads;
  for (std::uint32_t t = 0; t < waiters; ++t) {
    threads.emplace_back([&stack] { static_cast<void>(stack->waitPop()); });
  }
  while (StackProbe::waiters(*stack) != waiters) std::this_thread::yield();
  stack.reset();
}

TEST_F(StackDeathTest, DestroyedWhileThreadsWaitEndsTheProcessSayingHowMany) {
  for (const std::uint32_t waiters : {1U, 3U}) {
    EXPECT_DEATH(destroyWhileWaiting(waiters),
                 abortedWith("lockstack: stack destroyed while " + std::to_string(waiters) +
                             " threads wait in waitPop\\(\\)\n"));
  }
}

}  // namespace
}  // namespace lockstack::testing
