#pragma once
// Bounds on the Lua that a scene carries: its material expressions, the material files they
// run and the functions they hand the engine for drawing. A scene file is data, and data must
// not hang or exhaust the program; the bounds leave ample room for real materials.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "util/lua_exception.h"
#include "util/lua_state.h"

namespace Engine {

// One evaluation of a material's expression, its material file included.
constexpr uint64_t MaterialScriptInstructionBudget = 100000000;
// One call at draw time: a shader value, a scripted shader's setup.
constexpr uint64_t DrawScriptInstructionBudget = 2000000;
// One build of a Lua texture's texels, all faces of a cube included.
constexpr uint64_t TextureScriptInstructionBudget = 100000000;
// What all of a scene's scripts may hold at once, in the Lua heap and in what the engine holds
// for them, over all their runs.
constexpr size_t SceneScriptMemoryCap = size_t(256) << 20;
// Wall-clock limits of the same runs: a backstop for the work the interpreter does uncounted
// within one instruction (comparing long strings, reading them as numbers). A budget spent on
// calls of the engine's math types, the slowest instructions, takes about a microsecond an
// instruction in the sanitized build on a loaded machine (100 seconds for 100 million, 2 for 2
// million): a script within its budget never meets these.
constexpr std::chrono::milliseconds MaterialScriptTimeLimit = std::chrono::minutes(5);
constexpr std::chrono::milliseconds DrawScriptTimeLimit = std::chrono::seconds(10);
constexpr std::chrono::milliseconds TextureScriptTimeLimit = std::chrono::minutes(5);

// Runs call under the draw-time bounds; a call stopped by them throws ELuaException naming
// what was called.
template <class TCall>
void callWithinDrawLimits(Util::CLuaState& state, const std::string& name, TCall&& call) {
  Util::CLuaLimitScope limits(state, DrawScriptInstructionBudget, SceneScriptMemoryCap,
                              DrawScriptTimeLimit);
  try {
    call();
  } catch (const Util::ELuaException&) {
    if (!limits.isOverrun()) throw;
    throw Util::ELuaException("Lua function '" + name + "' stopped: " + limits.describeOverrun());
  }
}

}  // namespace Engine
