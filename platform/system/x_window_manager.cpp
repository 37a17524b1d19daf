#include "platform/system/x_window_manager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <vector>

namespace sys {
namespace detail {
namespace {

// The property's 32-bit items (windows or atoms); empty when it is missing or of another kind.
std::vector<unsigned long> longItems(Display* display, ::Window window, const char* name,
                                     Atom type) {
  std::vector<unsigned long> items;
  Atom actualType = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* value = nullptr;
  const Atom property = XInternAtom(display, name, False);
  if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &actualType, &format,
                         &count, &after, &value) == Success &&
      value && format == 32 && actualType == type) {
    const auto* longs = reinterpret_cast<const unsigned long*>(value);
    items.assign(longs, longs + count);
  }
  if (value) XFree(value);
  return items;
}

// A window manager that keeps to the desktop conventions names a window of its own on the root,
// and that window names itself: a name left behind by one that has ended names a window that is
// gone or says nothing.
bool windowManagerRuns(Display* display, ::Window root) {
  const std::vector<unsigned long> check =
      longItems(display, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  if (check.size() != 1) return false;
  const std::vector<unsigned long> self =
      longItems(display, check[0], "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  return self.size() == 1 && self[0] == check[0];
}

int ignoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

XWindowManager askXWindowManager() {
  XWindowManager manager;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return manager;
  // The check window may be gone between two requests: its error must not end the program.
  XErrorHandler previous = XSetErrorHandler(ignoreErrors);
  const ::Window root = DefaultRootWindow(display);
  manager.running = windowManagerRuns(display, root);
  if (manager.running) {
    const Atom fullscreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    for (unsigned long atom : longItems(display, root, "_NET_SUPPORTED", XA_ATOM))
      if (atom == fullscreen) manager.showsFullscreen = true;
  }
  XSync(display, False);
  XSetErrorHandler(previous);
  XCloseDisplay(display);
  return manager;
}

}  // namespace detail
}  // namespace sys
