#include "engine/scene_scripts.h"

#include <lua.hpp>

#include <algorithm>
#include <string>

#include "engine/lua_shading.h"
#include "engine/script_limits.h"
#include "util/lua_math.h"
#include "util/lua_state.h"
#include "util/trace.h"

namespace Engine {

namespace {

std::string describeDuration(std::chrono::milliseconds duration) {
  if (duration.count() % 60000 == 0) return std::to_string(duration.count() / 60000) + " minutes";
  return std::to_string(duration.count() / 1000) + " seconds";
}

// The run's time limit: its own, or what its account has left when that is less.
std::chrono::milliseconds accountLimit(Util::CLuaSandbox* box, TSceneScriptRun run,
                                       std::chrono::milliseconds own) {
  return box ? std::min(own, box->getTimeLeft(run)) : own;
}

}  // namespace

std::unique_ptr<Util::CLuaSandbox> makeSceneScriptBox(Util::CLuaState& state) {
  registerLuaShadingApi(state);
  auto box = std::make_unique<Util::CLuaSandbox>(state, SceneScriptMemoryCap);
  for (const char* name : getLuaShadingFunctionNames()) box->importGlobal(name);
  for (const char* name : Util::getLuaMathApiNames()) box->importGlobal(name);
  beginSceneScriptLoad(*box);
  beginSceneScriptFrame(*box);
  return box;
}

void beginSceneScriptFrame(Util::CLuaSandbox& box) {
  box.setTimeLeft(SceneFrameRun, SceneFrameScriptTime);
}

void beginSceneScriptLoad(Util::CLuaSandbox& box) {
  box.setTimeLeft(SceneLoadRun, SceneLoadScriptTime);
}

CSceneScriptLimits::CSceneScriptLimits(Util::CLuaState& state, TSceneScriptRun kind,
                                       uint64_t budget, std::chrono::milliseconds timeLimit)
    : box(Util::CLuaSandbox::of(state)),
      run(kind),
      accountBound(box && box->getTimeLeft(kind) < timeLimit),
      limits(state, budget, SceneScriptMemoryCap, accountLimit(box, kind, timeLimit)) {}

CSceneScriptLimits::~CSceneScriptLimits() {
  if (box) box->spendTime(run, limits.getTimeTaken());
}

std::string CSceneScriptLimits::describeOverrun() const {
  std::string overrun = limits.describeOverrun();
  if (!accountBound || overrun.rfind("it ran longer than its time limit", 0) != 0) return overrun;
  return "the scene's scripts ran past the " +
         describeDuration(run == SceneLoadRun ? SceneLoadScriptTime : SceneFrameScriptTime) +
         " they may take together " + (run == SceneLoadRun ? "to load" : "in a frame");
}

std::string describeScriptValue(const Util::CLuaObject& value) {
  std::string name = value.getId();
  Util::CLuaState* state = value.getLuaState();
  if (!state || !state->getState() || !value.isFunction()) return name;
  lua_State* L = state->getState();
  if (!lua_checkstack(L, 2)) return name;
  value.push();
  lua_Debug info;
  if (lua_getinfo(L, ">S", &info) && info.linedefined > 0)
    name += Util::formatString(" (%s:%d)", info.short_src, info.linedefined);
  return name;
}

void CDrawScriptFailure::report(const std::string& name, const std::exception& failure) {
  if (failed) return;
  failed = true;
  const bool stopped = dynamic_cast<const EDrawScriptStopped*>(&failure) != nullptr;
  Util::debugLog("Lua function '%s' %s: %s", name.c_str(), stopped ? "stopped" : "failed",
                 failure.what());
}

}  // namespace Engine
