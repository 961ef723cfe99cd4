// A program as users built it against lockstack 1.0: compiled from 1.0's
// headers (commit 6bd211a) and linked with 1.0's liblockstack.so.1, then run
// by `make abi` (.ci/abi.sh) on the library of today. Its inline operations
// reach a Stack's fields at 1.0's offsets and take the lock as 1.0's
// lock.hpp does; it uses every operation 1.0 had, on stacks of its own in
// every kind of storage, alone and from threads that contend for the lock
// beyond the capacity, and checks every result.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "stack/stack.hpp"

namespace {

int failures = 0;

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "1.0 program: %s\n", what);
  ++failures;
}

// Each operation, within the capacity of 2 and beyond it.
void useAlone(lockstack::Stack& stack) {
  for (std::uint32_t i = 1; i <= 5; ++i) stack.push(i);
  check(stack.count() == 5 && stack.top() == 5, "push, count, top");
  stack.swap();
  check(stack.pop() == 4 && stack.pop() == 5, "swap, pop");
  stack.setTop(30);
  check(stack.tryTop() == std::optional<std::uint32_t>(30), "setTop, tryTop");
  check(stack.tryPush(6) && stack.tryPush(7), "tryPush");
  const std::uint32_t batch[] = {8, 9, 10};
  check(stack.pushMany(batch, 3), "pushMany");
  std::uint32_t out[4] = {};
  check(stack.popMany(out, 4) == 4 && out[0] == 10 && out[3] == 7, "popMany");
  check(stack.tryPop() == std::optional<std::uint32_t>(6), "tryPop");
  stack.setCapacity(8);
  for (std::uint32_t i = 0; i < 8; ++i) stack.push(i);
  stack.popAll();
  check(stack.count() == 0 && !stack.tryPop() && stack.pop() == 0, "setCapacity, popAll");
}

// Threads that each push items of their own and pop as many, beyond the
// capacity, so that they wait for the lock: every item comes back once.
void useFromThreads(lockstack::Stack& stack) {
  constexpr std::uint32_t kThreads = 4;
  constexpr std::uint32_t kEach = 20000;
  std::vector<std::uint64_t> popped(kThreads, 0);
  std::vector<std::thread> threads;
  for (std::uint32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&stack, &popped, t] {
      for (std::uint32_t i = 1; i <= kEach; ++i) {
        stack.push(t * kEach + i);
        std::optional<std::uint32_t> item;
        while (!(item = stack.tryPop())) {
        }
        popped[t] += *item;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::uint64_t sum = 0;
  for (const std::uint64_t each : popped) sum += each;
  const std::uint64_t items = std::uint64_t{kThreads} * kEach;
  check(sum == items * (items + 1) / 2 && stack.count() == 0, "threads: items lost or doubled");
}

lockstack::Stack inStaticStorage(2);

}  // namespace

int main() {
  lockstack::Stack onTheStack(2);
  const auto onTheHeap = std::make_unique<lockstack::Stack>(2);
  for (lockstack::Stack* stack : {&onTheStack, onTheHeap.get(), &inStaticStorage}) {
    useAlone(*stack);
    useFromThreads(*stack);
  }
  if (failures != 0) return 1;
  std::puts("1.0 program: every operation of 1.0 gave 1.0's results");
  return 0;
}
