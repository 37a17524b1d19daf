#pragma once
// SDL start-up for windows and events, shared by every part of the layer that needs them, and
// what the window system offers windows on the screen.
#include "platform/system/types.h"

namespace sys {

// Starts SDL's video and event subsystems once. When no video driver was asked for and none can
// be opened (no display), falls back to SDL's off-screen driver. False when even that fails.
bool initVideo();

// Whether a real display is in use (false for the off-screen and dummy drivers, or no driver).
bool hasDisplay();

// What the window system does with a program's windows. A window manager may start or stop
// while the program runs, so each call asks again.
struct WindowSystemTraits {
  // A window manager puts a frame with a title bar around top-level windows: a window placed at
  // a point has its frame's corner there.
  bool framesWindows = false;
  // A window can be shown fullscreen. On X that takes a window manager that does it: without
  // one a window asked to go fullscreen keeps its size and place.
  bool showsFullscreen = false;
  // A window can be minimised and given back. On X that takes a window manager too: without
  // one a window asked to minimise stays as it is (nothing could give it back).
  bool minimisesWindows = false;
};
// Without a real display: no frames; fullscreen and minimised are states the window keeps for
// itself.
WindowSystemTraits windowSystemTraits();

// The part of the first screen that windows may cover (a window manager's panels left out), in
// screen coordinates. False without a real display or when the screen cannot be read.
bool screenWorkArea(Rect& area);

}  // namespace sys
