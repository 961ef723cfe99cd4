// RecordedHeapTest: a GoogleTest fixture that runs each test on a
// RecordingAllocator, puts the C heap back afterwards and fails the test if
// a block leaked, a block passed to the allocator was not one it had handed
// out, or the allocator was asked for 0 bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "tests/support/recording_allocator.hpp"

namespace lockstack::testing {

class RecordedHeapTest : public ::testing::Test {
 protected:
  void SetUp() override { allocator_.install(); }

  void TearDown() override {
    allocator_.uninstall();
    EXPECT_EQ(allocator_.liveBlocks(), 0U) << "a block leaked";
    EXPECT_EQ(allocator_.strayBlocks(), 0U) << "a block passed in was not live";
    for (const RecordingAllocator::Event& event : allocator_.events()) {
      if (event.kind == RecordingAllocator::Event::Kind::kResize) {
        EXPECT_NE(event.bytes, 0U) << "the allocator was asked for 0 bytes";
      }
    }
  }

  // The slots held by the one stack a test has, as the allocator sees them.
  std::size_t slotsHeld() const {
    EXPECT_LE(allocator_.liveBlocks(), 1U);
    return allocator_.liveBytes() / sizeof(std::uint32_t);
  }

  RecordingAllocator allocator_;
};

}  // namespace lockstack::testing
