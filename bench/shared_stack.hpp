// The stack as a program takes it from the shared library, beside the one
// stack-bench links statically: shared_stack.cpp is built into a module of
// its own, against liblockstack.so, and stack-bench loads it at run time.
#pragma once

#include <cstdint>

namespace lockstack::bench {

// The module's one entry: timedFillAndDrain (ledger.hpp) on the shared
// library's Stack. A C name, so that stack-bench finds it with dlsym.
extern "C" {
using SharedFillAndDrain = double(std::uint32_t capacity, std::uint32_t count, std::uint32_t cycles,
                                  const char* workload);
}
inline constexpr const char* kSharedFillAndDrainSymbol = "lockstack_bench_shared_fill_and_drain";

// The module's entry, loaded once and kept for the rest of the run; ends the
// program when the module cannot be loaded, or when its Stack would not be
// the shared library's (shared_stack_loader.cpp says what it checks).
SharedFillAndDrain& sharedFillAndDrain();

}  // namespace lockstack::bench
