// The benchmark workloads, registered for the stack and every peer.
#pragma once

#include <cstdint>
#include <string>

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
  // Rounds of the growth rows, which take more than the others (a round
  // times every stack of the row; workloads.cpp says why), and the pushes and
  // pops, at least, of each stack's slice of a round.
  int growthRounds;
  std::uint64_t growthSlicePairs;
  // The vertices of the traversal's graph, and how many times the sleeping
  // waiters are woken by a close.
  std::uint32_t traversalVertices;
  int shutdownCloses;
  // The items that pass through the pipeline's worklist.
  std::uint32_t pipelineItems;
};

inline constexpr Budget kFullBudget{20'000'000, 0.2,       0.5, 2000,     27,
                                    1 << 17,    1'000'000, 200, 1'000'000};
inline constexpr Budget kQuickBudget{100'000, 0.01, 0.05, 100, 3, 1 << 10, 10'000, 10, 10'000};

// `callerWorkRounds` fixes the length of the caller's work, as a run's
// context reports it (caller_work_rounds), so that runs of two builds do the
// same work; 0 calibrates it on this run.
void registerWorkloads(const Budget& budget, std::uint64_t callerWorkRounds);
// The batch workloads (batches.cpp).
void registerBatchWorkloads(const Budget& budget);
// Consumers that wait for items (waiting.cpp).
void registerWaitingWorkloads(const Budget& budget);
// The worklist's traversal, waitPop beside tryPop, and the shutdown
// (traversal.cpp).
void registerTraversalWorkloads(const Budget& budget);

// The two-stage pipeline (pipeline.cpp); `only` names the one variant to
// run, for a count of its system calls, or is empty for all of them.
void registerPipelineWorkloads(const Budget& budget, const std::string& only);

}  // namespace lockstack::bench
