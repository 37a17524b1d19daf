#pragma once
// Tuning of the C library's allocator for a program that draws through software OpenGL.

#include <cstddef>

namespace sys {

// Memory a process keeps at the top of its heap before giving it back to the system, and the
// size from which a block is mapped on its own rather than taken from the heap.
constexpr std::size_t kAllocatorTrimThreshold = std::size_t(256) << 20;
constexpr std::size_t kAllocatorMmapThreshold = std::size_t(64) << 20;
// Heap grown before main() and marked for huge pages (see reserveHugePageHeap): more than a
// start of the demo takes, less than the trim threshold, so that it is never handed back.
constexpr std::size_t kHugePageHeapReserve = std::size_t(128) << 20;

// Sets both thresholds. Every program that links this layer does so once before main(); it is
// public so that a measurement can set other values and come back. False when a value is
// beyond what the C library's interface takes (an int) or the library refuses it.
bool tuneAllocator(std::size_t trimThreshold = kAllocatorTrimThreshold,
                   std::size_t mmapThreshold = kAllocatorMmapThreshold);

// Grows the heap by about `bytes` (in 16 MiB steps, at most 512 MiB), marks what it grew for
// huge pages and frees it again, so that the heap's next blocks fault in 2 MiB at a time.
// Returns the bytes marked: 0 where the heap did not grow (another allocator stands in for the
// C library's) or the system refused the advice. Run once before main(), with one thread.
std::size_t reserveHugePageHeap(std::size_t bytes);

}  // namespace sys
