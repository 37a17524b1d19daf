/*
 * Builds a fresh directory for each test and points the trace file into it, so that log() and
 * logged() see what was traced since SetUp. A subclass with a SetUp of its own must call this one
 * first, since path() and writeFile() start from dir.
 */
#pragma once
// Shared helpers of the file, memory-file and archive tests: a scratch directory removed
// afterwards, and the trace output captured while a test runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/system/debug_output.h"

namespace FileTest {

class CScratchDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "qarvel_file_test_XXXXXX";
    // mkdtemp writes the final name over the X's in place, so dir is taken from pattern
    // afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    logPath = dir + "/trace.log";
    ASSERT_TRUE(sys::setTraceFile(logPath));
  }
  void TearDown() override {
    sys::setTraceFile("");
    std::filesystem::remove_all(dir);
  }

  std::string path(const std::string& name) const { return dir + "/" + name; }

  void writeFile(const std::string& name, const std::string& bytes) const {
    // The name may contain directories, which are made first.
    std::filesystem::create_directories(std::filesystem::path(path(name)).parent_path());
    std::ofstream(path(name), std::ios::binary) << bytes;
  }

  std::string log() const {
    std::ifstream in(logPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  bool logged(const std::string& line) const {
    // The newline ties the match to the end of a line, but not to its start.
    return log().find(line + "\n") != std::string::npos;
  }

  std::string dir;
  std::string logPath;
};

}  // namespace FileTest
