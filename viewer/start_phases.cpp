/*
 * Logs when each start-up step ends, as a raw monotonic time and as the distance from the first
 * mark. The first mark also logs the process's age, worked out from its start time in /proc.
 */
#include "viewer/start_phases.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "util/base/trace_detail.h"

namespace Viewer {

namespace {

double monotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

// Milliseconds since the process began, from its start time in clock ticks since boot.
double msSinceProcessStart() {
  FILE* file = std::fopen("/proc/self/stat", "r");
  if (!file) return -1.0;
  char text[1024] = {};
  const size_t length = std::fread(text, 1, sizeof(text) - 1, file);
  std::fclose(file);
  const std::string stat(text, length);
  // The command name may hold spaces: fields are counted after its closing parenthesis.
  size_t at = stat.rfind(')');
  // Twenty hops from the end of field 2 leave `at` on the space before field 22, the start time.
  for (int field = 2; at != std::string::npos && field < 22; ++field) at = stat.find(' ', at + 1);
  if (at == std::string::npos) return -1.0;
  const double ticks = std::strtod(stat.c_str() + at + 1, nullptr);
  timespec boot{};
  clock_gettime(CLOCK_BOOTTIME, &boot);
  const double bootMs = double(boot.tv_sec) * 1000.0 + double(boot.tv_nsec) / 1e6;
  // Both times count from boot, suspend included. At 100 ticks a second, 500 ticks are 5000 ms.
  return bootMs - ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

}  // namespace

void markStartPhase(const char* phase) {
  // Set once by the first call, so later marks share one origin.
  static const double first = monotonicMs();
  static bool started = false;
  const double now = monotonicMs();
  if (!started) {
    started = true;
    Util::debugDetail("Start phase: the process began about %.0f ms before its first mark",
                      msSinceProcessStart());
  }
  Util::debugDetail("Start phase %s ended at %.3f ms (%.1f ms after the first mark)", phase, now,
                    now - first);
}

}  // namespace Viewer
