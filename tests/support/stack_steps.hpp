// Steps: one stack operation with its argument and, for pop, top and count,
// the result expected, so that a test is a table of sequences.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "stack/stack.hpp"

namespace lockstack::testing {

struct Step {
  enum class Op { kPush, kPop, kTop, kSetTop, kSwap, kPopAll, kSetCapacity, kCount };
  Op op;
  std::uint32_t argument;  // push, setTop, setCapacity
  std::uint32_t result;    // pop, top, count
};

inline Step push(std::uint32_t value) { return {Step::Op::kPush, value, 0}; }
inline Step pop(std::uint32_t expected) { return {Step::Op::kPop, 0, expected}; }
inline Step top(std::uint32_t expected) { return {Step::Op::kTop, 0, expected}; }
inline Step count(std::uint32_t expected) { return {Step::Op::kCount, 0, expected}; }
inline Step setTop(std::uint32_t value) { return {Step::Op::kSetTop, value, 0}; }
inline Step swap() { return {Step::Op::kSwap, 0, 0}; }
inline Step popAll() { return {Step::Op::kPopAll, 0, 0}; }
inline Step setCapacity(std::uint32_t capacity) { return {Step::Op::kSetCapacity, capacity, 0}; }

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
  }
  return out;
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
