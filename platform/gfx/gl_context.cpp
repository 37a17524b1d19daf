/*
 * Creates an OpenGL 4.5 core context through SDL, opening a hidden window first when the caller
 * has none. Attributes are set before the window or context they apply to, since SDL reads them at
 * creation. A context that reports less than 4.5 counts as a failure. On failure a message can be
 * composed by probing what the system does offer, which needs the window, so the window is
 * destroyed last.
 */
#include "platform/gfx/gl_context.h"

#include <epoxy/gl.h>

#include <string>

#include "platform/gfx/debug_messages.h"
#include "platform/gfx/trace.h"

namespace gfx {
namespace {

// SDL keeps these attributes globally until they are set again, so all four are written each time
// and nothing carries over from an earlier request.
void requestContext(int major, int minor, int profile, bool debug) {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, major);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, minor);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, profile);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, debug ? SDL_GL_CONTEXT_DEBUG_FLAG : 0);
}

// glGetString gives null on an error, and a std::string must not be built from null.
std::string glString(GLenum name) {
  const auto* text = reinterpret_cast<const char*>(glGetString(name));
  return text ? text : "";
}

// The version the system offers on the window, with its renderer: a core context of the
// lowest core version is the highest core version the system has, else any context at all.
std::string offeredVersion(SDL_Window* window) {
  // Creating a probe makes it current, so the context current on entry is remembered and put back
  // at the end.
  SDL_Window* previousWindow = SDL_GL_GetCurrentWindow();
  SDL_GLContext previous = SDL_GL_GetCurrentContext();
  std::string offered;
  // The core profile is tried first, as 3.2; only if that fails is 2.1 asked for with no profile,
  // to name older systems as well.
  for (const int profile : {int(SDL_GL_CONTEXT_PROFILE_CORE), 0}) {
    requestContext(profile ? 3 : 2, profile ? 2 : 1, profile, false);
    SDL_GLContext probe = SDL_GL_CreateContext(window);
    if (!probe) continue;
    // epoxy gives major * 10 + minor, so 46 becomes "4.6". The version and renderer must be read
    // while the probe is current.
    const int version = epoxy_gl_version();
    offered = "OpenGL " + std::to_string(version / 10) + "." + std::to_string(version % 10) + " (" +
              glString(GL_RENDERER) + ")";
    // The probe is released before it is deleted.
    SDL_GL_MakeCurrent(window, nullptr);
    SDL_GL_DeleteContext(probe);
    break;
  }
  if (previous) SDL_GL_MakeCurrent(previousWindow, previous);
  return offered.empty() ? "no OpenGL" : offered;
}

}  // namespace

SDL_GLContext createGlContext(SDL_Window* window, int width, int height, SDL_Window*& created,
                              std::string* cause) {
  // Cleared first, so that the caller sees a window here only when one was made and the context
  // succeeded; destroying it is then the caller's job.
  created = nullptr;
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  // Rendering happens in off-screen targets; the window only receives the finished frame.
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
  if (!window) {
    created = SDL_CreateWindow("", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                               SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!created) {
      // Copied at once, because later SDL calls may replace the error text.
      const std::string error = SDL_GetError();
      trace("cannot open a window: " + error);
      if (cause) *cause = "No OpenGL window can be opened on the display: " + error;
      return nullptr;
    }
    window = created;
  }
  requestContext(4, 5, SDL_GL_CONTEXT_PROFILE_CORE, debugContextRequested());
  SDL_GLContext context = SDL_GL_CreateContext(window);
  if (!context) {
    trace(std::string("cannot create an OpenGL 4.5 core context: ") + SDL_GetError());
  } else if (epoxy_gl_version() < 45) {
    trace("OpenGL 4.5 is required, the context offers " + std::to_string(epoxy_gl_version()));
    SDL_GL_DeleteContext(context);
    context = nullptr;
  }
  // What the user can do first: most systems have Mesa's software renderer, which offers 4.5.
  if (!context && cause)
    *cause =
        "Start the program where OpenGL 4.5 (core profile) is offered: with Mesa's software "
        "renderer (LIBGL_ALWAYS_SOFTWARE=1 set), or with a graphics driver that offers it.\n"
        "This program needs OpenGL 4.5; the system offers " +
        offeredVersion(window) + ".";
  // Comes after offeredVersion, which still creates its probes on this window. A window passed in
  // by the caller is left alone.
  if (!context && created) {
    SDL_DestroyWindow(created);
    created = nullptr;
  }
  return context;
}

}  // namespace gfx
