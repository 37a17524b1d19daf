#pragma once
// A virtual X server of the test's own, and a client of it that finds a program's window, reads
// its pixels from the server and sends it the mouse clicks and keys a user would.
#include <X11/Xlib.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "demo_window/child_process.h"
#include "demo_window/picture.h"

namespace DemoWindowTest {

class CVirtualDisplay {
 public:
  // Starts the server with one screen of that size, what it prints going to `outputFile`.
  // Throws, with what it printed, when it does not take clients within the limit. `program` is
  // the server's program, which takes Xvfb's arguments.
  CVirtualDisplay(int width, int height, std::chrono::milliseconds limit,
                  const std::string& outputFile, const std::string& program = "Xvfb");
  const std::string& getName() const { return name; }

 private:
  [[noreturn]] void fail(const std::string& what);

  std::string program;
  std::string outputFile;
  std::unique_ptr<CChildProcess> server;
  std::string name;  // ":N"
};

// A mapped top-level window as the server shows it: its own area, and the area of the frame a
// window manager put around it (the window's own without one).
struct CShownWindow {
  Window id = 0;
  std::string title;
  pid_t pid = 0;  // 0 when the window does not say which process made it
  int x = 0, y = 0, width = 0, height = 0;
  int frameX = 0, frameY = 0, frameWidth = 0, frameHeight = 0;
  // All of the frame on the screen of that size.
  bool isOnScreen(int screenWidth, int screenHeight) const {
    return frameX >= 0 && frameY >= 0 && frameX + frameWidth <= screenWidth &&
           frameY + frameHeight <= screenHeight;
  }
};

// Each as "title" 300 x 200 at (10, 20) and its process, for failure messages; "no window"
// when there is none.
std::string describe(const std::vector<CShownWindow>& windows);

class CXClient {
 public:
  explicit CXClient(const std::string& displayName);
  CXClient(const CXClient&) = delete;
  CXClient& operator=(const CXClient&) = delete;
  ~CXClient();

  // Every mapped top-level window of the clients, message boxes included: with no window
  // manager the children of the root, with one the windows it manages (inside its frames), but
  // its own (a task bar).
  std::vector<CShownWindow> shownWindows();
  // A window manager that keeps to the desktop conventions runs on the screen.
  bool windowManagerRuns();
  // The state a window manager gives a window it manages (0 withdrawn or unmanaged, 1 normal,
  // 3 iconic: minimised).
  enum { WithdrawnState = 0, NormalState = 1, IconicState = 3 };
  int windowState(Window window);
  // A mode of that size offered on the screen's output for as long as this client stays
  // connected (the server drops a mode with the client that made it).
  void addScreenMode(int width, int height);
  // The window's pixels as the server holds them, that is as the screen shows them.
  CPicture capture(Window window);
  // The mouse moved over a point of the window, no button held: with no window manager the
  // keyboard goes to the window under the mouse.
  void moveTo(Window window, int x, int y);
  // A left click at a point of the window.
  void click(Window window, int x, int y);
  // The mouse wheel turned over a point of the window, by notches away from the user (positive)
  // or towards them.
  void wheel(Window window, int x, int y, int notches);
  // The mouse over a point of the screen, away from any window of the test's choosing.
  void moveToScreen(int x, int y);
  // A minimised window given back, as a click on its task-bar entry gives it back.
  void restore(Window window);
  // The window's size changed from outside, as a window manager changes it when the user drags
  // its frame (this server has none).
  void resize(Window window, int width, int height);
  // The window filled with one colour, over whatever it showed, as any client of the server may
  // draw in any window, and its program told that its contents are lost: what shows there
  // afterwards was drawn by its program since.
  void fill(Window window, CColour colour);
  // The keyboard focus to the window, or away from every window (to the screen's root), as a
  // window manager moves it when the user clicks a window.
  void focus(Window window);
  void focusAway();
  void keyDown(unsigned long keySym);
  void keyUp(unsigned long keySym);
  // A key held for a while, then released.
  void pressKey(unsigned long keySym, std::chrono::milliseconds hold);
  // A key pressed while a modifier is held, as Alt+Enter.
  void pressWith(unsigned long modifier, unsigned long keySym);

 private:
  std::string titleOf(Window window);
  pid_t pidOf(Window window);
  // The process of the window manager, as its check window names it; 0 when it does not say.
  pid_t managerPid();
  bool hasState(Window window);
  // The managed window inside a frame of the window manager's; 0 when there is none.
  Window clientIn(Window frame, int depth);

  Display* display = nullptr;
  unsigned long pidAtom = 0, nameAtom = 0, utf8Atom = 0, stateAtom = 0;
};

// A window manager on the test's own server (openbox or icewm, whose frames, placement and task
// bar differ), for as long as this lives: it frames and places windows, gives them the focus and
// shows them fullscreen, as on a user's desktop. Throws, with what it printed, when it does not
// take over the screen within the limit.
class CWindowManager {
 public:
  CWindowManager(const std::string& displayName, std::chrono::milliseconds limit,
                 const std::string& outputFile, const std::string& program = "openbox");

 private:
  std::unique_ptr<CChildProcess> manager;
};

// The window manager QARVEL_WINDOW_TEST_MANAGER asks the window tests to run on every screen
// they start for the demo, so that one test program checks the demo as users meet it on a
// desktop and on a bare server: "openbox" or "icewm", or none when the variable is unset or
// empty. Any other name throws, as a run asked to be managed must never pass unmanaged.
bool windowManagerAsked();
std::unique_ptr<CWindowManager> startAskedWindowManager(const std::string& displayName,
                                                        std::chrono::milliseconds limit,
                                                        const std::string& outputFile);

}  // namespace DemoWindowTest
