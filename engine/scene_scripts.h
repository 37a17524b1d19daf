#pragma once
// The box a scene's scripts run in: its Lua materials' expressions and the files they run, its
// light materials, and the functions they hand the engine for drawing (shader values, Lua
// textures). A scene is data that may come from anywhere, and its scripts are code that comes
// with it: they see what materials, shader values and textures need (the shading interface,
// the math value types and bitmaps, the safe part of the base, string, math and coroutine
// libraries), never the functions the program gives its own scripts; and all they hold stays
// under one cap for as long as the box lives (see Util::CLuaSandbox).
#include <memory>

#include "util/lua_sandbox.h"

namespace Util {
class CLuaState;
}

namespace Engine {

// Installs the shading interface on the state (Engine::registerLuaShadingApi) and makes the
// box, before any scene script runs on the state.
std::unique_ptr<Util::CLuaSandbox> makeSceneScriptBox(Util::CLuaState& state);

// A new frame: the scene's calls at draw time may take SceneFrameScriptTime in it together. The
// viewer's loop calls it before each frame.
void beginSceneScriptFrame(Util::CLuaSandbox& box);
// The scene's evaluations begin again (its material files reloaded): they may take
// SceneLoadScriptTime together.
void beginSceneScriptLoad(Util::CLuaSandbox& box);

}  // namespace Engine
