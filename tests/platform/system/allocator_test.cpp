#include "platform/system/allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define QARVEL_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QARVEL_OWN_ALLOCATOR 1
#endif
#endif

extern "C" const std::size_t qarvel_huge_page_heap;

namespace {

// Whether the mapping holding `address` is marked for huge pages ("hg" among its VmFlags).
bool markedForHugePages(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t begin = 0, end = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> begin >> dash >> end && dash == '-') {
      inside = begin <= at && at < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return (line + " ").find(" hg ") != std::string::npos;
    }
  }
  return false;
}

// The start-up values must be ones the C library accepts, or the tuning silently does nothing.
TEST(Allocator, StartUpThresholdsAreAcceptedAndOversizedOnesRefused) {
#ifdef QARVEL_OWN_ALLOCATOR
  GTEST_SKIP() << "the address sanitizer's allocator replaces the C library's and its tuning";
#endif
  EXPECT_TRUE(sys::tuneAllocator());
  EXPECT_FALSE(sys::tuneAllocator(sys::kAllocatorTrimThreshold, std::size_t(1) << 40));
  EXPECT_TRUE(sys::tuneAllocator());
}

// The heap grown before main() must be marked and must stay in the heap: a reserve past the
// trim threshold would be handed back at once, and blocks past the mmap threshold would not
// come from the heap at all; either leaves every start faulting in 4 KiB pages again.
TEST(Allocator, HeapReservedBeforeMainIsMarkedForHugePagesAndServesBlocks) {
#ifdef QARVEL_OWN_ALLOCATOR
  GTEST_SKIP() << "the address sanitizer's allocator replaces the C library's heap";
#endif
  if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage"))
    GTEST_SKIP() << "this kernel has no huge pages for ordinary memory";
  EXPECT_GE(qarvel_huge_page_heap, sys::kHugePageHeapReserve);
  for (const std::size_t size :
       {std::size_t(64) << 10, std::size_t(1) << 20, std::size_t(8) << 20}) {
    char* block = static_cast<char*>(std::malloc(size));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(markedForHugePages(block + size - 1)) << size << " bytes";
    std::free(block);
  }
}

}  // namespace
