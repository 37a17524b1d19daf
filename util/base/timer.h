#pragma once
// Clocks: a millisecond timer and a high-resolution counter, both monotonic.
#include <cstdint>
#include <string>

namespace Util {

// Milliseconds of a monotonic clock counted from an arbitrary fixed point (system start).
uint64_t getTimeMs();
// Ticks of the high-resolution counter and the ticks per second.
int64_t getPerformanceCounter();
int64_t getPerformanceFrequency();

// The clock behind both, in nanoseconds. Tests put in a clock they move by hand; null puts
// the steady clock back.
using ClockSource = int64_t (*)();
void setClockSource(ClockSource source);

// Converts a counter difference to milliseconds in double precision.
double counterTicksToMs(int64_t ticks, int64_t frequency);

// Logs "PROFILE CLOCK : <label> : <elapsed> ms" when it goes out of scope.
class CProfileClock {
 public:
  explicit CProfileClock(const std::string& label);
  ~CProfileClock();
  CProfileClock(const CProfileClock&) = delete;
  CProfileClock& operator=(const CProfileClock&) = delete;

  float getElapsedMs() const;

 private:
  int64_t start;
  std::string label;
};

}  // namespace Util
