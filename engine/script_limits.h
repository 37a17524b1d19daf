#pragma once
// Bounds on the Lua that a scene carries: its material expressions, the material files they
// run and the functions they hand the engine for drawing. A scene file is data, and data must
// not hang or exhaust the program; the bounds leave ample room for real materials.
//
// What decides whether a script runs to its end is counted (instructions, slots walked, texels,
// bytes), so that a scene gives the same result on any machine at any load. What the interpreter
// does inside one instruction that the count hook cannot see is kept short by what a script may
// make (Util::CLuaHiddenWork, Util::MaxScriptString): measured on the release build with the
// machine loaded about 40 deep on 8 processors, plain instructions took 5 ns each, calls into
// the engine's math types 0.2 microseconds an instruction, and the costliest counted work, a
// string of 1 KB read as a number in a loop, 1 microsecond an instruction. The accounts below are
// sized by that microsecond. The clock is only a net, far behind: each net allows
// ScriptNetPerInstruction for every instruction of its budget, at least ScriptNetMinimum.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/scene_scripts.h"
#include "util/base/smart_ptr.h"
#include "util/lua/exception.h"
#include "util/lua/object.h"
#include "util/lua/state.h"

namespace Engine {

class CDrawScriptPass;

// One evaluation of a material's or light material's expression, its material file included:
// at most 100 seconds of the costliest work.
constexpr uint64_t MaterialScriptInstructionBudget = 100000000;
// One call at draw time: a shader value, a scripted shader's setup. Each call of a shader value
// counts DrawCallInstructions besides the function's own (its call, the context handed to it,
// reading its results): the count hook sees a short function's instructions only now and then.
constexpr uint64_t DrawScriptInstructionBudget = 250000;
constexpr uint64_t DrawCallInstructions = 20;
// A Lua texture's build (all faces of a cube) may run this many instructions a texel, its call
// counted as TexelCallInstructions of them, and at least TextureMinimumInstructions: the largest
// texture (MaxLuaTextureSize square) has room for a function of a dozen instructions, a
// 1024 x 1024 one for about forty.
constexpr uint64_t TextureTexelInstructions = 32;
constexpr uint64_t TexelCallInstructions = 20;
constexpr uint64_t TextureMinimumInstructions = 8000000;
constexpr int MaxLuaTextureSize = 2048;
// What all of a scene's scripts may hold at once, in the Lua heap and in what the engine holds
// for them, over all their runs.
constexpr size_t SceneScriptMemoryCap = size_t(256) << 20;

// The instructions all of a scene's scripts may run together, whatever their number: its
// evaluations and the builds of its Lua textures while it loads (each texture's share is taken
// when the texture is made, so that a material that evaluated keeps it), and its calls at draw
// time in each frame. 300 million hold eight 1024 x 1024 textures with 30 million to spare for
// the materials that make them, or the largest texture and four such; however its scripts spend
// them, a scene's load ends within about five minutes. 250 thousand in a frame
// keep the viewer answering: at most a quarter of a second a frame, plain instructions a
// millisecond.
constexpr uint64_t SceneLoadInstructions = 300000000;
constexpr uint64_t SceneFrameInstructions = 250000;

// The clock's nets (see above).
constexpr std::chrono::microseconds ScriptNetPerInstruction{10};
constexpr std::chrono::milliseconds ScriptNetMinimum = std::chrono::seconds(10);
std::chrono::milliseconds scriptTimeNet(uint64_t instructions);

// The instructions a Lua texture of that many texels may take to build.
uint64_t luaTextureInstructions(uint64_t texels);

// The bounds of one run of a scene's scripts: its own budget and time limit, under the memory
// cap of the scene's box and within what its account has left (a run whose budget was taken
// from the account when it was made, a Lua texture's build, takes only time from it). What the
// run took is spent from the account when it ends; a draw-time run charges its owner too. While
// it lives, what the scripts make belongs to its owner. Runs inside another run are the outer
// run's: they spend nothing of their own.
//
// A draw-time run inside a pass (CDrawScriptPass) is bounded inside the pass's scope, as if it had
// a scope of its own; any other run closes the pass's scope first, when no draw-time run of the
// pass is under way, and bounds itself.
class CSceneScriptLimits {
 public:
  // entryCharge: instructions taken from the run's budget at once, for the native work of making
  // the call (see isEntryPaid).
  CSceneScriptLimits(Util::CLuaState& state, TSceneScriptRun run, uint64_t budget,
                     std::chrono::milliseconds timeLimit, CSceneScriptOwner* owner,
                     bool budgetTaken = false, uint64_t entryCharge = 0);
  ~CSceneScriptLimits();
  CSceneScriptLimits(const CSceneScriptLimits&) = delete;
  CSceneScriptLimits& operator=(const CSceneScriptLimits&) = delete;

  // Which bound stopped the run, as a sentence; empty when none did.
  std::string describeOverrun() const;
  bool isOverrun() const { return limits.isOverrun(); }
  // The run was stopped for want of what its account had left, its own budget not spent.
  bool isStoppedByAccount() const;
  const Util::CLuaLimitScope& getScope() const { return limits; }
  // Instructions the run took so far (0 inside another run).
  uint64_t getInstructionsSpent() const;
  // The entry charge was paid: false when the budget or the account could not pay it.
  bool isEntryPaid() const { return entryPaid; }
  TSceneScriptRun getRun() const { return run; }
  uint64_t getBudget() const { return budget; }
  // The budget was taken from the account when the run's work was made (a Lua texture's).
  bool isBudgetTaken() const { return budgetTaken; }

 private:
  CSceneScriptBox* box;
  TSceneScriptRun run;
  uint64_t budget;
  bool budgetTaken;
  bool accountBound;      // the account had fewer instructions left than the run's own budget
  bool accountTimeBound;  // or less time than its own time limit
  Util::CSmartPtr<CSceneScriptOwner> owner;
  Util::CSmartPtr<CSceneScriptOwner> previousOwner;
  CSceneScriptLimits* previousRun = nullptr;
  static Util::CLuaLimitScope openScope(Util::CLuaState& state, CDrawScriptPass* pass,
                                        uint64_t budget, std::chrono::milliseconds timeLimit,
                                        uint64_t entryCharge);

  CDrawScriptPass* pass;  // whose scope bounds the run; null when it has its own
  Util::CLuaLimitScope limits;
  bool entryPaid;
};

// The draw-time calls of one pass over the scene (its base pass, its lighting, its transparent
// parts) share one limit scope: each call is still bounded on its own inside it, charged to its
// owner and to the frame's account when it ends, and a stop named against the function that ran,
// but the count hook is installed once for the pass rather than for every call. The scope opens
// at the pass's first call into a scene's scripts and closes with the pass; calls made outside
// any pass, or on another state's scripts, each open a scope of their own. A pass begun inside
// another (a scene drawn for a probe) is part of it.
class CDrawScriptPass {
 public:
  CDrawScriptPass();
  ~CDrawScriptPass();
  CDrawScriptPass(const CDrawScriptPass&) = delete;
  CDrawScriptPass& operator=(const CDrawScriptPass&) = delete;

  // The pass open on this thread whose scope bounds a draw-time run on the state, opened now if
  // need be; null when there is none.
  static CDrawScriptPass* enter(Util::CLuaState& state, CSceneScriptBox* box);
  // A run that is not a draw call begins on the state: the pass's scope closes (and opens again
  // at its next call), unless a draw-time run of the pass is under way, which then bounds it.
  static void leave(Util::CLuaState& state);

 private:
  friend class CSceneScriptLimits;

  bool inner;  // begun inside another pass: it adds nothing
  Util::CLuaState* state = nullptr;
  int running = 0;  // draw-time runs under way in the scope
  std::optional<Util::CLuaLimitScope> scope;
};

// A call at draw time that a bound stopped: the message says which bound.
class EDrawScriptStopped : public Util::ELuaException {
 public:
  explicit EDrawScriptStopped(const std::string& overrun) : Util::ELuaException(overrun) {}
};

// The owner of what a scene's scripts make now on the state (see CSceneScriptBox).
CSceneScriptOwner* currentScriptOwner(const Util::CLuaState& state);

// Runs call under the draw-time bounds, charged to the current owner; a call stopped by them
// throws EDrawScriptStopped.
template <class TCall>
void callWithinDrawLimits(Util::CLuaState& state, TCall&& call) {
  CSceneScriptLimits limits(state, SceneFrameRun, DrawScriptInstructionBudget,
                            scriptTimeNet(DrawScriptInstructionBudget), currentScriptOwner(state));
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

// A function a scene's script handed the engine to call at draw time, as the engine keeps it:
// the owner it works for (the material whose evaluation made it), and how its calls went.
// A call that a bound stops (its own budget, the instructions the frame gives the scene's
// scripts, a net, the memory cap) is said once, naming the function and its owner; the function
// is not called again in that frame, and is called again at its next draw in a later one. A call
// that fails of itself (an error, results the engine cannot use) is said once too, and the
// function is not called again. While the frame's scripts have no instructions left, no
// function runs, and the functions take turns over the next frames (see
// CSceneScriptBox::getRound). Whoever holds the value gives its last good value, or a stand-in,
// when a call gives none.
class CDrawScriptCall {
 public:
  // Works for the current owner of the state's scene scripts (none without a state).
  explicit CDrawScriptCall(const Util::CLuaState* state);

  // Calls call (which runs the function and reads its results) under the draw-time bounds, when
  // the function may run now. True when it gave its value.
  template <class TCall>
  bool run(Util::CLuaState& state, const Util::CLuaObject& function, const char* suffix,
           TCall&& call);
  bool hasFailed() const { return failed; }
  CSceneScriptOwner* getOwner() const { return owner.get(); }

 private:
  bool mayRun(CSceneScriptBox* box) const;
  void tookTurn(CSceneScriptBox* box);
  void fail(const Util::CLuaObject& function, const char* suffix, const std::exception& failure);
  void stop(CSceneScriptBox* box, const Util::CLuaObject& function, const char* suffix,
            const CSceneScriptLimits& limits);
  std::string describe(const Util::CLuaObject& function, const char* suffix) const;

  Util::CSmartPtr<CSceneScriptOwner> owner;
  uint64_t stoppedFrame = ~uint64_t(0);
  uint64_t lastRunRound = ~uint64_t(0);
  uint64_t lastRunFrame = ~uint64_t(0);
  bool failed = false;
  bool stopTold = false;
};

template <class TCall>
bool CDrawScriptCall::run(Util::CLuaState& state, const Util::CLuaObject& function,
                          const char* suffix, TCall&& call) {
  CSceneScriptBox* box = CSceneScriptBox::of(state);
  if (!mayRun(box)) return false;
  try {
    CSceneScriptLimits limits(state, SceneFrameRun, DrawScriptInstructionBudget,
                              scriptTimeNet(DrawScriptInstructionBudget), owner.get(), false,
                              DrawCallInstructions);
    try {
      if (!limits.isEntryPaid()) throw Util::ELuaException("the call cannot be paid for");
      call();
      tookTurn(box);
      return true;
    } catch (const std::exception&) {
      if (!limits.isOverrun()) throw;
      stop(box, function, suffix, limits);
      return false;
    }
  } catch (const std::exception& e) {
    fail(function, suffix, e);
    return false;
  }
}

}  // namespace Engine
