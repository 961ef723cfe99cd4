// A program of a user's, built with -fsanitize=thread against an installed
// lockstack that was built without it, as a distribution's is. Every mode
// but the last uses the stack correctly, and ThreadSanitizer must report
// nothing, although the lock is taken in the uninstrumented library whenever
// threads contend, a wait, a close, popAll() and setCapacity() take it there
// always, and the library re-sizes the storage in those holds (through the
// C heap, which ThreadSanitizer sees wherever it is called from):
//   within-capacity  threads sharing a worklist within its capacity, a
//                    hand-off to a waiter and one to a waiter sent away by
//                    a close;
//   beyond-capacity  pushes beyond the capacity, taken by waitPop()s that
//                    shrink the storage as they leave with an item;
//   batches          pushMany() and popMany() beyond the capacity, beside
//                    those waitPop()s;
//   pop-all          popAll() beside them;
//   set-capacity     setCapacity(), up and down, beside them.
// With `read-after-unlock` it writes an item's data after pushing the item:
// ThreadSanitizer must still report that race.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "lockstack/stack.hpp"

namespace {

constexpr std::uint32_t kThreads = 8;
constexpr int kRounds = 20000;

// Each index is owned by the thread that popped it, until it pushes it back:
// the plain ints are guarded by the stack's hand-offs alone.
int sharedWorklist() {
  lockstack::Stack stack(kThreads);
  int work[kThreads] = {};
  for (std::uint32_t index = 0; index < kThreads; ++index) stack.push(index);
  std::vector<std::thread> threads;
  for (std::uint32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&stack, &work] {
      for (int round = 0; round < kRounds; ++round) {
        if (const auto index = stack.tryPop()) {
          ++work[*index];
          stack.push(*index);
        }
      }
    });
  }
  // The hand-off to a waiting thread: data written before the push is read
  // after waitPop() returns.
  lockstack::Stack handOff(1);
  int payload = 0;
  std::thread consumer([&handOff, &payload] {
    if (handOff.waitPop()) std::printf("payload %d\n", payload);
  });
  payload = 42;
  handOff.push(1);
  consumer.join();
  // The same through a batch: data written before the pushMany() is read
  // after waitPopMany() returns.
  lockstack::Stack batchHandOff(4);
  int batchPayload = 0;
  std::thread batchConsumer([&batchHandOff, &batchPayload] {
    std::uint32_t batch[4] = {};
    if (batchHandOff.waitPopMany(batch, 4) != 0) std::printf("batch payload %d\n", batchPayload);
  });
  batchPayload = 43;
  const std::uint32_t batch[] = {1, 2};
  if (!batchHandOff.pushMany(batch, 2)) return 1;
  batchConsumer.join();
  // The hand-off of a close: data written before close() is read by the
  // waiter that the close sends away empty-handed.
  lockstack::Stack closing(1);
  int result = 0;
  std::thread waiter([&closing, &result] {
    if (!closing.waitPop() && closing.closed()) std::printf("result %d\n", result);
  });
  result = 7;
  closing.close();
  waiter.join();
  for (std::thread& thread : threads) thread.join();
  int total = 0;
  for (const int done : work) total += done;
  std::printf("%d rounds found an index\n", total);
  return total > 0 ? 0 : 1;
}

// Producers hand numbered items to waiting consumers, each item's data
// written before its push and read after its pop, on a stack of capacity 1
// that every push grows and every pop shrinks, while one more thread calls
// `beside` again and again; `push` is how a producer pushes items
// [first, first + n). Items popAll() removes are simply never read.
constexpr std::uint32_t kProducers = 2;
constexpr std::uint32_t kConsumers = 3;
constexpr std::uint32_t kItemsEach = 2000;

template <class Push, class Beside>
int churn(Push push, Beside beside) {
  lockstack::Stack stack(1);
  std::vector<std::uint32_t> data(kProducers * kItemsEach, 0);
  std::vector<std::uint32_t> taken(kConsumers, 0);
  std::vector<std::thread> consumers;
  for (std::uint32_t c = 0; c < kConsumers; ++c) {
    consumers.emplace_back([&stack, &data, &taken, c] {
      while (const auto item = stack.waitPop()) taken[c] += data[*item] == *item + 1 ? 1 : 0;
    });
  }
  std::vector<std::thread> producers;
  for (std::uint32_t p = 0; p < kProducers; ++p) {
    producers.emplace_back([&stack, &data, &push, p] {
      for (std::uint32_t first = p * kItemsEach; first < (p + 1) * kItemsEach; first += 8) {
        for (std::uint32_t item = first; item < first + 8; ++item) data[item] = item + 1;
        push(stack, first, 8U);
      }
    });
  }
  std::thread side([&stack, &beside] {
    while (!stack.closed()) {
      beside(stack);
      std::this_thread::yield();
    }
  });
  for (std::thread& producer : producers) producer.join();
  stack.close();
  for (std::thread& consumer : consumers) consumer.join();
  side.join();
  std::uint32_t total = 0;
  for (const std::uint32_t count : taken) total += count;
  std::printf("%u items taken with their data\n", total);
  return 0;
}

void pushEach(lockstack::Stack& stack, std::uint32_t first, std::uint32_t n) {
  for (std::uint32_t item = first; item < first + n; ++item) {
    if (item % 2 == 0) {
      stack.push(item);
    } else if (!stack.tryPush(item)) {
      std::abort();
    }
  }
}

void pushBatch(lockstack::Stack& stack, std::uint32_t first, std::uint32_t n) {
  std::uint32_t batch[8];
  for (std::uint32_t i = 0; i < n; ++i) batch[i] = first + i;
  if (!stack.pushMany(batch, n)) std::abort();
}

// popMany() hands the items it took back, so that the consumers still get
// them: what it tests is its re-size, beside theirs.
void popAndPushBack(lockstack::Stack& stack) {
  std::uint32_t out[8];
  const std::size_t got = stack.popMany(out, 8);
  if (got != 0 && !stack.pushMany(out, got)) std::abort();
}

// The bug: the item is pushed before its data is written, so the thread
// that takes it may read the data half-written.
int readAfterUnlock() {
  lockstack::Stack stack(1);
  int payload = 0;
  std::thread consumer([&stack, &payload] {
    if (stack.waitPop()) std::printf("payload %d\n", payload);
  });
  std::thread producer([&stack, &payload] {
    stack.push(0);
    payload = 42;
  });
  producer.join();
  consumer.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto is = [&](const char* mode) { return argc == 2 && std::strcmp(argv[1], mode) == 0; };
  const auto nothing = [](lockstack::Stack&) {};
  if (is("within-capacity")) return sharedWorklist();
  if (is("beyond-capacity")) return churn(pushEach, nothing);
  if (is("batches")) return churn(pushBatch, popAndPushBack);
  if (is("pop-all")) return churn(pushEach, [](lockstack::Stack& stack) { stack.popAll(); });
  if (is("set-capacity")) {
    std::uint32_t round = 0;
    return churn(pushEach, [&round](lockstack::Stack& stack) { stack.setCapacity(++round % 16); });
  }
  if (is("read-after-unlock")) return readAfterUnlock();
  std::fputs(
      "usage: thread_sanitizer_user within-capacity|beyond-capacity|batches|pop-all|set-capacity|"
      "read-after-unlock\n",
      stderr);
  return 2;
}
