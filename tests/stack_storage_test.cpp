// How many slots a stack holds after each step, read through the allocator,
// how many re-sizes each step asks for, and which allocator calls the steps
// make.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include "lockstack/stack.hpp"
#include "tests/support/recorded_heap_test.hpp"
#include "tests/support/recording_allocator.hpp"
#include "tests/support/stack_steps.hpp"

namespace lockstack::testing {
namespace {

// Checks when the stack's block of memory grows, shrinks, is replaced or is given up, by watching
// the allocator from outside. The table cases replay steps and compare the slots held after each
// one, and also the number of re-size requests where a row gives it. The tests after the table
// look at the allocator's call count and event log directly, for steps that must make no call and
// for the order of calls in popAll(). All of them measure differences from a reading taken
// beforehand, as the log also covers earlier work on the same stack.
struct SizedStep {
  Step step;
  std::size_t slots;                     // held once the step is done
  std::optional<std::size_t> resizes{};  // re-size requests the step makes, where checked
};

// The size at construction has its own field because it can differ from the capacity asked for: a
// capacity of 0 starts with 1 slot.
struct StorageCase {
  const char* name;
  std::uint32_t capacity;
  std::size_t slotsAtConstruction;
  std::vector<SizedStep> steps;
};

// After a step that changes the count, the slots held are max(count, capacity). With capacity 2
// and 4 items, popMany(3) leaves 1 item and 2 slots, in one re-size. setCapacity() differs: it
// never cuts the block when the new capacity is at or below the count, so 4 slots with 3 items
// stay 4 after setCapacity(1), and the next pop goes straight to max(2, 1) = 2. Letting the block
// go at capacity 0 is a release and counts as 0 re-sizes.
const StorageCase kStorageCases[] = {
    {"ZeroCapacityReservesOneSlot", 0, 1, {{push(1), 1}, {push(2), 2}, {pop(2), 1}}},
    {"OneSlotPerPushAndPopBeyondTheCapacity",
     1,
     1,
     {{push(1), 1},
      {push(2), 2},
      {push(3), 3},
      {pop(3), 2},
      {pop(2), 1},
      {pop(1), 1},
      {pop(0), 1}}},
    {"WithinTheCapacityTheSizeHolds",
     3,
     3,
     {{push(1), 3}, {push(2), 3}, {push(3), 3}, {push(4), 4}, {pop(4), 3}, {pop(3), 3}}},
    {"PopAllRenewsToTheCapacity",
     2,
     2,
     {{push(1), 2}, {push(2), 2}, {push(3), 3}, {popAll(), 2}, {popAll(), 2}, {push(7), 2}}},
    {"SetCapacityGrows",
     1,
     1,
     {{push(1), 1}, {push(2), 2}, {setCapacity(5), 5}, {push(3), 5}, {push(6), 5}, {pop(6), 5}}},
    {"SetCapacityGrowsOnlyToTheCount",
     1,
     1,
     {{push(1), 1}, {push(2), 2}, {push(3), 3}, {setCapacity(2), 3}, {pop(3), 2}, {pop(2), 2}}},
    {"SetCapacityShrinksToTheCapacityAboveTheCount",
     6,
     6,
     {{push(1), 6}, {push(2), 6}, {setCapacity(3), 3}, {pop(2), 3}}},
    {"SetCapacityAtOrBelowTheCountKeepsTheSize",
     4,
     4,
     {{push(1), 4},
      {push(2), 4},
      {push(3), 4},
      {setCapacity(3), 4},
      {setCapacity(1), 4},
      {pop(3), 2},
      {pop(2), 1},
      {pop(1), 1}}},
    {"CapacityZeroLetsTheBlockGo",
     1,
     1,
     {{push(1), 1},
      {push(2), 2},
      {setCapacity(0), 2},
      {pop(2), 1},
      {pop(1), 0},
      {pop(0), 0},
      {push(5), 1},
      {popAll(), 0},
      {push(6), 1},
      {pop(6), 0}}},
    {"TryPopShrinksLikePop",
     1,
     1,
     {{pushMany({1, 2, 3}), 3, 1},
      {tryPop(3), 2, 1},
      {tryPop(2), 1, 1},
      {tryPop(1), 1, 0},
      {tryPop(std::nullopt), 1, 0},
      {tryTop(std::nullopt), 1, 0}}},
    {"WaitPopShrinksLikePop",
     1,
     1,
     {{pushMany({1, 2, 3}), 3, 1},
      {waitPop(3), 2, 1},
      {waitPop(2, std::chrono::nanoseconds(0)), 1, 1},
      {waitPop(1, std::chrono::milliseconds(1)), 1, 0},
      {waitPop(std::nullopt, std::chrono::milliseconds(1)), 1, 0}}},
    {"TryPushGrowsOneSlotBeyondTheCapacity",
     2,
     2,
     {{tryPush(1), 2, 0}, {tryPush(2), 2, 0}, {tryPush(3), 3, 1}, {tryPush(4), 4, 1}}},
    {"PushManyWithinTheCapacityNeverResizes",
     4,
     4,
     {{pushMany({}), 4, 0},
      {pushMany({1, 2, 3}), 4, 0},
      {pushMany({4}), 4, 0},
      {pushMany({}), 4, 0},
      {popMany(0, {}), 4, 0},
      {popMany(3, {4, 3, 2}), 4, 0}}},
    {"PushManyBeyondTheCapacityGrowsOnceToTheNewCount",
     2,
     2,
     {{push(1), 2, 0},
      {pushMany({2, 3, 4, 5, 6}), 6, 1},
      {pushMany({}), 6, 0},
      {pushMany({7}), 7, 1},
      {pushMany({8, 9, 10}), 10, 1}}},
    {"PopManyShrinksOnceToMaxOfCountAndCapacity",
     2,
     2,
     {{pushMany({1, 2, 3, 4, 5, 6}), 6, 1},
      {popMany(0, {}), 6, 0},
      {popMany(2, {6, 5}), 4, 1},
      {popMany(3, {4, 3, 2}), 2, 1},
      {popMany(5, {1}), 2, 0},
      {popMany(5, {}), 2, 0}}},
    {"PushManyShrinksABlockLeftLargerToTheNewCount",
     5,
     5,
     {{pushMany({1, 2}), 5, 0}, {setCapacity(1), 5, 0}, {pushMany({3, 4}), 4, 1}}},
    {"PushManyOntoABlockLeftJustLargeEnoughNeverResizes",
     5,
     5,
     {{pushMany({1, 2}), 5, 0}, {setCapacity(1), 5, 0}, {pushMany({3, 4, 5}), 5, 0}}},
    {"AfterPopAllPopsWithinTheCapacityNeverResize",
     2,
     2,
     {{push(1), 2, 0},
      {push(2), 2, 0},
      {push(3), 3, 1},
      {popAll(), 2, 1},
      {push(4), 2, 0},
      {pop(4), 2, 0}}},
    {"PopManyLetsTheBlockGoAtCapacityZero",
     1,
     1,
     {{pushMany({1, 2, 3}), 3, 1},
      {setCapacity(0), 3, 0},
      {popMany(3, {3, 2, 1}), 0, 0},
      {pushMany({4, 5}), 2, 1},
      {popMany(1, {5}), 1, 1}}},
};

// Cases print by name: their raw bytes include padding.
void PrintTo(const StorageCase& c, std::ostream* out) { *out << c.name; }

class StackStorageTest : public RecordedHeapTest,
                         public ::testing::WithParamInterface<StorageCase> {
 protected:
  // Totals the whole log, so callers subtract an earlier reading. A request for a fresh block
  // counts too, since it is logged as a kResize with a null block; releases do not.
  std::size_t resizesSoFar() const {
    std::size_t resizes = 0;
    for (const RecordingAllocator::Event& event : allocator_.events())
      resizes += event.kind == RecordingAllocator::Event::Kind::kResize ? 1 : 0;
    return resizes;
  }
};

TEST_P(StackStorageTest, HoldsTheExpectedSlots) {
  const StorageCase& test = GetParam();
  Stack stack(test.capacity);
  // Checked before the first step, so that a wrong initial size is not blamed on that step.
  EXPECT_EQ(slotsHeld(), test.slotsAtConstruction);
  for (const SizedStep& sized : test.steps) {
    // Read anew for each step, so the difference below belongs to this step alone.
    const std::size_t before = resizesSoFar();
    run(stack, sized.step);
    // An EXPECT and not an ASSERT: the later steps still run and report after a mismatch.
    EXPECT_EQ(slotsHeld(), sized.slots) << "after " << sized.step;
    // Tests whether a number was given, not whether it is nonzero: a row with 0 is checked for
    // making no request, and a row without a number is not checked.
    if (sized.resizes) {
      EXPECT_EQ(resizesSoFar() - before, *sized.resizes) << "in " << sized.step;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, StackStorageTest, ::testing::ValuesIn(kStorageCases),
                         nameOfCase<StorageCase>);

using StackStorageCallsTest = RecordedHeapTest;

// Takes the count from 0 to the capacity of 4 and back to 0, with calls on the empty stack at both
// ends.
TEST_F(StackStorageCallsTest, NoAllocatorCallWhileTheCountStaysWithinTheCapacity) {
  Stack stack(4);
  // Read after construction, whose own allocation must not count.
  const std::size_t before = allocator_.calls();
  // The expected values follow from the steps: swap() turns 1, 2, 3, 4 into 1, 2, 4, 3, setTop(5)
  // replaces the 3, and the pops then give 5, 4, 2, 1 and finally 0 for the empty stack.
  for (const Step& step :
       {pop(0), popAll(), push(1), push(2), push(3), push(4), swap(), setTop(5), top(5), count(4),
        setCapacity(4), pop(5), pop(4), setCapacity(4), pop(2), pop(1), pop(0)}) {
    run(stack, step);
  }
  EXPECT_EQ(allocator_.calls(), before);
}

TEST_F(StackStorageCallsTest, NoAllocatorCallForTheSizeAlreadyHeld) {
  Stack stack(1);
  // Goes two items beyond the capacity of 1, so the block holds exactly 3 slots, one for each
  // item.
  pushEach(stack, {1, 2, 3});
  const std::size_t before = allocator_.calls();
  stack.setCapacity(2);  // max(count 3, capacity 2): the 3 slots held
  // Now the capacity equals the count, and the size needed is still 3.
  stack.setCapacity(3);
  EXPECT_EQ(allocator_.calls(), before);
  EXPECT_EQ(slotsHeld(), 3U);
}

// Three items on a capacity of 2 make the block larger than the capacity, which is what makes
// popAll() replace it; within the capacity it would make no allocator call. While the new block is
// being obtained the old one is still held.
TEST_F(StackStorageCallsTest, PopAllObtainsTheFreshBlockBeforeReleasingTheOld) {
  Stack stack(2);
  pushEach(stack, {1, 2, 3});
  // Also the index of the first event that popAll() adds.
  const std::size_t before = allocator_.events().size();
  stack.popAll();

  const std::vector<RecordingAllocator::Event> events = allocator_.events();
  // Has to stop the test on failure, as the two elements read next might not exist.
  ASSERT_EQ(events.size(), before + 2) << "one allocation and one release";
  const RecordingAllocator::Event& obtained = events[before];
  const RecordingAllocator::Event& released = events[before + 1];
  EXPECT_EQ(obtained.kind, RecordingAllocator::Event::Kind::kResize);
  EXPECT_EQ(obtained.block, nullptr) << "a fresh block, not a re-size of the old";
  // Sized by the capacity of 2, not by the 3 items removed: 2 * 4 = 8 bytes.
  EXPECT_EQ(obtained.bytes, 2 * sizeof(std::uint32_t));
  EXPECT_EQ(released.kind, RecordingAllocator::Event::Kind::kRelease);
  // The block given back must not be the one just obtained, which the stack goes on using.
  EXPECT_NE(released.block, obtained.result);
  EXPECT_EQ(slotsHeld(), 2U);
}

}  // namespace
}  // namespace lockstack::testing
