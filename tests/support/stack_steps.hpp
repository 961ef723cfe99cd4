// Steps: one stack operation with its argument and the result expected, so
// that a test is a table of sequences.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "lockstack/stack.hpp"

namespace lockstack::testing {

struct Step {
  enum class Op {
    kPush,
    kPop,
    kTop,
    kSetTop,
    kSwap,
    kPopAll,
    kSetCapacity,
    kCount,
    kTryPop,
    kTryTop,
    kTryPush,
    kPushMany,
    kPopMany,
    kCapacity,
    kEmpty,
    kWaitPop,
    kClose,
    kClosed,
    kCloseWhenIdle,
    kWaitPopMany,
  };
  Op op;
  std::uint32_t argument;               // push, setTop, setCapacity, tryPush, closeWhenIdle
  std::uint32_t result;                 // pop, top, count, capacity
  std::optional<std::uint32_t> item{};  // tryPop, tryTop, waitPop
  bool stored = false;                  // tryPush, pushMany; empty's and closed's result
  std::size_t max = 0;                  // popMany, waitPopMany
  std::vector<std::uint32_t> items{};   // pushMany's items, popMany's expected items
  std::chrono::nanoseconds timeout{};   // waitPop(Many); kNoTimeLimit: without one
};

inline constexpr std::chrono::nanoseconds kNoTimeLimit = std::chrono::nanoseconds::max();

inline Step push(std::uint32_t value) { return {Step::Op::kPush, value, 0}; }
inline Step pop(std::uint32_t expected) { return {Step::Op::kPop, 0, expected}; }
inline Step top(std::uint32_t expected) { return {Step::Op::kTop, 0, expected}; }
inline Step count(std::uint32_t expected) { return {Step::Op::kCount, 0, expected}; }
inline Step setTop(std::uint32_t value) { return {Step::Op::kSetTop, value, 0}; }
inline Step swap() { return {Step::Op::kSwap, 0, 0}; }
inline Step popAll() { return {Step::Op::kPopAll, 0, 0}; }
inline Step setCapacity(std::uint32_t capacity) { return {Step::Op::kSetCapacity, capacity, 0}; }
inline Step tryPop(std::optional<std::uint32_t> expected) {
  return {Step::Op::kTryPop, 0, 0, expected};
}
inline Step tryTop(std::optional<std::uint32_t> expected) {
  return {Step::Op::kTryTop, 0, 0, expected};
}
inline Step tryPush(std::uint32_t value, bool stored = true) {
  return {Step::Op::kTryPush, value, 0, std::nullopt, stored};
}
inline Step pushMany(std::vector<std::uint32_t> items, bool stored = true) {
  return {Step::Op::kPushMany, 0, 0, std::nullopt, stored, 0, std::move(items)};
}
// `expected`: the items popMany(max) gives, top first.
inline Step popMany(std::size_t max, std::vector<std::uint32_t> expected) {
  return {Step::Op::kPopMany, 0, 0, std::nullopt, false, max, std::move(expected)};
}

inline Step capacity(std::uint32_t expected) { return {Step::Op::kCapacity, 0, expected}; }
inline Step empty(bool expected) { return {Step::Op::kEmpty, 0, 0, std::nullopt, expected}; }
// waitPop(timeout), or waitPop() when the timeout is kNoTimeLimit.
inline Step waitPop(std::optional<std::uint32_t> expected,
                    std::chrono::nanoseconds timeout = kNoTimeLimit) {
  return {Step::Op::kWaitPop, 0, 0, expected, false, 0, {}, timeout};
}

// waitPopMany(max, timeout), or waitPopMany(max) when the timeout is
// kNoTimeLimit; `expected` as for popMany().
inline Step waitPopMany(std::size_t max, std::vector<std::uint32_t> expected,
                        std::chrono::nanoseconds timeout = kNoTimeLimit) {
  return {Step::Op::kWaitPopMany, 0, 0, std::nullopt, false, max, std::move(expected), timeout};
}

inline Step close() { return {Step::Op::kClose, 0, 0}; }
inline Step closed(bool expected) { return {Step::Op::kClosed, 0, 0, std::nullopt, expected}; }
inline Step closeWhenIdle(std::uint32_t workers) { return {Step::Op::kCloseWhenIdle, workers, 0}; }

inline std::ostream& operator<<(std::ostream& out, const std::vector<std::uint32_t>& items) {
  out << "{";
  for (std::size_t i = 0; i < items.size(); ++i) out << (i == 0 ? "" : ", ") << items[i];
  return out << "}";
}

inline std::ostream& operator<<(std::ostream& out, const std::optional<std::uint32_t>& item) {
  if (!item) return out << "nothing";
  return out << *item;
}

inline std::ostream& operator<<(std::ostream& out, const Step& step) {
  switch (step.op) {
    case Step::Op::kPush:
      return out << "push(" << step.argument << ")";
    case Step::Op::kPop:
      return out << "pop() == " << step.result;
    case Step::Op::kTop:
      return out << "top() == " << step.result;
    case Step::Op::kCount:
      return out << "count() == " << step.result;
    case Step::Op::kSetTop:
      return out << "setTop(" << step.argument << ")";
    case Step::Op::kSwap:
      return out << "swap()";
    case Step::Op::kPopAll:
      return out << "popAll()";
    case Step::Op::kSetCapacity:
      return out << "setCapacity(" << step.argument << ")";
    case Step::Op::kTryPop:
      return out << "tryPop() == " << step.item;
    case Step::Op::kTryTop:
      return out << "tryTop() == " << step.item;
    case Step::Op::kTryPush:
      return out << "tryPush(" << step.argument << ") == " << step.stored;
    case Step::Op::kPushMany:
      return out << "pushMany(" << step.items << ") == " << step.stored;
    case Step::Op::kPopMany:
      return out << "popMany(" << step.max << ") == " << step.items;
    case Step::Op::kCapacity:
      return out << "capacity() == " << step.result;
    case Step::Op::kEmpty:
      return out << "empty() == " << step.stored;
    case Step::Op::kWaitPop:
      if (step.timeout == kNoTimeLimit) return out << "waitPop() == " << step.item;
      return out << "waitPop(" << step.timeout.count() << " ns) == " << step.item;
    case Step::Op::kClose:
      return out << "close()";
    case Step::Op::kClosed:
      return out << "closed() == " << step.stored;
    case Step::Op::kCloseWhenIdle:
      return out << "closeWhenIdle(" << step.argument << ")";
    case Step::Op::kWaitPopMany:
      if (step.timeout == kNoTimeLimit)
        return out << "waitPopMany(" << step.max << ") == " << step.items;
      return out << "waitPopMany(" << step.max << ", " << step.timeout.count()
                 << " ns) == " << step.items;
  }
  return out;
}

// The buffer has room for the items expected and two more, which must keep
// their mark: max itself may be far larger (SIZE_MAX, say). Runs popMany or
// waitPopMany, as the step says.
inline void runPopMany(Stack& stack, const Step& step) {
  constexpr std::uint32_t kMark = 0xDEADBEEF;
  const std::size_t room = std::min(step.max, step.items.size() + 2);
  std::vector<std::uint32_t> out(room, kMark);
  std::size_t popped = 0;
  if (step.op == Step::Op::kPopMany) {
    popped = stack.popMany(out.data(), step.max);
  } else if (step.timeout == kNoTimeLimit) {
    popped = stack.waitPopMany(out.data(), step.max);
  } else {
    popped = stack.waitPopMany(out.data(), step.max, step.timeout);
  }
  ASSERT_EQ(popped, step.items.size());
  const std::uint32_t* const begin = out.data();
  EXPECT_EQ(std::vector<std::uint32_t>(begin, begin + popped), step.items);
  EXPECT_EQ(static_cast<std::size_t>(std::count(begin + popped, begin + room, kMark)),
            room - popped)
      << "popMany wrote past the items it popped";
}

// Runs `step` on `stack` and checks its result, if it has one.
inline void run(Stack& stack, const Step& step) {
  SCOPED_TRACE(::testing::Message() << step);
  switch (step.op) {
    case Step::Op::kPush:
      stack.push(step.argument);
      return;
    case Step::Op::kPop:
      EXPECT_EQ(stack.pop(), step.result);
      return;
    case Step::Op::kTop:
      EXPECT_EQ(stack.top(), step.result);
      return;
    case Step::Op::kCount:
      EXPECT_EQ(stack.count(), step.result);
      return;
    case Step::Op::kSetTop:
      stack.setTop(step.argument);
      return;
    case Step::Op::kSwap:
      stack.swap();
      return;
    case Step::Op::kPopAll:
      stack.popAll();
      return;
    case Step::Op::kSetCapacity:
      stack.setCapacity(step.argument);
      return;
    case Step::Op::kTryPop:
      EXPECT_EQ(stack.tryPop(), step.item);
      return;
    case Step::Op::kTryTop:
      EXPECT_EQ(stack.tryTop(), step.item);
      return;
    case Step::Op::kTryPush:
      EXPECT_EQ(stack.tryPush(step.argument), step.stored);
      return;
    case Step::Op::kPushMany:
      EXPECT_EQ(stack.pushMany(step.items.data(), step.items.size()), step.stored);
      return;
    case Step::Op::kPopMany:
      runPopMany(stack, step);
      return;
    case Step::Op::kCapacity:
      EXPECT_EQ(stack.capacity(), step.result);
      return;
    case Step::Op::kEmpty:
      EXPECT_EQ(stack.empty(), step.stored);
      return;
    case Step::Op::kWaitPop:
      EXPECT_EQ(step.timeout == kNoTimeLimit ? stack.waitPop() : stack.waitPop(step.timeout),
                step.item);
      return;
    case Step::Op::kClose:
      stack.close();
      return;
    case Step::Op::kClosed:
      EXPECT_EQ(stack.closed(), step.stored);
      return;
    case Step::Op::kCloseWhenIdle:
      stack.closeWhenIdle(step.argument);
      return;
    case Step::Op::kWaitPopMany:
      runPopMany(stack, step);
      return;
  }
}

inline void pushEach(Stack& stack, std::initializer_list<std::uint32_t> items) {
  for (std::uint32_t item : items) stack.push(item);
}

// Names each instance of a parameterized test after its case's `name`.
template <typename Case>
std::string nameOfCase(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// Pops as many items as count() gives, top first, and checks that none is
// left.
inline std::vector<std::uint32_t> popEverything(Stack& stack) {
  std::vector<std::uint32_t> items;
  for (std::uint32_t left = stack.count(); left != 0; --left) items.push_back(stack.pop());
  EXPECT_EQ(stack.count(), 0U);
  return items;
}

}  // namespace lockstack::testing
