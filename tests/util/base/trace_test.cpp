#include "util/base/trace.h"
#include "util/base/trace_detail.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/util/base/trace_capture.h"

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

// Threads tracing at once (a scene read on a worker beside the start's steps) keep their lines
// whole: every form of a line goes out with its end in one piece.
TEST(DebugLog, LinesOfThreadsTracingAtOnceStayWhole) {
  TraceTest::CTraceCapture capture;
  constexpr int Threads = 4, Lines = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < Lines; ++i) {
        if (i % 3 == 0)
          Util::debugLog("thread %d line %d", t, i);
        else if (i % 3 == 1)
          Util::debugLog("thread " + std::to_string(t) + " line " + std::to_string(i));
        else
          Util::debugDetail("thread %d line %d", t, i);
      }
    });
  for (std::thread& thread : threads) thread.join();
  std::vector<int> next(Threads, 0);
  int whole = 0;
  for (const std::string& line : capture.lines()) {
    int t = -1, i = -1;
    char rest = 0;
    if (std::sscanf(line.c_str(), "thread %d line %d%c", &t, &i, &rest) != 2 || t < 0 ||
        t >= Threads) {
      ADD_FAILURE() << "a line run into another: '" << line << "'";
      continue;
    }
    EXPECT_EQ(i, next[t]++) << "thread " << t << "'s lines out of order";
    ++whole;
  }
  EXPECT_EQ(whole, Threads * Lines);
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
