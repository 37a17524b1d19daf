#pragma once
// The "demoapi" library's functions and the argument readers they share. Each function finds
// its player through its first upvalue; every failure becomes a Lua error of the caller.
#include <string>

#include "util/lua/state.h"
#include "viewer/demo_player.h"

namespace Viewer {

class CAnimatedScene;

struct CDemoApi {
  // Timeline, screen and music.
  static int addEvent(Util::CLuaState& state);
  static int clearBuffers(Util::CLuaState& state);
  static int swapBuffers(Util::CLuaState& state);
  static int loadMP3(Util::CLuaState& state);
  static int playMP3(Util::CLuaState& state);
  static int stopMP3(Util::CLuaState& state);
  static int stopDemo(Util::CLuaState& state);

  // Scenes.
  static int loadScene(Util::CLuaState& state);
  static int setSkyScene(Util::CLuaState& state);
  static int setSceneFog(Util::CLuaState& state);
  static int fxSimStep(Util::CLuaState& state);
  static int drawScene(Util::CLuaState& state);
  static int preDrawScene(Util::CLuaState& state);
  static int bloomFilter(Util::CLuaState& state);

  // Render targets.
  static int reserveScreenSizedRT(Util::CLuaState& state);
  static int reservePow2RT2D(Util::CLuaState& state);
  static int reservePow2RTCubic(Util::CLuaState& state);
  static int allocPow2RT2D(Util::CLuaState& state);
  static int allocScreenSizedRT(Util::CLuaState& state);
  static int freeRT(Util::CLuaState& state);
  static int isRTLost(Util::CLuaState& state);
  static int setRT(Util::CLuaState& state);
  static int getRT(Util::CLuaState& state);
  static int supportRTFormat(Util::CLuaState& state);

  // Argument readers.
  static CAnimatedScene& sceneArg(Util::CLuaState& state, int i);
  static CDemoPlayer::CMP3& mp3Arg(Util::CLuaState& state, int i);
  // A number that stands for an integer, truncated; out-of-range values saturate.
  static int intArg(Util::CLuaState& state, int i);
  // A file name as a plain path: a string with no embedded zero byte, not empty.
  static std::string fileNameArg(Util::CLuaState& state, int i);
};

}  // namespace Viewer
