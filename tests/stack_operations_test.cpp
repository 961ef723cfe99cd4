// What each operation returns and leaves on the stack, edge cases first. A
// case ends by popping every item, so "changes nothing" is checked on the
// whole contents, not only on the count. One thread alone: closeWhenIdle(1)
// makes it the last worker to wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <vector>

#include "lockstack/stack.hpp"
#include "tests/support/recorded_heap_test.hpp"
#include "tests/support/stack_steps.hpp"
#include "tests/support/watchdog.hpp"

namespace lockstack::testing {
namespace {

// Replays tables of stack operations on a single thread and compares both what the operations
// return and what they leave behind. Each case builds its own stack with the given capacity, runs
// its steps in order through run(), and is then emptied from the top to compare the whole contents
// with the expected list. A watchdog covers only the steps, since a wrong wait there would put the
// one thread to sleep with nobody left to wake it. Order matters within a case: each step starts
// from the stack as the previous one left it.
constexpr std::uint32_t kLargest = std::numeric_limits<std::uint32_t>::max();
// A request far above what a stack can hold. It has to be cut down to the count before sizes are
// computed from it, as multiplying it by the item size would overflow: popMany(kAll, {2}) on one
// item gives just that item.
constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();
// Selects the timed waitPop() with no time to wait. Such a call does not count as a waiting
// worker, so after closeWhenIdle(1) it finds the stack empty and leaves it open.
constexpr std::chrono::nanoseconds kNoWait{0};
// Also used negated, as a time limit that has already passed: on an empty stack that gives
// nothing, but an item that is there is still popped, as waitPop(5, -kShortWait) shows.
constexpr std::chrono::nanoseconds kShortWait = std::chrono::milliseconds(1);
// Far beyond the watchdog's patience: such a wait must not sleep at all.
constexpr std::chrono::nanoseconds kLongWait = std::chrono::hours(1);

// One row of the table. The capacity is a reservation and not a limit, so a case may hold more
// items than it. The items in left stand in the order in which pushes would put them there, the
// reverse of the order in which they are popped.
struct OperationsCase {
  const char* name;
  std::uint32_t capacity;
  std::vector<Step> steps;
  std::vector<std::uint32_t> left;  // the items left afterwards, bottom first
};

const OperationsCase kOperationsCases[] = {
    {"PopAndTopOnEmptyGiveZero",
     1,
     {pop(0), top(0), count(0), push(5), pop(5), pop(0), top(0)},
     {}},
    {"ZeroIsAnItem", 1, {push(0), top(0), count(1)}, {0}},
    {"LargestItemComesBackUnchanged", 1, {push(kLargest), top(kLargest), count(1)}, {kLargest}},
    {"LargestItemPopsUnchanged", 1, {push(kLargest), push(1), pop(1), pop(kLargest)}, {}},
    {"LastInFirstOut",
     2,
     {push(1), push(2), push(3), top(3), pop(3), push(4), count(3)},
     {1, 2, 4}},
    {"ConstructedWithZeroCapacityHoldsItems", 0, {push(1), push(2), count(2)}, {1, 2}},
    {"SetTopOnEmptyDoesNothing", 1, {setTop(7), count(0), top(0)}, {}},
    {"SetTopChangesOnlyTheTop",
     1,
     {push(1), push(2), push(3), setTop(9), top(9), count(3)},
     {1, 2, 9}},
    {"SwapOnEmptyDoesNothing", 1, {swap(), count(0)}, {}},
    {"SwapWithOneItemDoesNothing", 1, {push(4), swap(), top(4), count(1)}, {4}},
    {"SwapWithTwoItemsExchangesThem", 1, {push(1), push(2), swap(), top(1), count(2)}, {2, 1}},
    {"SwapExchangesTheTwoTopmost",
     1,
     {push(1), push(2), push(3), swap(), top(2), count(3)},
     {1, 3, 2}},
    {"TwoSwapsRestoreTheOrder", 1, {push(1), push(2), push(3), swap(), swap()}, {1, 2, 3}},
    {"PopAllOnEmptyDoesNothing", 1, {popAll(), count(0), push(6)}, {6}},
    {"PopAllRemovesEveryItem",
     1,
     {push(1), push(2), push(3), popAll(), count(0), pop(0), push(5)},
     {5}},
    {"SetCapacityBelowTheCountRemovesNoItem",
     4,
     {push(1), push(2), push(3), push(4), setCapacity(2), count(4), setCapacity(0), count(4)},
     {1, 2, 3, 4}},
    {"PushWorksAfterCapacityZeroAndPopAll",
     1,
     {push(1), push(2), setCapacity(0), popAll(), count(0), push(8), pop(8), push(9)},
     {9}},
    {"TryPopAndTryTopOnEmptyGiveNothing",
     1,
     {tryPop(std::nullopt), tryTop(std::nullopt), count(0), push(5), tryPop(5),
      tryPop(std::nullopt), tryTop(std::nullopt)},
     {}},
    {"TryPopAndTryTopTellZeroFromEmpty",
     1,
     {push(0), tryTop(0), count(1), tryPop(0), tryTop(std::nullopt), tryPop(std::nullopt)},
     {}},
    {"TryPopAndTryTopGiveTheLargestItem",
     1,
     {push(1), push(kLargest), tryTop(kLargest), tryPop(kLargest), tryTop(1), count(1)},
     {1}},
    {"TryPushStoresLikePush",
     1,
     {tryPush(0), tryPush(kLargest), tryPush(3), top(3), count(3)},
     {0, kLargest, 3}},
    {"PushManyPutsTheLastItemOnTop", 1, {pushMany({1, 2, 3}), top(3), count(3)}, {1, 2, 3}},
    {"PushManyOfOneIsAPush", 1, {pushMany({kLargest}), tryTop(kLargest)}, {kLargest}},
    {"PushManyOfNoneChangesNothing",
     1,
     {pushMany({}), count(0), push(4), pushMany({}), count(1)},
     {4}},
    {"PushManyWithinAndBeyondTheCapacity",
     3,
     {push(1), pushMany({0, kLargest}), pushMany({0, 0, 7}), count(6)},
     {1, 0, kLargest, 0, 0, 7}},
    {"PopManyTakesTheTopFirst", 1, {pushMany({1, 2, 3, 4}), popMany(3, {4, 3, 2}), count(1)}, {1}},
    {"PopManyOfOneIsAPop", 1, {push(1), push(2), popMany(1, {2}), top(1)}, {1}},
    {"PopManyOfZeroChangesNothing", 1, {push(1), push(2), popMany(0, {}), count(2)}, {1, 2}},
    {"PopManyAboveTheCountTakesEveryItem",
     1,
     {pushMany({0, kLargest, 0}), popMany(4, {0, kLargest, 0}), count(0), push(5)},
     {5}},
    {"PopManyOnEmptyGivesNone",
     1,
     {popMany(3, {}), popMany(kAll, {}), tryPop(std::nullopt), push(2), popMany(kAll, {2})},
     {}},
    {"CapacityIsTheReservation",
     3,
     {capacity(3), pushMany({1, 2, 3, 4}), capacity(3), setCapacity(8), capacity(8), setCapacity(0),
      capacity(0), count(4)},
     {1, 2, 3, 4}},
    {"CapacityZeroAtConstructionIsOne", 0, {capacity(1), push(1), push(2), capacity(1)}, {1, 2}},
    {"EmptyOnlyWithoutItems",
     1,
     {empty(true), push(0), empty(false), pop(0), empty(true), pushMany({1, 2}), popMany(1, {2}),
      empty(false)},
     {1}},
    {"WaitPopTakesTheTopItem",
     1,
     {pushMany({0, 1, kLargest}), waitPop(kLargest), waitPop(1, kNoWait), waitPop(0, kShortWait),
      count(0)},
     {}},
    {"WaitPopOnEmptyGivesNothingOnceItsTimeIsUp",
     1,
     {waitPop(std::nullopt, kNoWait), waitPop(std::nullopt, kShortWait),
      waitPop(std::nullopt, -kShortWait), push(5), waitPop(5, -kShortWait),
      waitPop(std::nullopt, kShortWait), push(6)},
     {6}},
    {"AClosedStackDrainsTopFirstThenGivesNothingAtOnce",
     1,
     {pushMany({1, 2, 3}), closed(false), close(), closed(true), waitPop(3), waitPop(2, kLongWait),
      tryPop(1), waitPop(std::nullopt), waitPop(std::nullopt, kLongWait), close(), closed(true)},
     {}},
    {"APushAfterCloseIsStoredAndHandedOut",
     1,
     {close(), push(4), pushMany({5, 6}), count(3), waitPop(6), waitPop(5, kLongWait), top(4)},
     {4}},
    {"TheOneWorkerFindingTheStackEmptyClosesIt",
     1,
     {closeWhenIdle(1), closed(false), push(7), waitPop(7), closed(false), waitPop(std::nullopt),
      closed(true), push(8), waitPop(8, kLongWait), waitPop(std::nullopt, kLongWait), push(9)},
     {9}},
    {"AWaitPopOfZeroTimeIsNoWaiter",
     1,
     {closeWhenIdle(1), waitPop(std::nullopt, kNoWait), closed(false),
      waitPop(std::nullopt, kLongWait), closed(true)},
     {}},
    {"WaitPopManyTakesTheTopFirst",
     1,
     {pushMany({1, 2, 3, 4, 5}), waitPopMany(3, {5, 4, 3}), waitPopMany(1, {2}, kNoWait),
      waitPopMany(kAll, {1}, kShortWait), count(0)},
     {}},
    {"WaitPopManyOnEmptyGivesNoneOnceItsTimeIsUp",
     1,
     {waitPopMany(3, {}, kNoWait), waitPopMany(3, {}, kShortWait), waitPopMany(3, {}, -kShortWait),
      push(5), waitPopMany(kAll, {5}, -kShortWait), waitPopMany(1, {}, kShortWait), push(6)},
     {6}},
    {"WaitPopManyOfZeroReturnsAtOnce",
     1,
     {waitPopMany(0, {}), waitPopMany(0, {}, kLongWait), push(1), waitPopMany(0, {}), count(1)},
     {1}},
    {"WaitPopManyDrainsAClosedStackThenGivesNoneAtOnce",
     1,
     {close(), waitPopMany(2, {}), pushMany({1, 2, 3}), waitPopMany(2, {3, 2}, kLongWait),
      waitPopMany(2, {1}), waitPopMany(2, {}), waitPopMany(kAll, {}, kLongWait)},
     {}},
    {"TheOneWorkerFindingTheStackEmptyInWaitPopManyClosesIt",
     1,
     {closeWhenIdle(1), waitPopMany(2, {}, kNoWait), closed(false), push(7), waitPopMany(2, {7}),
      closed(false), waitPopMany(2, {}), closed(true)},
     {}},
    {"CloseWhenIdleOfZeroNeverCloses",
     1,
     {closeWhenIdle(1), closeWhenIdle(0), waitPop(std::nullopt, kShortWait), closed(false), push(1),
      closeWhenIdle(1), closed(false)},
     {1}},
};

// Cases print by name: their raw bytes include padding.
void PrintTo(const OperationsCase& c, std::ostream* out) { *out << c.name; }

// RecordedHeapTest is already a GoogleTest fixture, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second ::testing::Test base.
class StackOperationsTest : public RecordedHeapTest,
                            public ::testing::WithParamInterface<OperationsCase> {};

// The stack lives outside the inner block, so it is still there to be emptied once the watchdog
// has gone.
TEST_P(StackOperationsTest, LeavesTheExpectedItems) {
  const OperationsCase& test = GetParam();
  Stack stack(test.capacity);
  {
    // A waitPop() that should return at once and sleeps instead ends here.
    std::atomic<std::uint64_t> stepsRun{0};
    // Declared after the counter it is given, and so destroyed before it.
    const Watchdog watchdog(test.name, stepsRun, test.steps.size());
    for (const Step& step : test.steps) {
      run(stack, step);
      // Counted only once the step has returned: if the third step hangs, the counter stays at 2.
      stepsRun.fetch_add(1);
    }
  }

  // Turned round to match the order of popping: {1, 2, 4} in the table becomes {4, 2, 1}.
  const std::vector<std::uint32_t> topFirst(test.left.rbegin(), test.left.rend());
  // This works for cases that end closed as well, because closing keeps the items:
  // APushAfterCloseIsStoredAndHandedOut still has its 4 to give.
  EXPECT_EQ(popEverything(stack), topFirst);
  // Zero is what pop() gives on an empty stack, so this also checks that popping past the end does
  // no harm to the result.
  EXPECT_EQ(stack.pop(), 0U);
}

// GoogleTest wants the generated names to be unique within the suite and free of spaces and
// punctuation, which a new row's name has to respect.
INSTANTIATE_TEST_SUITE_P(Cases, StackOperationsTest, ::testing::ValuesIn(kOperationsCases),
                         nameOfCase<OperationsCase>);

}  // namespace
}  // namespace lockstack::testing
