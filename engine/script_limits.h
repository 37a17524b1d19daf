#pragma once
// Bounds on the Lua that a scene carries: its material expressions, the material files they
// run and the functions they hand the engine for drawing. A scene file is data, and data must
// not hang or exhaust the program; the bounds leave ample room for real materials.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "util/lua_exception.h"
#include "util/lua_object.h"
#include "util/lua_sandbox.h"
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

// The time all of a scene's scripts may take together, whatever their number: its
// evaluations and Lua textures' builds while it loads (and again after its material files are
// reloaded), and its calls at draw time in each frame. A run takes its time limit from what is
// left of its account, at most its own limit.
constexpr std::chrono::milliseconds SceneLoadScriptTime = std::chrono::minutes(3);
constexpr std::chrono::milliseconds SceneFrameScriptTime = std::chrono::seconds(10);

enum TSceneScriptRun { SceneLoadRun = 0, SceneFrameRun = 1 };

// The bounds of one run of a scene's scripts: its own budget and time limit, under the memory
// cap of the scene's box and within the time its account has left. The time the run took is
// spent from the account when the scope ends.
class CSceneScriptLimits {
 public:
  CSceneScriptLimits(Util::CLuaState& state, TSceneScriptRun run, uint64_t budget,
                     std::chrono::milliseconds timeLimit);
  ~CSceneScriptLimits();
  CSceneScriptLimits(const CSceneScriptLimits&) = delete;
  CSceneScriptLimits& operator=(const CSceneScriptLimits&) = delete;

  // Which bound stopped the run, as a sentence; empty when none did.
  std::string describeOverrun() const;
  bool isOverrun() const { return limits.isOverrun(); }
  const Util::CLuaLimitScope& getScope() const { return limits; }

 private:
  Util::CLuaSandbox* box;
  TSceneScriptRun run;
  bool accountBound;  // the account had less time left than the run's own limit
  Util::CLuaLimitScope limits;
};

// A call at draw time that a bound stopped: the message says which bound.
class EDrawScriptStopped : public Util::ELuaException {
 public:
  explicit EDrawScriptStopped(const std::string& overrun) : Util::ELuaException(overrun) {}
};

// Runs call under the draw-time bounds; a call stopped by them throws EDrawScriptStopped.
template <class TCall>
void callWithinDrawLimits(Util::CLuaState& state, TCall&& call) {
  CSceneScriptLimits limits(state, SceneFrameRun, DrawScriptInstructionBudget, DrawScriptTimeLimit);
  try {
    call();
  } catch (const Util::ELuaException&) {
    if (!limits.isOverrun()) throw;
    throw EDrawScriptStopped(limits.describeOverrun());
  }
}

// What a scene's script handed the engine for drawing: its name, and where a function was
// defined ("color function (materials.lua:12)").
std::string describeScriptValue(const Util::CLuaObject& value);

// The failure of a function a scene's script handed the engine for drawing. A call that fails
// (an error, a bound, results it cannot use) fails that function alone: it is logged once, by
// name with the script's own message, the function is not called again, and the draw goes on
// with a stand-in value.
class CDrawScriptFailure {
 public:
  bool hasFailed() const { return failed; }
  void report(const std::string& name, const std::exception& failure);

 private:
  bool failed = false;
};

}  // namespace Engine
