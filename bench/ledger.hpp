// The single-thread fill-then-drain loop and the checks that every item came
// back, shared by stack-bench and by the module that runs the loop on the
// shared library's Stack (shared_stack.cpp), so that both time the same code.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "bench/die.hpp"
#include "bench/timed_run.hpp"

namespace lockstack::bench {

// The sums of what went in and what came out; items are never 0, so a pop
// that finds the stack empty shows up as a missing item.
class Ledger {
 public:
  template <class S>
  void push(S& stack, std::uint32_t value) {
    stack.push(value);
    pushed_ += value;
  }

  template <class S>
  void pop(S& stack) {
    const std::uint32_t value = stack.pop();
    benchmark::DoNotOptimize(value);
    popped_ += value;
  }

  template <class S>
  void fill(S& stack, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) push(stack, itemFor(i));
  }

  template <class S>
  void drain(S& stack, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) pop(stack);
  }

  std::uint64_t pushed() const { return pushed_; }
  std::uint64_t popped() const { return popped_; }

  static std::uint32_t itemFor(std::uint32_t i) { return i % 0xffff'fffeU + 1; }

 private:
  std::uint64_t pushed_ = 0;
  std::uint64_t popped_ = 0;
};

// Every item pushed came back, and nothing is left behind.
template <class S>
void expectDrained(S& stack, std::uint64_t pushed, std::uint64_t popped, const char* workload) {
  if (pushed != popped)
    die((std::string(workload) + ": the items popped are not those pushed").c_str());
  if (stack.pop() != 0) die((std::string(workload) + ": items are left on the stack").c_str());
}

// The CPU time per push + pop, in nanoseconds, of `cycles` times pushing
// `count` items on a fresh stack of `capacity` slots and popping them all.
// Untimed once first, so that the timed cycles start from the block's steady
// place in the heap; the stack is gone when it returns, so that the next one
// finds the heap as this one did.
template <class S>
double timedFillAndDrain(std::uint32_t capacity, std::uint32_t count, std::uint32_t cycles,
                         const char* workload) {
  S stack(capacity);
  Ledger ledger;
  ledger.fill(stack, count);
  ledger.drain(stack, count);
  const double start = threadCpuSeconds();
  for (std::uint32_t cycle = 0; cycle < cycles; ++cycle) {
    ledger.fill(stack, count);
    ledger.drain(stack, count);
  }
  const double seconds = threadCpuSeconds() - start;
  expectDrained(stack, ledger.pushed(), ledger.popped(), workload);
  return seconds * 1e9 / (static_cast<double>(count) * cycles);
}

// Pushes `count` items on a stack of `capacity` slots and pops them all,
// again and again.
template <class S>
void fillAndDrain(benchmark::State& state, std::uint32_t capacity, std::uint32_t count,
                  const char* workload) {
  S stack(capacity);
  Ledger ledger;
  // Untimed once, so that every timed round starts from the block's steady
  // place in the heap.
  ledger.fill(stack, count);
  ledger.drain(stack, count);
  for (auto _ : state) {
    ledger.fill(stack, count);
    ledger.drain(stack, count);
  }
  expectDrained(stack, ledger.pushed(), ledger.popped(), workload);
  state.counters["items"] = count;
}

}  // namespace lockstack::bench
