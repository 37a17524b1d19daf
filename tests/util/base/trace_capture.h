#pragma once
// Copies the trace channel into a scratch file of its own for the life of the object. Each
// capture gets a fresh file, so tests run in parallel processes never read each other's lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/system/debug_output.h"

namespace TraceTest {

class CTraceCapture {
 public:
  CTraceCapture() {
    std::string pattern = testing::TempDir() + "qarvel_trace_XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd >= 0) {
      ::close(fd);
      path = pattern;
    }
    EXPECT_FALSE(path.empty()) << "no scratch file for the trace";
    if (!path.empty()) sys::setTraceFile(path);
  }
  ~CTraceCapture() {
    sys::setTraceFile("");
    if (!path.empty()) std::remove(path.c_str());
  }
  CTraceCapture(const CTraceCapture&) = delete;
  CTraceCapture& operator=(const CTraceCapture&) = delete;

  std::vector<std::string> lines() const {
    std::ifstream in(path);
    std::vector<std::string> result;
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }
  // Empty when nothing was traced.
  std::string firstLine() const {
    const std::vector<std::string> all = lines();
    return all.empty() ? std::string() : all.front();
  }

 private:
  std::string path;
};

}  // namespace TraceTest
