/*
 * Derives its clock readings from one monotonic nanosecond counter, so changes to the wall clock
 * do not disturb them.
 */
#include "platform/system/clock.h"

#include <sched.h>
#include <time.h>

#include <chrono>
#include <thread>

namespace sys {
namespace {

std::int64_t monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

std::int64_t queryPerformanceCounter() { return monotonicNs(); }

// One tick is one nanosecond, which must stay in step with monotonicNs.
std::int64_t queryPerformanceFrequency() { return 1000000000; }

// Rounds down: 1999999 ns reads as 1 ms.
std::uint64_t timeMs() { return static_cast<std::uint64_t>(monotonicNs() / 1000000); }

void sleepMs(std::uint32_t milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace sys
