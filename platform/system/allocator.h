#pragma once
// Tuning of the C library's allocator for a program that draws through software OpenGL.

#include <cstddef>

namespace sys {

// Memory a process keeps at the top of its heap before giving it back to the system, and the
// size from which a block is mapped on its own rather than taken from the heap.
constexpr std::size_t kAllocatorTrimThreshold = std::size_t(256) << 20;
constexpr std::size_t kAllocatorMmapThreshold = std::size_t(64) << 20;

// Sets both thresholds. Every program that links this layer does so once before main(); it is
// public so that a measurement can set other values and come back. False when a value is
// beyond what the C library's interface takes (an int) or the library refuses it.
bool tuneAllocator(std::size_t trimThreshold = kAllocatorTrimThreshold,
                   std::size_t mmapThreshold = kAllocatorMmapThreshold);

}  // namespace sys
