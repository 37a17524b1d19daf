/*
 * Reads time through one replaceable nanosecond source, so the millisecond timer, the counter and
 * CProfileClock all follow when it is swapped. The fixed frequency holds because a tick is one
 * nanosecond.
 */
#include "util/base/timer.h"

#include <atomic>
#include <chrono>

#include "util/base/trace.h"
#include "util/base/trace_detail.h"

namespace Util {

namespace {

int64_t steadyNanoseconds() {
  using namespace std::chrono;
  return static_cast<int64_t>(
      duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

std::atomic<ClockSource> clockSource{&steadyNanoseconds};

}  // namespace

void setClockSource(ClockSource source) { clockSource.store(source ? source : &steadyNanoseconds); }

// Whole milliseconds, the rest cut off: 2999999 ns gives 2.
uint64_t getTimeMs() { return static_cast<uint64_t>(clockSource.load()() / 1000000); }

int64_t getPerformanceCounter() { return clockSource.load()(); }

int64_t getPerformanceFrequency() { return 1000000000; }

double counterTicksToMs(int64_t ticks, int64_t frequency) {
  return static_cast<double>(ticks) * 1000.0 / static_cast<double>(frequency);
}

CProfileClock::CProfileClock(const std::string& text)
    : start(getPerformanceCounter()), label(text) {}

CProfileClock::~CProfileClock() {
  debugDetail("PROFILE CLOCK : %s : %f ms", label.c_str(), getElapsedMs());
}

float CProfileClock::getElapsedMs() const {
  // The difference is taken in integers and scaled in double; only the result is narrowed to
  // float, which could not hold large tick counts exactly.
  return static_cast<float>(
      counterTicksToMs(getPerformanceCounter() - start, getPerformanceFrequency()));
}

}  // namespace Util
