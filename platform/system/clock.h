#pragma once
// Time: the high-resolution performance counter with its frequency, a millisecond clock, sleep.
#include <cstdint>

namespace sys {

// A monotonic counter in ticks of 1 / queryPerformanceFrequency() seconds.
std::int64_t queryPerformanceCounter();
std::int64_t queryPerformanceFrequency();

// Milliseconds of a monotonic clock since an arbitrary start (system time for frame clocks).
std::uint64_t timeMs();

// Gives up the processor for at least this long; 0 only yields.
void sleepMs(std::uint32_t milliseconds);

}  // namespace sys
