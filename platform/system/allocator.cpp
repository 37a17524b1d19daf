#include "platform/system/allocator.h"

#include <malloc.h>

#include <climits>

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

}  // namespace sys

// Runs before main() in every program that links the layer; the linker is told to keep this
// object (see CMakeLists.txt), as nothing else refers to it.
extern "C" {
extern const bool qarvel_allocator_tuned;
const bool qarvel_allocator_tuned = sys::tuneAllocator();
}
