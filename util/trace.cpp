/*
 * Formats printf-style text and sends it, followed by a line break, to the platform's debug
 * output. The variadic loggers cut at a fixed stack buffer, while formatString and formatStringV
 * return the text at full length. debugDetail also obeys a process-wide switch that starts on.
 */
#include "util/trace.h"
#include "util/trace_detail.h"

#include <cstdio>
#include <vector>

#include "platform/system/debug_output.h"

namespace Util {

void debugLog(const char* format, ...) {
  // On the stack so that tracing allocates nothing; vsnprintf cuts and terminates.
  char buffer[DebugLogBufferSize];
  va_list args;
  va_start(args, format);
  int written = std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  // After a failed format the buffer's contents cannot be relied on, so an empty line goes out
  // instead.
  if (written < 0) buffer[0] = '\0';
  sys::outputDebugString(buffer);
  sys::outputDebugString("\n");
}

void debugLog(const std::string& text) {
  sys::outputDebugString(text.c_str());
  sys::outputDebugString("\n");
}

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
  char buffer[DebugLogBufferSize];
  va_list args;
  va_start(args, format);
  int written = std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  if (written < 0) buffer[0] = '\0';
  sys::outputDebugString(buffer);
  sys::outputDebugString("\n");
}

std::string formatStringV(const char* format, va_list args) {
  char small[4096];
  va_list again;
  // The first vsnprintf uses up args, so a second pass needs its own copy, and each return below
  // has to end it.
  va_copy(again, args);
  int needed = std::vsnprintf(small, sizeof(small), format, args);
  if (needed < 0) {
    va_end(again);
    return std::string();
  }
  // needed leaves out the terminator: 4095 characters still fit the 4096 bytes, 4096 do not.
  if (static_cast<std::size_t>(needed) < sizeof(small)) {
    va_end(again);
    return std::string(small, static_cast<std::size_t>(needed));
  }
  // Too long for the first buffer: format again into one of the exact size.
  std::vector<char> large(static_cast<std::size_t>(needed) + 1);
  std::vsnprintf(large.data(), large.size(), format, again);
  va_end(again);
  return std::string(large.data(), static_cast<std::size_t>(needed));
}

std::string formatString(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = formatStringV(format, args);
  va_end(args);
  return text;
}

}  // namespace Util
