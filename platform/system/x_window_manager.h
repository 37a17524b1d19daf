#pragma once
// The X window manager as a client sees it, asked through the server the program's windows are on.

namespace sys {
namespace detail {

struct XWindowManager {
  bool running = false;          // a window manager says it runs (and frames windows)
  bool showsFullscreen = false;  // it lists the fullscreen window state among what it does
};

// Asks the X server named by DISPLAY; nothing runs when it cannot be reached.
XWindowManager askXWindowManager();

}  // namespace detail
}  // namespace sys
