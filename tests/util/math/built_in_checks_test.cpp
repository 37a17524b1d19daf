// The geometry files' own checks register themselves: a program that links the math part finds
// them in the registry, whether or not it calls the code they check.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/util/base/trace_capture.h"
#include "util/base/unit_test.h"

TEST(BuiltInChecks, GeometryChecksAreRegisteredAndRun) {
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"CPolyUtil_angularCCWSort", ".\\poly_util.cpp"},
      {"CTriangle_0", ".\\triangle.cpp"},
      {"Tri1", ".\\triangle_2d.cpp"},
      {"CSegment2D_0", ".\\segment.cpp"},
  };
  Util::CUnitTestRegistry& registry = Util::CUnitTestRegistry::getInstance();
  for (const auto& [name, file] : expected) {
    bool found = false;
    for (const auto& test : registry.getTests()) found |= test.name == name && test.file == file;
    EXPECT_TRUE(found) << name;
  }
  TraceTest::CTraceCapture trace;
  EXPECT_NO_THROW(registry.runAll());
  EXPECT_EQ("Unit testing end", trace.lines().back());
}
