#pragma once
// Input events put on SDL's queue the way a user's typing, clicking and window handling put
// them there, addressed to one of our windows; the message pump turns them into that window's
// messages. Shared by the system, input and GUI tests. Each returns whether SDL took the event.
#include <SDL.h>

#include "platform/system/window.h"

namespace sdlevents {

inline bool pushKey(const sys::Window& window, SDL_Scancode scancode, bool down,
                    bool repeat = false) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.windowID = window.sdlWindowId();
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.repeat = repeat ? 1 : 0;
  e.key.keysym.scancode = scancode;
  return SDL_PushEvent(&e) == 1;
}

inline bool pushMouseButton(const sys::Window& window, Uint8 button, bool down, int x, int y) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.windowID = window.sdlWindowId();
  e.button.button = button;
  e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.button.x = x;
  e.button.y = y;
  return SDL_PushEvent(&e) == 1;
}

inline bool pushMouseMotion(const sys::Window& window, int x, int y) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = window.sdlWindowId();
  e.motion.x = x;
  e.motion.y = y;
  return SDL_PushEvent(&e) == 1;
}

inline bool pushWindowEvent(const sys::Window& window, SDL_WindowEventID event, int data1 = 0,
                            int data2 = 0) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = window.sdlWindowId();
  e.window.event = static_cast<Uint8>(event);
  e.window.data1 = data1;
  e.window.data2 = data2;
  return SDL_PushEvent(&e) == 1;
}

}  // namespace sdlevents
