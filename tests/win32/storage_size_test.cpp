// Slot counts whose byte size does not fit in a 32-bit size_t (0x40000000
// slots and up) must be refused like a failed allocation: wrapped, they
// would ask for a small block that later pushes overrun.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "lockstack/allocator.hpp"
#include "lockstack/stack.hpp"
#include "lockstack/storage.hpp"

namespace lockstack::testing {
namespace {

// Every request the stack makes of the C heap, in order.
std::vector<std::size_t> requests;

void* recordingResize(void* block, std::size_t bytes) {
  requests.push_back(bytes);
  return std::realloc(block, bytes);
}
void heapRelease(void* block) { std::free(block); }
constexpr Allocator kRecording{recordingResize, heapRelease};

class TooManySlots : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::numeric_limits<std::size_t>::max() > std::numeric_limits<std::uint32_t>::max()) {
      GTEST_SKIP() << "size_t holds the byte size of any slot count here";
    }
    requests.clear();
    setAllocator(&kRecording);
  }
  void TearDown() override { setAllocator(nullptr); }

  static constexpr std::uint32_t kCounts[] = {0x40000000u, 0x40000001u, 0x80000000u, 0xffffffffu};
};

TEST_F(TooManySlots, StorageRefusesThemWithoutAskingTheAllocator) {
  for (const std::uint32_t slots : kCounts) {
    SCOPED_TRACE(slots);
    Storage storage;
    ASSERT_TRUE(storage.resize(1));
    const std::uint32_t* const block = storage.slots();
    requests.clear();

    EXPECT_FALSE(storage.resize(slots));
    EXPECT_FALSE(storage.renew(slots));
    EXPECT_TRUE(requests.empty()) << "asked for " << requests.front() << " bytes";
    EXPECT_EQ(storage.size(), 1u);
    EXPECT_EQ(storage.slots(), block);
  }
}

// A refused capacity must not be taken: with capacity 1 the second push has
// to grow the storage to 2 slots (8 bytes), where a stack that believed in
// its huge capacity would write past its one slot.
TEST_F(TooManySlots, StackKeepsCapacityOneAndGrowsForEachPush) {
  for (const std::uint32_t slots : kCounts) {
    SCOPED_TRACE(slots);
    for (const bool atConstruction : {true, false}) {
      SCOPED_TRACE(atConstruction ? "constructed with it" : "set later");
      Stack stack(atConstruction ? slots : 1);
      if (!atConstruction) stack.setCapacity(slots);
      stack.push(7);
      requests.clear();
      stack.push(8);
      EXPECT_EQ(requests, std::vector<std::size_t>{8});
      EXPECT_EQ(stack.pop(), 8u);
      EXPECT_EQ(stack.pop(), 7u);
    }
  }
}

}  // namespace
}  // namespace lockstack::testing
