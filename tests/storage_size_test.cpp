// Slot counts whose byte size passes 32 bits (0x40000000 slots and up). On a
// 32-bit target that size does not fit in size_t, and it must be refused
// like a failed allocation, before the allocator is asked: wrapped, it would
// ask for a small block that later pushes overrun. On a 64-bit target the
// allocator is asked for the whole size, never one wrapped in 32-bit
// arithmetic; the recording allocator refuses it here.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "lockstack/stack.hpp"
#include "lockstack/storage.hpp"
#include "tests/support/recorded_heap_test.hpp"
#include "tests/support/recording_allocator.hpp"

namespace lockstack::testing {
namespace {

constexpr bool kSizeTHasMoreThan32Bits = std::numeric_limits<std::size_t>::max() >
                                         std::numeric_limits<std::uint32_t>::max();

// What the allocator must have been asked, by one re-size to `slots`.
std::vector<std::size_t> requestFor(std::uint32_t slots) {
  if (!kSizeTHasMoreThan32Bits) return {};
  return {static_cast<std::size_t>(std::uint64_t{slots} * sizeof(std::uint32_t))};
}

class TooManySlots : public RecordedHeapTest {
 protected:
  void SetUp() override {
    RecordedHeapTest::SetUp();
    // Nothing of this size is ever really obtained.
    allocator_.failAbove(std::size_t{1} << 20);
  }

  // The sizes asked for since the `mark`th call to the allocator.
  std::vector<std::size_t> requestsSince(std::size_t mark) const {
    std::vector<std::size_t> sizes;
    const std::vector<RecordingAllocator::Event> events = allocator_.events();
    for (std::size_t i = mark; i < events.size(); ++i) {
      if (events[i].kind == RecordingAllocator::Event::Kind::kResize) {
        sizes.push_back(events[i].bytes);
      }
    }
    return sizes;
  }

  static constexpr std::uint32_t kCounts[] = {0x40000000u, 0x40000001u, 0x80000000u, 0xffffffffu};
};

TEST_F(TooManySlots, StorageRefusesThemAndKeepsItsBlock) {
  for (const std::uint32_t slots : kCounts) {
    SCOPED_TRACE(slots);
    Storage storage;
    ASSERT_TRUE(storage.resize(1));
    const std::uint32_t* const block = storage.slots();

    std::size_t mark = allocator_.calls();
    EXPECT_FALSE(storage.resize(slots));
    EXPECT_EQ(requestsSince(mark), requestFor(slots)) << "resize";
    mark = allocator_.calls();
    EXPECT_FALSE(storage.renew(slots));
    EXPECT_EQ(requestsSince(mark), requestFor(slots)) << "renew";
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
      const std::size_t mark = allocator_.calls();
      stack.push(8);
      EXPECT_EQ(requestsSince(mark), std::vector<std::size_t>{8});
      EXPECT_EQ(stack.pop(), 8u);
      EXPECT_EQ(stack.pop(), 7u);
    }
  }
}

}  // namespace
}  // namespace lockstack::testing
