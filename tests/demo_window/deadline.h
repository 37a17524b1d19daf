#pragma once
// The window test's one budget of time, within CTest's limit for it.
#include <algorithm>
#include <chrono>

namespace DemoWindowTest {

// Every wait of the test is cut short where the test's time ends: a program that waits on
// something the test does not answer makes the test fail with what it saw, rather than be
// killed by CTest without a word.
class CDeadline {
 public:
  explicit CDeadline(std::chrono::milliseconds budget)
      : end(std::chrono::steady_clock::now() + budget) {}
  // A step's own limit, cut short where the budget ends first.
  std::chrono::milliseconds limit(std::chrono::milliseconds step) const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    return std::max(std::chrono::milliseconds(0), std::min(step, left));
  }

 private:
  std::chrono::steady_clock::time_point end;
};

}  // namespace DemoWindowTest
