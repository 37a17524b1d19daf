#include "platform/system/allocator.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>

namespace sys {

// Mesa's software rasteriser allocates and frees blocks of a few hundred kilobytes to a few
// megabytes for every draw. With the C library's defaults (128 KiB, raised only slowly as
// blocks are freed) each of them is mapped fresh, or the heap top is handed back and faulted
// in again, so a frame of many small draws spends most of its time in page faults. Keeping the
// freed memory in the heap makes such a frame about twice as fast; the price is at most the
// trim threshold of unused memory held by the process.
bool tuneAllocator(std::size_t trimThreshold, std::size_t mmapThreshold) {
  if (trimThreshold > std::size_t(INT_MAX) || mmapThreshold > std::size_t(INT_MAX)) return false;
  const bool trimSet = mallopt(M_TRIM_THRESHOLD, int(trimThreshold)) == 1;
  const bool mmapSet = mallopt(M_MMAP_THRESHOLD, int(mmapThreshold)) == 1;
  return trimSet && mmapSet;
}

// A start touches tens of megabytes of fresh heap (the driver's storage of every texture and
// render target is cleared as it is made), one 4 KiB page fault at a time, and a page fault is
// dear on a virtual machine. Heap that is grown once here and marked for huge pages is faulted
// in 2 MiB at a time instead. The memory is only reserved: a page is backed when first written.
// Heap grown later than this, past the reserve, keeps ordinary pages.
constexpr std::size_t HeapStep = std::size_t(16) << 20;
static_assert(HeapStep < kAllocatorMmapThreshold, "the reserve's blocks must come from the heap");
static_assert(kHugePageHeapReserve + HeapStep < kAllocatorTrimThreshold,
              "a reserve past the trim threshold would be handed back when freed");

std::size_t reserveHugePageHeap(std::size_t bytes) {
  constexpr std::size_t Step = HeapStep;
  constexpr std::size_t MaxSteps = 32;
  void* blocks[MaxSteps] = {};
  const std::size_t steps = bytes / Step < MaxSteps ? bytes / Step : MaxSteps;
  const auto before = reinterpret_cast<std::uintptr_t>(sbrk(0));
  for (std::size_t i = 0; i < steps; ++i) blocks[i] = std::malloc(Step);
  const auto after = reinterpret_cast<std::uintptr_t>(sbrk(0));
  std::size_t marked = 0;
  // Where another allocator stands in for the C library's (a sanitizer's), the heap does not
  // move and nothing is marked.
  const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
  const std::uintptr_t begin = (before + page - 1) & ~(page - 1);
  if (after > begin && madvise(reinterpret_cast<void*>(begin), after - begin, MADV_HUGEPAGE) == 0)
    marked = after - begin;
  for (std::size_t i = 0; i < steps; ++i) std::free(blocks[i]);
  return marked;
}

}  // namespace sys

// Run before main() in every program that links the layer, in this order (the reserve must
// stay below the trim threshold set first); the linker is told to keep this object (see
// CMakeLists.txt), as nothing else refers to it.
extern "C" {
extern const bool qarvel_allocator_tuned;
const bool qarvel_allocator_tuned = sys::tuneAllocator();
extern const std::size_t qarvel_huge_page_heap;
const std::size_t qarvel_huge_page_heap = sys::reserveHugePageHeap(sys::kHugePageHeapReserve);
}
