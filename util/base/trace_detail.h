#pragma once
// Details of the engine's inner workings (self-checks run, objects left at shut-down, caches not
// found yet): traced like Util::debugLog while details are on, which they are until a program
// that keeps its log for its user turns them off. Errors never go here.
#include "util/base/trace.h"

namespace Util {

void debugDetail(const char* format, ...) QARVEL_PRINTF_FORMAT(1, 2);
void setTraceDetails(bool on);
bool traceDetails();

}  // namespace Util
