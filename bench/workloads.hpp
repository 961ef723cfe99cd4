// The benchmark workloads, registered for the stack and every peer.
#pragma once

#include <cstdint>

namespace lockstack::bench {

// How much work the workloads whose iteration count is fixed may do: those
// that refill a stack outside the timed part, and so cannot let the timed part
// alone decide how often to run.
struct Budget {
  // Items pushed, in all, to refill the stacks that popAll empties.
  std::uint64_t popAllRefills;
  // How long each run of threads sharing one stack lasts, batches included.
  double sharedSeconds;
  // How long the idle consumers wait, and how many items are handed over one
  // at a time to a waiting consumer.
  double idleSeconds;
  int handOffs;
  // Rounds of each growth row, which takes more than the others: there a
  // round's speed swings with the state of the heap and of the machine
  // (rounds of one row differ by up to 2x), while the stack and the floor
  // differ by a few percent.
  int growthRounds;
};

inline constexpr Budget kFullBudget{20'000'000, 0.2, 0.5, 2000, 27};
inline constexpr Budget kQuickBudget{100'000, 0.01, 0.05, 100, 3};

// `callerWorkRounds` fixes the length of the caller's work, as a run's
// context reports it (caller_work_rounds), so that runs of two builds do the
// same work; 0 calibrates it on this run.
void registerWorkloads(const Budget& budget, std::uint64_t callerWorkRounds);
// The batch workloads (batches.cpp).
void registerBatchWorkloads(const Budget& budget);
// Consumers that wait for items (waiting.cpp).
void registerWaitingWorkloads(const Budget& budget);

}  // namespace lockstack::bench
