/*
 * Drives the demo through its X window by polling: its waits take fresh window lists or pictures
 * until a condition holds or their time, cut by the shared deadline, is over. waitForWindow comes
 * first, since the other waits take the window id it returns. They look for stray windows and an
 * ended program on each round, so neither has to run out the clock. What stops a wait goes through
 * fail, which throws.
 */
#include "demo_window/demo_session.h"

#include <X11/keysym.h>

#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace DemoWindowTest {

using namespace std::chrono_literals;

// Client, program and deadline are kept as references, so all three have to outlive the session.
CDemoSession::CDemoSession(CXClient& client, CChildProcess& program, std::string output,
                           const CDeadline& limits)
    : x(client), demo(program), outputFile(std::move(output)), deadline(limits) {}

Window CDemoSession::waitForWindow(int width, int height, std::vector<CShownWindow>& boxes) {
  return waitForWindow(
      [&](const CShownWindow& w) { return w.width == width && w.height == height; },
      "the demo's window (" + std::to_string(width) + " x " + std::to_string(height) + ")", boxes);
}

// A window of the program that isIt refuses counts as a box too and gets Return like the others.
Window CDemoSession::waitForWindow(const std::function<bool(const CShownWindow&)>& isIt,
                                   const std::string& what, std::vector<CShownWindow>& boxes) {
  const auto end = std::chrono::steady_clock::now() + deadline.limit(120s);
  // Runs parallel to boxes, answered[i] being when boxes[i] last got its key, so boxes has to come
  // in empty.
  std::vector<std::chrono::steady_clock::time_point> answered;
  for (;;) {
    const std::vector<CShownWindow> windows = x.shownWindows();
    // The wanted window is looked for before anything is answered, so it gets no Return in the
    // round it turns up.
    for (const CShownWindow& w : windows)
      if (w.pid == demo.getPid() && isIt(w)) return w.id;
    for (const CShownWindow& w : windows) answer(w, boxes, answered);
    if (demo.hasExited())
      fail("the demo ended (status " + std::to_string(demo.waitForExit(0ms)) + ") before " + what +
           " showed");
    if (std::chrono::steady_clock::now() >= end) fail(what + " never showed");
    // Looked for often: the demo draws its first frame as soon as its window is mapped, which
    // a window manager may show a while later, and the test's first look should come before it.
    std::this_thread::sleep_for(20ms);
  }
}

CShownWindow CDemoSession::placement(Window window) {
  for (const CShownWindow& w : x.shownWindows())
    if (w.id == window) return w;
  fail("the demo's window does not show");
}

CShownWindow CDemoSession::waitForPlacement(Window window,
                                            const std::function<bool(const CShownWindow&)>& holds,
                                            const std::string& what) {
  // Kept for the message: with 12 s of budget left it names about 12000 ms, not 30000.
  const auto limit = deadline.limit(30s);
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    expectAlone(window);
    for (const CShownWindow& w : x.shownWindows())
      if (w.id == window && holds(w)) return w;
    // Tested after the look, so even a spent budget allows one.
    if (std::chrono::steady_clock::now() >= end)
      fail(what + " did not show within " + std::to_string(limit.count()) + " ms (window state " +
           std::to_string(x.windowState(window)) + ")");
    std::this_thread::sleep_for(200ms);
  }
}

CPicture CDemoSession::capture(Window window) {
  try {
    return x.capture(window);
  } catch (const std::runtime_error& e) {
    fail(std::string("cannot read the demo's window: ") + e.what());
  }
}

namespace {

// Pictures of different sizes differ as much as pictures can: the window was resized.
double differenceOutside(const CPicture& a, const CPicture& b, const sys::Rect& panel) {
  // 255 is the widest gap between 8-bit values. It lies above both thresholds used below, so a
  // resize counts as a change and never as holding still.
  if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight()) return 255.0;
  return a.meanDifferenceOutside(b, panel.left, panel.top, panel.right, panel.bottom);
}

}  // namespace

// Works in two phases: first a picture must differ from `before` by more than 0.5, then two in a
// row by less than 0.05. Reads that differ from `before` by 0.2 and then 3.0 only set `changed`;
// if the third is 0.01 from the second, it is returned.
CPicture CDemoSession::settledPicture(Window window, const CPicture& before,
                                      const sys::Rect& panel) {
  const auto limit = deadline.limit(60s);
  const auto end = std::chrono::steady_clock::now() + limit;
  CPicture last = capture(window);
  bool changed = false;
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(600ms);
    expectAlone(window);
    CPicture next = capture(window);
    const double difference = differenceOutside(next, last, panel);
    if (!changed) {
      changed = differenceOutside(next, before, panel) > 0.5;
    } else if (difference < 0.05) {
      return next;
    }
    // Each picture is compared with the one just before it, not with the first changed one.
    last = std::move(next);
  }
  // Every caller has just asked the demo for another picture.
  if (!changed)
    fail("the demo's window did not change within " + std::to_string(limit.count()) + " ms");
  return last;
}

CPicture CDemoSession::pausedFirstPicture(Window window, const CPicture& before,
                                          const sys::Rect& panel) {
  // One colour means nothing is drawn yet, so a change must come. Otherwise the held animation may
  // never change again and waiting for that would time out; the test that is always true leaves
  // only the stillness to wait for.
  if (before.isOneColour()) return settledPicture(window, before, panel);
  return settledPicture(
      window, panel, [](const CPicture&) { return true; }, "the paused first frame");
}

CPicture CDemoSession::settledPicture(Window window, const sys::Rect& panel,
                                      const std::function<bool(const CPicture&)>& holds,
                                      const std::string& what) {
  const auto limit = deadline.limit(60s);
  const auto end = std::chrono::steady_clock::now() + limit;
  CPicture held;            // the last picture for which the test held
  CPicture last;            // and the last for which it did not
  bool heldBefore = false;  // for the picture read before this one
  for (;;) {
    expectAlone(window);
    CPicture next = capture(window);
    const bool holdsNow = holds(next);
    // Two pictures in a row must pass. After holds, fails, holds, holds, only the fourth is
    // compared, with the third, so a match across the failed one does not count.
    if (holdsNow && heldBefore && differenceOutside(next, held, panel) < 0.05) return next;
    heldBefore = holdsNow;
    if (holdsNow)
      held = std::move(next);
    else
      last = std::move(next);
    if (std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(600ms);
  }
  // A width of 0 means no picture was ever stored in `held`, so each one read went to `last`.
  if (!held.getWidth()) {
    keepForLooking(last, what);
    fail(what + " did not show within " + std::to_string(limit.count()) + " ms");
  }
  return held;
}

CPicture CDemoSession::waitFor(Window window, const std::function<bool(const CPicture&)>& holds,
                               const std::string& what) {
  const auto limit = deadline.limit(30s);
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    expectAlone(window);
    CPicture next = capture(window);
    if (holds(next)) return next;
    if (std::chrono::steady_clock::now() >= end)
      fail(what + " did not show within " + std::to_string(limit.count()) + " ms");
    std::this_thread::sleep_for(300ms);
  }
}

int CDemoSession::end(Window window) {
  // The pointer goes onto the window first, since X hands keys to the window under the pointer
  // when no window has the focus.
  x.moveTo(window, 10, 10);
  x.pressKey(XK_Escape, 500ms);
  const int status = demo.waitForExit(deadline.limit(60s));
  // Only a timeout fails here; -2 for a signal and nonzero statuses go back to the caller to
  // judge.
  if (status == -1) fail("the demo did not end after Escape");
  return status;
}

std::string logNamedIn(const std::string& printed) {
  const std::string said = "The engine's log is in ";
  const size_t at = printed.find(said);
  if (at == std::string::npos) return "";
  const size_t start = at + said.size();
  // The path runs to the end of its line. With the phrase at 0 and a path of 10 characters, start
  // is 23, the newline is at 33 and 10 are taken. Without a newline the count is huge and substr
  // stops at the end of the text.
  return readOutput(printed.substr(start, printed.find('\n', start) - start));
}

std::string CDemoSession::log() const { return logNamedIn(output()); }

// QARVEL_WINDOW_TEST_PICTURES names a folder where the picture a wait ended on is kept, to look
// at what the window showed instead.
void CDemoSession::keepForLooking(const CPicture& picture, const std::string& what) {
  const char* folder = std::getenv("QARVEL_WINDOW_TEST_PICTURES");
  if (!folder || !picture.getWidth()) return;
  std::string name;
  // The cast matters because isalnum is undefined for negative char values. "the paused first
  // frame" becomes "the_paused_first_frame".
  for (char c : what) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  picture.savePPM(std::string(folder) + "/not_shown_" + name + ".ppm");
}

void CDemoSession::fail(const std::string& what) {
  // The windows are listed anew here, so they may differ from those the wait last saw.
  throw std::runtime_error(what + ". Shown: " + describe(x.shownWindows()) +
                           ". The demo's output ends with:\n" + outputEnding(output()));
}

void CDemoSession::answer(const CShownWindow& box, std::vector<CShownWindow>& boxes,
                          std::vector<std::chrono::steady_clock::time_point>& answered) {
  // Ends at boxes.size() for a box not met before. One first answered at 0 s is left alone at 1.9
  // s and gets Return again from 2 s on.
  size_t i = 0;
  while (i < boxes.size() && boxes[i].id != box.id) ++i;
  const auto now = std::chrono::steady_clock::now();
  // A key that reached the box before it listened is sent again.
  if (i < boxes.size() && now - answered[i] < 2s) return;
  if (i == boxes.size()) {
    boxes.push_back(box);
    answered.push_back(now);
  }
  answered[i] = now;
  x.moveTo(box.id, box.width / 2, box.height / 2);
  x.pressKey(XK_Return, 100ms);
}

// Passes when the window itself does not show; only other windows and an ended program fail.
void CDemoSession::expectAlone(Window window) {
  for (const CShownWindow& w : x.shownWindows())
    if (w.id != window) fail("a window showed over the demo's");
  if (demo.hasExited())
    fail("the demo ended (status " + std::to_string(demo.waitForExit(0ms)) + ") while shown");
}

}  // namespace DemoWindowTest
