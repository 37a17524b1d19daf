#include "platform/system/debug_output.h"

#include <cstdio>

namespace sys {
namespace {

std::FILE*& traceFile() {
  static std::FILE* file = nullptr;
  return file;
}

}  // namespace

void outputDebugString(const char* text) {
  if (!text) return;
  std::fputs(text, stderr);
  if (std::FILE* file = traceFile()) {
    std::fputs(text, file);
    std::fflush(file);
  }
}

bool setTraceFile(const std::string& path) {
  if (traceFile()) {
    std::fclose(traceFile());
    traceFile() = nullptr;
  }
  if (path.empty()) return true;
  traceFile() = std::fopen(path.c_str(), "ab");
  return traceFile() != nullptr;
}

}  // namespace sys
