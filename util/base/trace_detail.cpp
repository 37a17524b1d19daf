/*
 * Gates detail lines on one process-wide flag, on at first, and passes them to debugLogV; debugLog
 * itself ignores the flag.
 */
#include "util/base/trace_detail.h"

namespace Util {

namespace {
bool& detailsOn() {
  static bool on = true;
  return on;
}
}  // namespace

void setTraceDetails(bool on) { detailsOn() = on; }
bool traceDetails() { return detailsOn(); }

void debugDetail(const char* format, ...) {
  if (!detailsOn()) return;
  va_list args;
  va_start(args, format);
  debugLogV(format, args);
  va_end(args);
}

}  // namespace Util
