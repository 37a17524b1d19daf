/*
 * Reads the steady clock as milliseconds or nanoseconds, and times a scope: CProfileClock notes
 * the counter when built and logs the elapsed milliseconds when destroyed. A steady clock does not
 * run backwards, so elapsed times are not negative.
 */
#include "util/timer.h"

#include <chrono>

#include "util/trace.h"

namespace Util {

namespace {
using Clock = std::chrono::steady_clock;
}

uint64_t getTimeMs() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch());
  return static_cast<uint64_t>(ms.count());
}

int64_t getPerformanceCounter() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch());
  return static_cast<int64_t>(ns.count());
}

// The counter is in nanoseconds, hence a fixed billion ticks a second: 2,500,000 ticks convert to
// 2.5 ms.
int64_t getPerformanceFrequency() { return 1000000000; }

double counterTicksToMs(int64_t ticks, int64_t frequency) {
  return static_cast<double>(ticks) * 1000.0 / static_cast<double>(frequency);
}

CProfileClock::CProfileClock(const std::string& text)
    : start(getPerformanceCounter()), label(text) {}

CProfileClock::~CProfileClock() {
  debugLog(formatString("PROFILE CLOCK : %s : %f ms", label.c_str(), getElapsedMs()));
}

float CProfileClock::getElapsedMs() const {
  return static_cast<float>(
      counterTicksToMs(getPerformanceCounter() - start, getPerformanceFrequency()));
}

}  // namespace Util
