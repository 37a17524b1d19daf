#include "platform/system/video.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/system/debug_output.h"
#include "platform/system/x_window_manager.h"

namespace sys {
namespace {

bool isHeadlessDriver(const char* name) {
  return name && (std::strcmp(name, "offscreen") == 0 || std::strcmp(name, "dummy") == 0 ||
                  std::strcmp(name, "evdev") == 0);
}

bool startVideo() {
  // The driver decides when the program ends (a swallowed Close must not end it), so closing
  // the last window must not turn into a quit event.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  // A click that gives the window the focus also acts, as on Windows. Without this SDL drops a
  // press that comes within 10 ms of a focus change as it reads its events: at a few frames a
  // second it reads them together however far apart they came, and the click on a check box
  // that brought the window forward was lost.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0) return true;
  const std::string firstError = SDL_GetError();
  const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
  if (asked && *asked) {
    outputDebugString(("SDL video start failed: " + firstError + "\n").c_str());
    return false;
  }
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0) return true;
  outputDebugString(
      ("SDL video start failed: " + firstError + "; off-screen: " + SDL_GetError() + "\n").c_str());
  return false;
}

}  // namespace

bool initVideo() {
  static const bool started = startVideo();
  return started;
}

bool hasDisplay() {
  if (SDL_WasInit(SDL_INIT_VIDEO)) {
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver && !isHeadlessDriver(driver);
  }
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  if (asked && *asked) return !isHeadlessDriver(asked);
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

WindowSystemTraits windowSystemTraits() {
  WindowSystemTraits traits;
  // Started first: a display named but not reachable leaves SDL on its off-screen driver.
  if (hasDisplay()) initVideo();
  if (!hasDisplay()) {
    traits.showsFullscreen = true;
    traits.minimisesWindows = true;
    return traits;
  }
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || std::strcmp(driver, "x11") != 0) {
    // A Wayland compositor frames windows and shows them fullscreen itself.
    traits.framesWindows = true;
    traits.showsFullscreen = true;
    traits.minimisesWindows = true;
    return traits;
  }
  const detail::XWindowManager manager = detail::askXWindowManager();
  traits.framesWindows = manager.running;
  traits.showsFullscreen = manager.showsFullscreen;
  traits.minimisesWindows = manager.running;
  return traits;
}

bool screenWorkArea(Rect& area) {
  if (hasDisplay()) initVideo();
  if (!hasDisplay()) return false;
  SDL_Rect usable;
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0 || usable.w <= 0 || usable.h <= 0) return false;
  area = {usable.x, usable.y, usable.x + usable.w, usable.y + usable.h};
  return true;
}

}  // namespace sys
