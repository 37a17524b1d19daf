/*
 * Runs a gui::Timer through start, stop and reset on a fake clock and compares its total and
 * per-call readings with exact values. The fixture's tests share fakeNow: SetUp puts it back,
 * advance moves it, and the timer reads it through the function it was built with. The steps, such
 * as 0.125 and 0.25, are exact in binary, so plain EXPECT_EQ holds.
 */
#include "platform/gui/timer.h"

#include <gtest/gtest.h>

namespace {

// A clock that moves only when the test says so, so every expected time is exact.
double fakeNow = 0.0;
double fakeClock() { return fakeNow; }

class TimerTest : public ::testing::Test {
 protected:
  // Starting away from zero exposes a timer that returns the raw clock: it would read 1005, not 0,
  // after the first advance.
  void SetUp() override { fakeNow = 1000.0; }
  void advance(double seconds) { fakeNow += seconds; }
};

TEST_F(TimerTest, RunsOnlyWhileStarted) {
  gui::Timer timer(fakeClock);
  EXPECT_TRUE(timer.isStopped());
  advance(5);
  EXPECT_EQ(timer.time(), 0.0);  // never started

  timer.start();
  EXPECT_FALSE(timer.isStopped());
  advance(0.25);
  EXPECT_EQ(timer.time(), 0.25);

  timer.stop();
  advance(100);
  EXPECT_EQ(timer.time(), 0.25);
  EXPECT_EQ(timer.elapsedTime(), 0.0);

  // The stopped span does not count once it runs again.
  timer.start();
  EXPECT_EQ(timer.time(), 0.25);
  advance(0.5);
  EXPECT_EQ(timer.time(), 0.75);
}

TEST_F(TimerTest, ElapsedTimeIsSinceThePreviousCall) {
  gui::Timer timer(fakeClock);
  timer.start();
  advance(0.125);
  EXPECT_EQ(timer.elapsedTime(), 0.125);
  EXPECT_EQ(timer.elapsedTime(), 0.0);
  advance(0.5);
  EXPECT_EQ(timer.elapsedTime(), 0.5);
}

TEST_F(TimerTest, ElapsedTimeNeverGoesNegative) {
  gui::Timer timer(fakeClock);
  timer.start();
  advance(-1);
  EXPECT_EQ(timer.elapsedTime(), 0.0);
}

TEST_F(TimerTest, ResetRestartsFromZero) {
  gui::Timer timer(fakeClock);
  timer.start();
  advance(100);
  timer.reset();
  EXPECT_EQ(timer.time(), 0.0);
  EXPECT_FALSE(timer.isStopped());
  advance(2);
  EXPECT_EQ(timer.time(), 2.0);
}

TEST(Timer, RealClockMovesForward) {
  gui::Timer timer;
  timer.start();
  const double first = timer.time();
  EXPECT_GE(first, 0.0);
  EXPECT_GE(timer.time(), first);
}

TEST(Timer, GlobalTimerIsOneInstance) { EXPECT_EQ(&gui::globalTimer(), &gui::globalTimer()); }

}  // namespace
