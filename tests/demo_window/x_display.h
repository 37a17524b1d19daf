#pragma once
// A virtual X server of the test's own, and a client of it that finds a program's window, reads
// its pixels from the server and sends it the mouse clicks and keys a user would.
#include <X11/Xlib.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>

#include "demo_window/child_process.h"
#include "demo_window/picture.h"

namespace DemoWindowTest {

class CVirtualDisplay {
 public:
  // Starts the server with one screen of that size; throws when it does not come up.
  CVirtualDisplay(int width, int height);
  const std::string& getName() const { return name; }

 private:
  std::unique_ptr<CChildProcess> server;
  std::string name;  // ":N"
};

class CXClient {
 public:
  explicit CXClient(const std::string& displayName);
  CXClient(const CXClient&) = delete;
  CXClient& operator=(const CXClient&) = delete;
  ~CXClient();

  // The mapped top-level window of that process, or 0 when none shows within the time.
  Window waitForWindowOf(pid_t pid, std::chrono::milliseconds timeout);
  // The window's pixels as the server holds them, that is as the screen shows them.
  CPicture capture(Window window);
  // The mouse moved over a point of the window, no button held: with no window manager the
  // keyboard goes to the window under the mouse.
  void moveTo(Window window, int x, int y);
  // A left click at a point of the window.
  void click(Window window, int x, int y);
  void keyDown(unsigned long keySym);
  void keyUp(unsigned long keySym);
  // A key held for a while, then released.
  void pressKey(unsigned long keySym, std::chrono::milliseconds hold);

 private:
  Window findWindowOf(Window parent, pid_t pid);

  Display* display = nullptr;
  unsigned long pidAtom = 0;
};

}  // namespace DemoWindowTest
