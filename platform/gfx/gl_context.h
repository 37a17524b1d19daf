#pragma once
// Making an OpenGL 4.5 core context on a window.
#include <SDL.h>

#include <string>

namespace gfx {

// Makes a context on `window`, or on a new hidden window of the given size (returned in
// `created`) when `window` is null. Null on failure, with the cause traced and, when `cause` is
// given, put there in a user's terms: what the program needs and what the system offers.
SDL_GLContext createGlContext(SDL_Window* window, int width, int height, SDL_Window*& created,
                              std::string* cause = nullptr);

}  // namespace gfx
