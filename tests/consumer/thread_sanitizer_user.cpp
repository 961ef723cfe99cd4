// A program of a user's, built with -fsanitize=thread against an installed
// lockstack that was built without it, as a distribution's is. With `shared`
// it uses the stack correctly: ThreadSanitizer must report nothing, although
// the lock is taken in the uninstrumented library whenever threads contend,
// and a wait and a close take it there always.
// With `read-after-unlock` it writes an item's data after pushing the item:
// ThreadSanitizer must still report that race.
#include <cstdint>
#include <cstdio>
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
  if (argc == 2 && std::strcmp(argv[1], "shared") == 0) return sharedWorklist();
  if (argc == 2 && std::strcmp(argv[1], "read-after-unlock") == 0) return readAfterUnlock();
  std::fputs("usage: thread_sanitizer_user shared|read-after-unlock\n", stderr);
  return 2;
}
