// The module that runs the fill-then-drain loop on lockstack::Stack as a
// program sees it when it links liblockstack.so: compiled with
// LOCKSTACK_SHARED, its copies of the header's inline code call the
// library's out-of-line functions through the procedure linkage table. It
// is built with hidden visibility, as a program exports nothing, so that
// its own inline copies are called directly; only the entry is exported.
#include "bench/shared_stack.hpp"

#include "bench/ledger.hpp"
#include "lockstack/stack.hpp"

#if !defined(LOCKSTACK_SHARED)
#error "the module must see the stack as the shared library's users do"
#endif

extern "C" __attribute__((visibility("default"))) double lockstack_bench_shared_fill_and_drain(
    std::uint32_t capacity, std::uint32_t count, std::uint32_t cycles, const char* workload) {
  return lockstack::bench::timedFillAndDrain<lockstack::Stack>(capacity, count, cycles, workload);
}
