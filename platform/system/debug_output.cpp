/*
 * Copies debug text to standard error and an optional trace file, both governed by state that
 * lasts for the whole process.
 */
#include "platform/system/debug_output.h"

#include <cstdio>

namespace sys {
namespace {

// A function-local static is ready on first use, even from another file's static initialiser.
std::FILE*& traceFile() {
  static std::FILE* file = nullptr;
  return file;
}

bool& echoToStandardError() {
  static bool echo = true;
  return echo;
}

}  // namespace

void outputDebugString(const char* text) {
  if (!text) return;
  if (echoToStandardError()) std::fputs(text, stderr);
  if (std::FILE* file = traceFile()) {
    std::fputs(text, file);
    // Flushed on each call so that the text survives a crash.
    std::fflush(file);
  }
}

bool setTraceFile(const std::string& path, TraceFileMode mode) {
  if (traceFile()) {
    // The old file is closed first, so a failed open leaves no trace file set.
    std::fclose(traceFile());
    traceFile() = nullptr;
  }
  if (path.empty()) return true;
  traceFile() = std::fopen(path.c_str(), mode == TraceFileMode::Truncate ? "wb" : "ab");
  return traceFile() != nullptr;
}

void setTraceEcho(bool toStandardError) { echoToStandardError() = toStandardError; }

}  // namespace sys
