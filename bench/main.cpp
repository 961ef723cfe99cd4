// stack-bench: the stack beside the stacks a C++ user would pick instead.
//
// Takes Google Benchmark's flags, --quick for a short pass that runs every
// workload but refills the emptied stacks less often, and
// --caller_work_rounds=N to do the caller's work of an earlier run instead of
// calibrating it (bench/lock_trial.py runs two builds on the same work), and
// --pipeline_only=NAME to run a single variant of the pipeline
// (bench/futex_count.py counts its system calls).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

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

// Removes every `prefix`VALUE argument; the last VALUE as a number, 0 when
// there was none.
std::uint64_t takeNumber(int& argc, char** argv, const char* prefix) {
  const std::size_t length = std::strlen(prefix);
  std::uint64_t value = 0;
  char** const end = argv + argc;
  char** const kept = std::remove_if(argv + 1, end, [&](const char* arg) {
    if (std::strncmp(arg, prefix, length) != 0) return false;
    value = std::strtoull(arg + length, nullptr, 10);
    return true;
  });
  argc = static_cast<int>(kept - argv);
  return value;
}

// Removes every `prefix`VALUE argument; the last VALUE, empty when there
// was none.
std::string takeText(int& argc, char** argv, const char* prefix) {
  const std::size_t length = std::strlen(prefix);
  std::string value;
  char** const end = argv + argc;
  char** const kept = std::remove_if(argv + 1, end, [&](const char* arg) {
    if (std::strncmp(arg, prefix, length) != 0) return false;
    value = arg + length;
    return true;
  });
  argc = static_cast<int>(kept - argv);
  return value;
}

// The processor's model as Linux names it, for the report: the same code
// gives other ratios on another processor (a locked instruction costs some
// processors three times what it costs others).
std::string processorModel() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  const std::string key = "model name";
  for (std::string line; std::getline(cpuinfo, line);) {
    const std::size_t colon = line.find(':');
    if (line.compare(0, key.size(), key) == 0 && colon != std::string::npos) {
      return line.substr(line.find_first_not_of(" \t", colon + 1));
    }
  }
  return "an unnamed processor";
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = takeFlag(argc, argv, "--quick");
  const lockstack::bench::Budget& budget =
      quick ? lockstack::bench::kQuickBudget : lockstack::bench::kFullBudget;
  const std::uint64_t callerWorkRounds = takeNumber(argc, argv, "--caller_work_rounds=");
  lockstack::bench::registerWorkloads(budget, callerWorkRounds);
  lockstack::bench::registerBatchWorkloads(budget);
  lockstack::bench::registerWaitingWorkloads(budget);
  lockstack::bench::registerTraversalWorkloads(budget);
  lockstack::bench::registerPipelineWorkloads(budget, takeText(argc, argv, "--pipeline_only="));
  benchmark::AddCustomContext("processor", processorModel());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
