// The "demoapi" library: its table of functions, timeline events, screen clears and swaps.
#include <cmath>
#include <cstring>

#include "engine/scene_render_context.h"
#include "platform/system/clock.h"
#include "viewer/animated_scene.h"
#include "viewer/demo_api_internal.h"

namespace Viewer {

const Util::CLuaAPIEntry* getDemoApiFunctions(unsigned& count) {
  // Static, so the pointer handed back stays valid after the return. The count is taken from the
  // array itself and follows any row added.
  static const Util::CLuaAPIEntry functions[] = {
      {"addEvent", &CDemoApi::addEvent},
      {"loadScene", &CDemoApi::loadScene},
      {"setSkyScene", &CDemoApi::setSkyScene},
      {"setSceneFog", &CDemoApi::setSceneFog},
      {"fxSimStep", &CDemoApi::fxSimStep},
      {"drawScene", &CDemoApi::drawScene},
      {"preDrawScene", &CDemoApi::preDrawScene},
      {"clearBuffers", &CDemoApi::clearBuffers},
      {"swapBuffers", &CDemoApi::swapBuffers},
      {"loadMP3", &CDemoApi::loadMP3},
      {"playMP3", &CDemoApi::playMP3},
      {"stopMP3", &CDemoApi::stopMP3},
      {"stopDemo", &CDemoApi::stopDemo},
      {"bloomFilter", &CDemoApi::bloomFilter},
      {"reserveScreenSizedRT", &CDemoApi::reserveScreenSizedRT},
      {"reservePow2RT2D", &CDemoApi::reservePow2RT2D},
      {"reservePow2RTCubic", &CDemoApi::reservePow2RTCubic},
      {"allocPow2RT2D", &CDemoApi::allocPow2RT2D},
      {"allocScreenSizedRT", &CDemoApi::allocScreenSizedRT},
      {"freeRT", &CDemoApi::freeRT},
      {"isRTLost", &CDemoApi::isRTLost},
      {"setRT", &CDemoApi::setRT},
      {"getRT", &CDemoApi::getRT},
      {"supportRTFormat", &CDemoApi::supportRTFormat},
  };
  count = sizeof(functions) / sizeof(functions[0]);
  return functions;
}

// ---------------------------------------------------------------------------------------------
// Argument readers

CAnimatedScene& CDemoApi::sceneArg(Util::CLuaState& state, int i) {
  state.checkRefCounter(i);
  auto* scene = dynamic_cast<CAnimatedScene*>(state.toRefCounter(i));
  // The argument has passed as a counted object, but it may be of another class, which the cast
  // turns into null. The dereference below relies on throwBadArgType not returning.
  if (!scene) state.throwBadArgType(i, "Scene");
  return *scene;
}

// Drops the fraction and clamps to the range of int, because casting a double from outside it is
// undefined: 2.9 gives 2, -2.9 gives -2, 3e9 gives 2147483647 and NaN gives 0.
int CDemoApi::intArg(Util::CLuaState& state, int i) {
  state.checkNumber(i);
  const double value = std::trunc(state.toNumber(i));
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return 2147483647;
  // Written as a subtraction since 2147483648, before the minus applies, does not fit an int.
  if (value <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(value);
}

std::string CDemoApi::fileNameArg(Util::CLuaState& state, int i) {
  state.checkString(i);
  size_t length = 0;
  const char* text = lua_tolstring(state.getState(), i, &length);
  // The name goes to a file-open call as it is: a zero byte would silently name another file.
  if (!text || length == 0 || std::memchr(text, 0, length))
    state.throwError("A file name must be a plain, non-empty path");
  return std::string(text, length);
}

// ---------------------------------------------------------------------------------------------
// Timeline

int CDemoApi::addEvent(Util::CLuaState& state) {
  state.checkArgCount(4);
  for (int i = 1; i <= 3; ++i) state.checkNumber(i);
  state.checkTable(4);
  const double priority = state.toNumber(1);
  const double start = state.toNumber(2);
  const double end = state.toNumber(3);
  if (start < 0.0) state.throwError("Trying to register an event with a start date that is < to 0");
  // The end must lie after the start: 2 to 2 is refused, 2 to 2.5 passes.
  if (start >= end) state.throwError("Trying to register an event with null or negative duration");
  CDemoPlayer::TEventPtr event = new CDemoPlayer::CDemoEvent(start, end, priority);
  // popValue takes its value from the top of the stack, so argument 4 is pushed there again first.
  state.pushValue(4);
  event->table.popValue(&state, "event");
  event->tick = event->table.at("tick");
  if (!event->tick.isFunction())
    state.throwError("Trying to register an event with no 'tick' member, or not a function.");
  // Reached only after tick has proved to be a function, so an event refused above never gets to
  // the player.
  CDemoPlayer::fromLua(state).addEvent(event);
  return 0;
}

int CDemoApi::stopDemo(Util::CLuaState& state) {
  state.checkArgCount(0);
  CDemoPlayer::fromLua(state).requestStop();
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Screen

int CDemoApi::clearBuffers(Util::CLuaState& state) {
  // Arguments can be left out from the end only, and the count decides which defaults stay. With
  // none, colour, depth and stencil are all cleared, to opaque black, 1 and 0.
  const int count = state.checkArgCountRange(0, 4);
  uint32_t flags = Driver3D::IDriver::ClearColour | Driver3D::IDriver::ClearDepth |
                   Driver3D::IDriver::ClearStencil;
  Util::CRGBA colour(0, 0, 0, 255);
  float depth = 1.0f;
  uint32_t stencil = 0;
  // The flags pass through the signed clamp before the cast: -1 sets all 32 bits, while a number
  // above 2147483647 ends up as 2147483647.
  if (count >= 1) flags = static_cast<uint32_t>(intArg(state, 1));
  if (count >= 2) colour = state.toRGBA(2);
  if (count >= 3) {
    state.checkNumber(3);
    depth = static_cast<float>(state.toNumber(3));
  }
  if (count >= 4) stencil = static_cast<uint32_t>(intArg(state, 4));
  Driver3D::IDriver& driver = CDemoPlayer::fromLua(state).getDriver(state);
  driver.setViewport(Driver3D::CViewport());
  driver.clear(flags, colour, depth, stencil);
  return 0;
}

int CDemoApi::swapBuffers(Util::CLuaState& state) {
  state.checkArgCount(0);
  Driver3D::IDriver& driver = CDemoPlayer::fromLua(state).getDriver(state);
  // A frame is only shown once its scene is closed; the frame that was being drawn goes on in
  // a new scene.
  const bool inScene = !driver.isSceneEnded();
  if (inScene) driver.endScene();
  driver.present();
  // Messages are handled while no scene is open.
  driver.processMessages();
  sys::sleepMs(0);
  // Reopened only if a scene was open on entry, so the calling script finds the driver as it left
  // it. inScene had to be read before endScene changed the answer.
  if (inScene) driver.beginScene();
  return 0;
}

}  // namespace Viewer
