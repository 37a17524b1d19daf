#include "platform/system/allocator.h"

#include <gtest/gtest.h>

namespace {

// The start-up values must be ones the C library accepts, or the tuning silently does nothing.
TEST(Allocator, StartUpThresholdsAreAcceptedAndOversizedOnesRefused) {
  EXPECT_TRUE(sys::tuneAllocator());
  EXPECT_FALSE(sys::tuneAllocator(sys::kAllocatorTrimThreshold, std::size_t(1) << 40));
  EXPECT_TRUE(sys::tuneAllocator());
}

}  // namespace
