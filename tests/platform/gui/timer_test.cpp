#include "platform/gui/timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

TEST(Timer, RunsOnlyWhileStarted) {
  gui::Timer timer;
  EXPECT_TRUE(timer.isStopped());
  sleepMs(5);
  EXPECT_EQ(timer.time(), 0.0);  // never started

  timer.start();
  EXPECT_FALSE(timer.isStopped());
  sleepMs(20);
  const double running = timer.time();
  EXPECT_GE(running, 0.019);

  timer.stop();
  const double stoppedAt = timer.time();
  sleepMs(100);
  EXPECT_EQ(timer.time(), stoppedAt);
  EXPECT_EQ(timer.elapsedTime(), 0.0);

  // The stopped span does not count once it runs again.
  timer.start();
  EXPECT_GE(timer.time(), stoppedAt);
  EXPECT_LT(timer.time(), stoppedAt + 0.09);
}

TEST(Timer, ElapsedTimeIsSinceThePreviousCall) {
  gui::Timer timer;
  timer.start();
  sleepMs(15);
  const double first = timer.elapsedTime();
  const double second = timer.elapsedTime();
  EXPECT_GE(first, 0.014);
  EXPECT_GE(second, 0.0);
  EXPECT_LT(second, first);
}

TEST(Timer, ResetRestartsFromZero) {
  gui::Timer timer;
  timer.start();
  sleepMs(100);
  timer.reset();
  EXPECT_LT(timer.time(), 0.09);
  EXPECT_FALSE(timer.isStopped());
}

TEST(Timer, GlobalTimerIsOneInstance) { EXPECT_EQ(&gui::globalTimer(), &gui::globalTimer()); }

}  // namespace
