#pragma once
// The top-level windows of the X server the program's windows are on, seen through a connection
// of their own: watched for one that another program shows (the window a web browser opens),
// and a message box given the keyboard where no window manager would give it.
//
// The connection is XCB's: a window that goes away while it is looked at is an error in the
// reply, never a call of the process-wide Xlib error handler, so this works on any thread.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace sys {
namespace detail {

class XTopLevels {
 public:
  // A connection to the server named by DISPLAY; null when it cannot be reached.
  static std::unique_ptr<XTopLevels> connect();
  ~XTopLevels();
  XTopLevels(const XTopLevels&) = delete;
  XTopLevels& operator=(const XTopLevels&) = delete;

  // The top-level windows that show, sorted: the children of the root that are viewable.
  std::vector<std::uint32_t> shown();
  // Whether the top-level window is a program's window (or a window manager's frame around
  // one), not a menu or a tooltip: it does not skip the window manager, or it holds a window
  // the window manager manages (icewm's frames skip themselves).
  bool isProgramWindow(std::uint32_t window);
  // The window's title, empty when it has none.
  std::string titleOf(std::uint32_t window);
  // The keyboard to the window, as a window manager gives it on a click.
  void focus(std::uint32_t window);

 private:
  XTopLevels(void* connection, std::uint32_t root);
  std::uint32_t atom(const char* name);
  bool holdsManagedWindow(std::uint32_t window, int depth);

  void* connection;
  std::uint32_t root;
};

class XTopLevelWatch {
 public:
  // Remembers what shows now; null when the server cannot be reached.
  static std::unique_ptr<XTopLevelWatch> start();
  // Whether a top-level window shows that did not when the watch started.
  bool newWindowShown();

 private:
  std::unique_ptr<XTopLevels> windows;
  std::vector<std::uint32_t> shownAtStart;
};

// While it lives, the first new top-level window of that title that shows gets the keyboard:
// made for a message box the program is about to show on a screen without a window manager,
// where the box would otherwise take no key until it is clicked.
class XFocusNewWindow {
 public:
  explicit XFocusNewWindow(const std::string& title);
  ~XFocusNewWindow();
  XFocusNewWindow(const XFocusNewWindow&) = delete;
  XFocusNewWindow& operator=(const XFocusNewWindow&) = delete;

 private:
  void watch();

  std::string title;
  std::unique_ptr<XTopLevels> windows;
  std::vector<std::uint32_t> shownBefore;
  std::atomic<bool> stop{false};
  std::thread watcher;
};

}  // namespace detail
}  // namespace sys
