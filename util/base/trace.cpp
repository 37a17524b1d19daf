#include "util/base/trace.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/system/debug_output.h"

namespace Util {

namespace {

// A line goes out in one piece with its end, so that lines of threads tracing at once do not
// run into each other. The buffer holds DebugLogBufferSize characters and the line's end.
void formatLine(char (&buffer)[DebugLogBufferSize + 1], const char* format, va_list args) {
  // On the stack so that tracing allocates nothing; vsnprintf cuts and terminates.
  const int written = std::vsnprintf(buffer, DebugLogBufferSize, format, args);
  std::size_t length = 0;
  if (written > 0)
    length = std::min(static_cast<std::size_t>(written), DebugLogBufferSize - 1);
  buffer[length] = '\n';
  buffer[length + 1] = '\0';
  sys::outputDebugString(buffer);
}

}  // namespace

void debugLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  debugLogV(format, args);
  va_end(args);
}

void debugLogV(const char* format, va_list args) {
  char buffer[DebugLogBufferSize + 1];
  formatLine(buffer, format, args);
}

void debugLog(const std::string& text) { sys::outputDebugString((text + "\n").c_str()); }

std::string formatStringV(const char* format, va_list args) {
  char small[4096];
  va_list again;
  va_copy(again, args);
  int needed = std::vsnprintf(small, sizeof(small), format, args);
  if (needed < 0) {
    va_end(again);
    return std::string();
  }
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
