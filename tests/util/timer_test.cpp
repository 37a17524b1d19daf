/*
 * Times real sleeps with the millisecond clock, the performance counter and the profile clock, so
 * the bounds leave slack instead of demanding exact values.
 */
#include "util/timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

TEST(Timer, ClocksAdvanceTogether) {
  uint64_t ms0 = Util::getTimeMs();
  int64_t c0 = Util::getPerformanceCounter();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  uint64_t ms1 = Util::getTimeMs();
  int64_t c1 = Util::getPerformanceCounter();
  EXPECT_GE(ms1 - ms0, 29u);
  double counterMs = Util::counterTicksToMs(c1 - c0, Util::getPerformanceFrequency());
  EXPECT_GE(counterMs, 29.0);
  EXPECT_NEAR(counterMs, static_cast<double>(ms1 - ms0), 5.0);
  // The millisecond clock counts from system start, not from process start.
  EXPECT_GT(ms0, 0u);
}

TEST(Timer, MillisecondCounterFallbackStaysInMilliseconds) {
  EXPECT_DOUBLE_EQ(Util::counterTicksToMs(250, 1000), 250.0);
  // Three billion ticks do not fit in 32 bits, so this also holds the tick arguments to 64-bit
  // width.
  EXPECT_DOUBLE_EQ(Util::counterTicksToMs(3000000000LL, 1000000000LL), 3000.0);
}

TEST(ProfileClock, LogsItsLabelAndElapsedTime) {
  testing::internal::CaptureStderr();
  {
    // The %s has no argument and must come out unchanged: the label is plain text, not a format.
    // The inner scope ends the clock before the capture is read.
    Util::CProfileClock clock("load %s scene");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(clock.getElapsedMs(), 4.0f);
  }
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.rfind("PROFILE CLOCK : load %s scene : ", 0), 0u) << out;
  EXPECT_EQ(out.substr(out.size() - 4), " ms\n");
}

}  // namespace
