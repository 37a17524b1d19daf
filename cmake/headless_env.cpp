// Linked into headless test programs: without a display they must run on SDL's off-screen video
// driver and its silent audio driver, and OpenGL contexts are made with the debug flag so
// that every OpenGL error shows. A value already in the environment wins.
#include <cstdlib>

namespace {

struct HeadlessEnvironment {
  HeadlessEnvironment() {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("QARVEL_GL_DEBUG", "1", 0);
  }
};

const HeadlessEnvironment headlessEnvironment;

}  // namespace
