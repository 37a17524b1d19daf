#include "util/trace.h"
#include "util/trace_detail.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The debugger output goes to standard error.
template <class F>
std::string captureTrace(F f) {
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

TEST(DebugLog, FormatsAndEndsTheLine) {
  EXPECT_EQ(captureTrace([] { Util::debugLog("value %d of %s", 3, "x"); }), "value 3 of x\n");
}

TEST(DebugLog, StringFormIsNotAFormat) {
  std::string path = "C:/data/100%s_%n%d.tga";
  EXPECT_EQ(captureTrace([&] { Util::debugLog(path); }), path + "\n");
}

TEST(DebugLog, LongLineIsCutToTheBufferAndTerminated) {
  std::string longText(40000, 'a');
  std::string out = captureTrace([&] { Util::debugLog("%s", longText.c_str()); });
  EXPECT_EQ(out, std::string(Util::DebugLogBufferSize - 1, 'a') + "\n");
}

// Details trace like any line until they are turned off; other lines trace regardless.
TEST(DebugDetail, TracedOnlyWhileDetailsAreOn) {
  ASSERT_TRUE(Util::traceDetails());
  EXPECT_EQ(captureTrace([] { Util::debugDetail("%d left", 2); }), "2 left\n");
  Util::setTraceDetails(false);
  EXPECT_EQ(captureTrace([] {
              Util::debugDetail("%d left", 2);
              Util::debugLog("an error");
            }),
            "an error\n");
  Util::setTraceDetails(true);
  EXPECT_EQ(captureTrace([] { Util::debugDetail("back"); }), "back\n");
}

TEST(FormatString, FormatsWithoutCutting) {
  EXPECT_EQ(Util::formatString("%s : %f ms", "frame", 1.5), "frame : 1.500000 ms");
  EXPECT_EQ(Util::formatString("%s", ""), "");
  // Longer than any fixed buffer: the whole text comes back, the tail intact.
  std::string longText(10000, 'b');
  longText += "END";
  std::string out = Util::formatString("<%s>", longText.c_str());
  EXPECT_EQ(out.size(), longText.size() + 2);
  EXPECT_EQ(out, "<" + longText + ">");
  // Exactly at the first buffer's edge.
  for (std::size_t n : {4094u, 4095u, 4096u, 4097u})
    EXPECT_EQ(Util::formatString("%s", std::string(n, 'c').c_str()).size(), n);
}

}  // namespace
