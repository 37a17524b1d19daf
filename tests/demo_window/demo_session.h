#pragma once
// The demo program in its window and what the window test knows of it while it runs.
#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "demo_window/child_process.h"
#include "demo_window/deadline.h"
#include "demo_window/picture.h"
#include "demo_window/x_display.h"
#include "platform/system/types.h"

namespace DemoWindowTest {

// The engine's log, named in what the program printed; empty until it is named.
std::string logNamedIn(const std::string& printed);

// Anything that keeps the test from going on throws, naming what the screen showed and what the
// program wrote.
class CDemoSession {
 public:
  CDemoSession(CXClient& client, CChildProcess& program, std::string outputFile,
               const CDeadline& deadline);

  // Waits for the program's own window of that size. Every other window that shows meanwhile is
  // a box of the program (nothing else is a client of this server): each is answered with Return,
  // as a user would, and kept in `boxes`.
  Window waitForWindow(int width, int height, std::vector<CShownWindow>& boxes);
  // The same for the program's first window that the test takes for its own, of any size.
  Window waitForWindow(const std::function<bool(const CShownWindow&)>& isIt,
                       const std::string& what, std::vector<CShownWindow>& boxes);
  // Where the window shows now; throws when it does not show (minimised, say).
  CShownWindow placement(Window window);
  // Where the window shows once the test holds for it, no other window showing meanwhile.
  CShownWindow waitForPlacement(Window window,
                                const std::function<bool(const CShownWindow&)>& holds,
                                const std::string& what);
  // The window's pixels as the server holds them.
  CPicture capture(Window window);
  // The window's picture once it has changed from `before` by more than a trace (the panel
  // aside), or changed its size, and then holds still. Throws when it does not change in time; when
  // it changes but never settles, the last picture is taken as it is, and the checks on it fail.
  CPicture settledPicture(Window window, const CPicture& before, const sys::Rect& panel);
  // The first frame, P held down since `before` was taken: the animation holds from it on. When
  // `before` shows nothing drawn yet, the picture once it has changed from it and holds still.
  // A window manager may show the window only after the demo drew its first frame into it: then
  // P holds the animation from a frame after it, and the picture is the window's once it holds
  // still.
  CPicture pausedFirstPicture(Window window, const CPicture& before, const sys::Rect& panel);
  // The window's picture once the test holds for it and it then holds still (the panel aside),
  // as a user waits for the picture to come right. Throws naming what it waited for when the
  // test never holds in time; when it holds but the picture never settles, the last picture for
  // which it held is taken as it is, and the checks on it fail.
  CPicture settledPicture(Window window, const sys::Rect& panel,
                          const std::function<bool(const CPicture&)>& holds,
                          const std::string& what);
  // The first picture of the window for which the test holds; throws naming what it waited
  // for when none comes in time.
  CPicture waitFor(Window window, const std::function<bool(const CPicture&)>& holds,
                   const std::string& what);
  // Escape ends the demo: its exit status.
  int end(Window window);

  std::string output() const { return readOutput(outputFile); }
  // What the program wrote into its log, which it names in its output; "" before it says.
  std::string log() const;
  bool running() const { return !demo.hasExited(); }
  [[noreturn]] void fail(const std::string& what);
  static void keepForLooking(const CPicture& picture, const std::string& what);

 private:
  void answer(const CShownWindow& box, std::vector<CShownWindow>& boxes,
              std::vector<std::chrono::steady_clock::time_point>& answered);
  void expectAlone(Window window);

  CXClient& x;
  CChildProcess& demo;
  const std::string outputFile;
  const CDeadline& deadline;
};

}  // namespace DemoWindowTest
