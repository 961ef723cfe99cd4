// What a stack does when the allocator refuses: reservations are given up,
// shrinks keep the larger block, and only an item that cannot be stored
// ends the process.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "stack/stack.hpp"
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
  EXPECT_EQ(StackProbe::capacity(stack), 1U);
}

TEST_F(StackFailureTest, ConstructionWithoutAnyMemoryHoldsNoBlockUntilAPush) {
  allocator_.failNext();
  allocator_.failRequest(2);
  Stack stack(100);
  EXPECT_EQ(slotsHeld(), 0U);
  EXPECT_EQ(StackProbe::capacity(stack), 0U);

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
  EXPECT_EQ(StackProbe::capacity(stack), 1U);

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
  EXPECT_EQ(StackProbe::capacity(stack), 1U);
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
  EXPECT_EQ(StackProbe::capacity(stack), 3U);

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

class StackDeathTest : public RecordedHeapTest {
 protected:
  void SetUp() override {
    // The default style forks a process that may hold other threads' locks.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RecordedHeapTest::SetUp();
  }
};

TEST_F(StackDeathTest, PushWhoseStorageCannotGrowEndsTheProcess) {
  Stack stack(1);
  stack.push(1);
  allocator_.failAll();
  EXPECT_DEATH(stack.push(2), "^lockstack: cannot push: out of memory\n$");
}

TEST_F(StackDeathTest, PushWithNoBlockAndNoMemoryEndsTheProcess) {
  allocator_.failAll();
  Stack stack(1);
  EXPECT_DEATH(stack.push(1), "^lockstack: cannot push: out of memory\n$");
}

TEST_F(StackDeathTest, PushOntoTheLargestCountEndsTheProcess) {
  Stack stack(1);
  StackProbe::setCount(stack, kLargest);
  EXPECT_DEATH(stack.push(1), "^lockstack: cannot push: .*4294967295 items\n$");
  StackProbe::setCount(stack, 0);
}

}  // namespace
}  // namespace lockstack::testing
