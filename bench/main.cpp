// stack-bench: the stack beside the stacks a C++ user would pick instead.
//
// Takes Google Benchmark's flags, and --quick for a short pass that runs
// every workload but refills the emptied stacks less often.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>

#include "bench/workloads.hpp"

namespace {

// Removes `flag` from the arguments, so that the benchmark library does not
// reject it; true when it was there.
bool takeFlag(int& argc, char** argv, const char* flag) {
  char** const end = argv + argc;
  char** const kept = std::remove_if(
      argv + 1, end, [flag](const char* arg) { return std::strcmp(arg, flag) == 0; });
  const bool found = kept != end;
  argc = static_cast<int>(kept - argv);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = takeFlag(argc, argv, "--quick");
  const lockstack::bench::Budget& budget =
      quick ? lockstack::bench::kQuickBudget : lockstack::bench::kFullBudget;
  lockstack::bench::registerWorkloads(budget);
  lockstack::bench::registerBatchWorkloads(budget);
  lockstack::bench::registerWaitingWorkloads(budget);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
