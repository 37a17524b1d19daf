#include "platform/gfx/gl_context.h"

#include <epoxy/gl.h>

#include <string>

#include "platform/gfx/debug_messages.h"
#include "platform/gfx/trace.h"

namespace gfx {

SDL_GLContext createGlContext(SDL_Window* window, int width, int height, SDL_Window*& created) {
  created = nullptr;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS,
                      debugContextRequested() ? SDL_GL_CONTEXT_DEBUG_FLAG : 0);
  // Rendering happens in off-screen targets; the window only receives the finished frame.
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
  if (!window) {
    created = SDL_CreateWindow("", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                               SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!created) {
      trace(std::string("cannot open a window: ") + SDL_GetError());
      return nullptr;
    }
    window = created;
  }
  SDL_GLContext context = SDL_GL_CreateContext(window);
  if (!context) {
    trace(std::string("cannot create an OpenGL 4.5 core context: ") + SDL_GetError());
  } else if (epoxy_gl_version() < 45) {
    trace("OpenGL 4.5 is required, the context offers " + std::to_string(epoxy_gl_version()));
    SDL_GL_DeleteContext(context);
    context = nullptr;
  }
  if (!context && created) {
    SDL_DestroyWindow(created);
    created = nullptr;
  }
  return context;
}

}  // namespace gfx
