/*
 * Checks a registry's run by the lines it traces: the frame, one announcement per test and
 * whatever the tests log themselves. Most cases fill a local registry, open a capture, call runAll
 * and compare the captured lines. The last one reads the shared instance instead, so it depends on
 * what has been registered there.
 */
#include "util/base/unit_test.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/util/base/trace_capture.h"
#include "util/base/trace.h"

namespace {

using TraceTest::CTraceCapture;

void first() { Util::debugLog("first ran"); }
void second() { Util::debugLog("second ran"); }
// Traces nothing before it throws, so the announcement stays the last line captured.
void failing() { throw std::runtime_error("broken"); }

}  // namespace

TEST(UnitTestRegistry, EmptyRegistryLogsOnlyTheFrame) {
  Util::CUnitTestRegistry registry;
  CTraceCapture trace;
  registry.runAll();
  const std::vector<std::string> expected = {"Beginning unit testing",
                                             "======================", "Unit testing end"};
  EXPECT_EQ(expected, trace.lines());
}

TEST(UnitTestRegistry, RunsInOrderEachAnnouncedBeforeItRuns) {
  Util::CUnitTestRegistry registry;
  registry.add(first, "First", ".\\first.cpp");
  registry.add(second, "Second", ".\\second.cpp");
  // Whole lists are compared, so a missing, extra or reordered line fails the test.
  CTraceCapture trace;
  registry.runAll();
  const std::vector<std::string> expected = {"Beginning unit testing",
                                             "======================",
                                             "Testing First in .\\first.cpp",
                                             "first ran",
                                             "Testing Second in .\\second.cpp",
                                             "second ran",
                                             "Unit testing end"};
  EXPECT_EQ(expected, trace.lines());
}

TEST(UnitTestRegistry, ExceptionFromATestPropagatesAndStopsTheRun) {
  Util::CUnitTestRegistry registry;
  registry.add(failing, "Failing", ".\\failing.cpp");
  registry.add(first, "First", ".\\first.cpp");
  CTraceCapture trace;
  EXPECT_THROW(registry.runAll(), std::runtime_error);
  const std::vector<std::string> lines = trace.lines();
  // Stops here on an empty capture, since back() needs at least one line.
  ASSERT_FALSE(lines.empty());
  // An announcement in last place shows that neither "first ran" nor the closing line followed the
  // exception.
  EXPECT_EQ("Testing Failing in .\\failing.cpp", lines.back());
}

TEST(UnitTestRegistry, BuiltInCheckIsRegisteredAndRuns) {
  Util::CUnitTestRegistry& registry = Util::CUnitTestRegistry::getInstance();
  bool found = false;
  // Searches by name and file together, so position and other registered tests don't matter.
  for (const auto& test : registry.getTests())
    found |= test.name == "WorldWontCollapseToday" && test.file == ".\\unit_test.cpp";
  EXPECT_TRUE(found);
  CTraceCapture trace;
  EXPECT_NO_THROW(registry.runAll());
  EXPECT_EQ("Unit testing end", trace.lines().back());
}
