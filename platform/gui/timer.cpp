/*
 * Keeps time without ticking: a running timer reads its clock on demand, a stopped one reads the
 * frozen stopAt_, and start moves base_ past the stopped span.
 */
#include "platform/gui/timer.h"

#include <chrono>

namespace gui {

double Timer::absoluteTime() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

Timer::Timer(Clock clock) : clock_(clock) { reset(); }

double Timer::now() const { return stopped_ ? stopAt_ : clock_(); }

void Timer::reset() {
  const double t = clock_();
  base_ = t;
  stopAt_ = t;
  lastElapsed_ = t;
}

void Timer::start() {
  const double t = clock_();
  // With base_ 10, a stop at 14 and a start at 20, base_ becomes 16 and time() resumes at 4.
  if (stopped_) base_ += t - stopAt_;  // the stopped span does not count
  stopped_ = false;
  lastElapsed_ = t;
}

void Timer::stop() {
  if (stopped_) return;
  stopAt_ = clock_();
  lastElapsed_ = stopAt_;
  stopped_ = true;
}

double Timer::time() const { return now() - base_; }

double Timer::elapsedTime() {
  const double t = now();
  const double elapsed = t - lastElapsed_;
  lastElapsed_ = t;
  return elapsed > 0.0 ? elapsed : 0.0;
}

Timer& globalTimer() {
  static Timer timer;
  return timer;
}

}  // namespace gui
