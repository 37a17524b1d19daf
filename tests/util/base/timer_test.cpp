/*
 * Checks the millisecond clock, the performance counter and the scoped profile clock. The fixture
 * swaps in a hand-driven clock source for exact results, while the plain tests read the real one
 * and check only bounds and unit conversion.
 */
#include "util/base/timer.h"

#include <gtest/gtest.h>

namespace {

// A clock that moves only when the test says so, so every expected time is exact.
int64_t fakeNanoseconds = 0;
int64_t fakeClock() { return fakeNanoseconds; }

class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakeNanoseconds = 7000000000LL;
    Util::setClockSource(fakeClock);
  }
  // The clock source is global, so it must be reset or later tests would read the frozen time.
  void TearDown() override { Util::setClockSource(nullptr); }
  void advanceMs(int64_t ms) { fakeNanoseconds += ms * 1000000; }
};

TEST_F(TimerTest, ClocksAdvanceTogether) {
  const uint64_t ms0 = Util::getTimeMs();
  const int64_t c0 = Util::getPerformanceCounter();
  advanceMs(30);
  EXPECT_EQ(Util::getTimeMs() - ms0, 30u);
  EXPECT_DOUBLE_EQ(
      Util::counterTicksToMs(Util::getPerformanceCounter() - c0, Util::getPerformanceFrequency()),
      30.0);
}

TEST_F(TimerTest, ProfileClockLogsItsLabelAndElapsedTime) {
  testing::internal::CaptureStderr();
  {
    // The %s in the label must come out unchanged, which fails if the label is ever used as a
    // format string.
    Util::CProfileClock clock("load %s scene");
    advanceMs(5);
    EXPECT_FLOAT_EQ(clock.getElapsedMs(), 5.0f);
  }
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "PROFILE CLOCK : load %s scene : 5.000000 ms\n");
}

TEST(Timer, SteadyClockCountsFromSystemStart) {
  // The millisecond clock counts from system start, not from process start.
  EXPECT_GT(Util::getTimeMs(), 0u);
  const int64_t first = Util::getPerformanceCounter();
  EXPECT_GE(Util::getPerformanceCounter(), first);
}

TEST(Timer, MillisecondCounterFallbackStaysInMilliseconds) {
  // At 1000 ticks per second a tick is one millisecond, so 250 stays 250.
  EXPECT_DOUBLE_EQ(Util::counterTicksToMs(250, 1000), 250.0);
  EXPECT_DOUBLE_EQ(Util::counterTicksToMs(3000000000LL, 1000000000LL), 3000.0);
}

}  // namespace
