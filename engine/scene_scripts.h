#pragma once
// The box a scene's scripts run in: its Lua materials' expressions and the files they run, its
// light materials, and the functions they hand the engine for drawing (shader values, Lua
// textures). A scene is data that may come from anywhere, and its scripts are code that comes
// with it: they see what materials, shader values and textures need (the shading interface,
// the math value types and bitmaps, the safe part of the base, string, math, coroutine and table
// libraries), never the functions the program gives its own scripts; and all they hold stays
// under one cap for as long as the box lives (see Util::CLuaSandbox).
//
// The box also keeps the scene's accounts: the instructions its scripts may run together while
// the scene loads and in each frame, so that whether a sound script runs to its end depends on
// what the scripts do, never on how busy the machine is.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "util/base/smart_ptr.h"
#include "util/lua/sandbox.h"
#include "util/lua/state.h"

namespace Util {
class CLuaState;
}

namespace Engine {

enum TSceneScriptRun { SceneLoadRun = 0, SceneFrameRun = 1 };

class CSceneScriptLimits;

// How the scene's scripts go, as their watcher is told it (CSceneScriptBox::setWatch).
struct CSceneScriptProgress {
  TSceneScriptRun run = SceneLoadRun;  // a run of the scene's load, or of a frame
  std::string owner;                   // whose run it is ("Lua material 'stone' of ..."), or ""
  uint64_t runSpent = 0;               // what the run has taken of its own budget
  uint64_t runBudget = 0;
  uint64_t loadSpent = 0;  // what the scene's load has taken of its account, the run's included
  uint64_t loadTotal = 0;
};
// False gives the scene's scripts up: the program is ending.
using TSceneScriptWatch = std::function<bool(const CSceneScriptProgress&)>;

// Who a scene's script works for: the material (or light material) whose evaluation is running,
// named in what is said of what its scripts made ("Lua material 'stone' of file
// 'materials.lua'"), and charged with the instructions its functions take at draw time.
class CSceneScriptOwner : public Util::CRefCounter {
 public:
  explicit CSceneScriptOwner(const std::string& ownerName) : name(ownerName) {}
  const std::string& getName() const { return name; }

 private:
  friend class CSceneScriptBox;
  std::string name;
  uint64_t frame = ~uint64_t(0);  // the frame whose draw-time instructions `spent` counts
  uint64_t spent = 0;
};

class CSceneScriptBox : public Util::CLuaSandbox, private Util::CLuaRunWatcher {
 public:
  // What the scene's scripts may still take together: instructions (what decides), and the
  // wall-clock net far above what those instructions take (see script_limits.h).
  struct CAccount {
    uint64_t instructions = 0;
    std::chrono::milliseconds time{0};
  };

  explicit CSceneScriptBox(Util::CLuaState& target);
  ~CSceneScriptBox() override;
  // The box living on the state when it is a scene's, else null.
  static CSceneScriptBox* of(const Util::CLuaState& state);

  CAccount& getAccount(TSceneScriptRun run) { return accounts[run]; }
  // The scene's evaluations begin (again, after its material files were reloaded): the load
  // account is full.
  void beginLoad();
  // A new frame: its account is full. When the scripts of the frame before spent most of
  // theirs, that is said once, naming the owner whose functions cost the most.
  void beginFrame();
  // Frames begun; draw-time functions stopped in one are called again in a later one.
  uint64_t getFrame() const { return frame; }
  // Turns of the draw-time functions: while frames run short of instructions (a function found
  // none left), a round goes on over the next frames, in which the functions that ran in it
  // wait for those that did not, so that none waits for ever behind the others. A frame that ran
  // every function that asked starts a new round.
  uint64_t getRound() const { return round; }
  void noteFrameShort() { frameShort = true; }

  // The owner of what the scripts make now (null: none is known).
  CSceneScriptOwner* getCurrentOwner() const { return currentOwner.get(); }
  void setCurrentOwner(CSceneScriptOwner* owner) { currentOwner = owner; }
  // Instructions a draw-time call of the owner's took in this frame.
  void chargeFrame(CSceneScriptOwner* owner, uint64_t instructions);

  // Told how the scripts go while one runs, at most every Util::RunWatchPeriod (a long load says
  // what it is doing); once it says false, every run of the box stops at once, and what the
  // stopped runs would have said is not said: the program is ending.
  void setWatch(TSceneScriptWatch watch);
  bool isGivenUp() const;
  // The run going on (the outermost), or null.
  CSceneScriptLimits* getCurrentRun() const { return currentRun; }
  void setCurrentRun(CSceneScriptLimits* run) { currentRun = run; }

 private:
  void tellFrame();
  bool keepRunning() override;

  CAccount accounts[2];
  uint64_t frame = 0;
  uint64_t round = 0;
  bool frameShort = false;
  uint64_t frameSpent = 0;
  Util::CSmartPtr<CSceneScriptOwner> costliest;
  bool frameTold = false;
  Util::CSmartPtr<CSceneScriptOwner> currentOwner;
  TSceneScriptWatch watch;
  CSceneScriptLimits* currentRun = nullptr;
};

// Whether the scripts of the state's scene box were given up (the program is ending): what they
// would say of their stops and failures is left unsaid.
bool areSceneScriptsGivenUp(const Util::CLuaState* state);

// Installs the shading interface on the state (Engine::registerLuaShadingApi) and makes the
// box, before any scene script runs on the state.
std::unique_ptr<Util::CLuaSandbox> makeSceneScriptBox(Util::CLuaState& state);

// A new frame for the box, when it is a scene's (CSceneScriptBox::beginFrame). The viewer's
// loop calls it before each frame.
void beginSceneScriptFrame(Util::CLuaSandbox& box);
// The scene's evaluations begin again (CSceneScriptBox::beginLoad).
void beginSceneScriptLoad(Util::CLuaSandbox& box);

}  // namespace Engine
