#pragma once
// The system's one trace channel and printf-style formatting into strings.
// Outside text (paths, script messages, names read from files) is never passed as a format:
// use the std::string overload of debugLog, or "%s".
#include <cstdarg>
#include <cstddef>
#include <string>

#if defined(__GNUC__)
#define QARVEL_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define QARVEL_PRINTF_FORMAT(fmt, args)
#endif

namespace Util {

// Size of the trace buffer; longer lines are cut to it (always terminated).
constexpr std::size_t DebugLogBufferSize = 32000;

// Formats the line and sends it to the debugger output, then "\n" as a second string.
void debugLog(const char* format, ...) QARVEL_PRINTF_FORMAT(1, 2);
// Sends the text as it is (no format processing), then "\n".
void debugLog(const std::string& text);
// debugLog with its arguments in a list.
void debugLogV(const char* format, va_list args) QARVEL_PRINTF_FORMAT(1, 0);

// The formatted text, whole: results longer than any fixed buffer are not cut.
std::string formatString(const char* format, ...) QARVEL_PRINTF_FORMAT(1, 2);
std::string formatStringV(const char* format, va_list args) QARVEL_PRINTF_FORMAT(1, 0);

}  // namespace Util
