#include "platform/system/allocator.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#define QARVEL_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QARVEL_OWN_ALLOCATOR 1
#endif
#endif

namespace {

// The start-up values must be ones the C library accepts, or the tuning silently does nothing.
TEST(Allocator, StartUpThresholdsAreAcceptedAndOversizedOnesRefused) {
#ifdef QARVEL_OWN_ALLOCATOR
  GTEST_SKIP() << "the address sanitizer's allocator replaces the C library's and its tuning";
#endif
  EXPECT_TRUE(sys::tuneAllocator());
  EXPECT_FALSE(sys::tuneAllocator(sys::kAllocatorTrimThreshold, std::size_t(1) << 40));
  EXPECT_TRUE(sys::tuneAllocator());
}

}  // namespace
