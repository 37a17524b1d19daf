/*
 * Plays a web browser and the opener that starts it: one function shows a window titled with the
 * address, the other writes a shell script that either execs the test program into that role or
 * fails with status 3.
 */
#include "demo_window/fake_browser.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

namespace DemoWindowTest {

int pretendToBeAWebBrowser(const std::string& address) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 40, 40, 320, 200,
                                            0, 0, WhitePixel(display, DefaultScreen(display)));
  const std::string title = std::string(PretendBrowserTitle) + " - " + address;
  XStoreName(display, window, title.c_str());
  // Xlib reads format 32 property data as longs, even where a long has 64 bits.
  const unsigned long pid = static_cast<unsigned long>(getpid());
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
  XMapRaised(display, window);
  XFlush(display);
  // Until the test ends it, or the server goes (Xlib then ends the program).
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  pollfd connection{ConnectionNumber(display), POLLIN, 0};
  while (std::chrono::steady_clock::now() < end) {
    // Xlib may already hold events that poll cannot see, so its queue is emptied before sleeping.
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
    }
    poll(&connection, 1, 500);
  }
  XCloseDisplay(display);
  return 0;
}

// A missing opener_mode file leaves the mode empty and so takes the failing path. The folder is
// cut from $0, which therefore needs a slash in it.
std::string fakeOpenerScript(const std::string& testProgram) {
  // Only the shell's own commands: the program's PATH holds this script's folder alone.
  return "#!/bin/sh\n"
         "mode=\n"
         "[ -f \"${0%/*}/opener_mode\" ] && read -r mode < \"${0%/*}/opener_mode\"\n"
         "if [ \"$mode\" = open ]; then exec \"" +
         testProgram + "\" " + PretendBrowserArgument +
         " \"$1\"; fi\n"
         "echo \"xdg-open: no method available for opening '$1'\" >&2\n"
         "exit 3\n";
}

}  // namespace DemoWindowTest
