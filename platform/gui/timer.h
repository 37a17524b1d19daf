#pragma once
// Stand-in for the sample framework's timer: a stopwatch in seconds on the steady clock, with
// one process-wide instance (globalTimer) that the application starts at set-up.

namespace gui {

class Timer {
 public:
  // Seconds of a monotonic clock; tests hand in a clock they move by hand.
  using Clock = double (*)();

  explicit Timer(Clock clock = &Timer::absoluteTime);

  // Time and elapsed time restart from 0.
  void reset();
  void start();
  // While stopped, time stands still and elapsed time is 0.
  void stop();
  bool isStopped() const { return stopped_; }

  // Seconds since reset, not counting stopped spans.
  double time() const;
  // Seconds since the previous call (or since reset or start); never negative.
  double elapsedTime();
  // Seconds on the steady clock, unaffected by start and stop.
  static double absoluteTime();

 private:
  double now() const;

  Clock clock_;
  double base_ = 0.0;         // absolute time at which time() was 0
  double stopAt_ = 0.0;       // absolute time when stopped
  double lastElapsed_ = 0.0;  // absolute time of the last elapsedTime()
  bool stopped_ = true;
};

Timer& globalTimer();

}  // namespace gui
