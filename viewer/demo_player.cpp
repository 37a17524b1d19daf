/*
 * Runs a timeline of scripted events and links the script's library functions to the player behind
 * them. init publishes the "demoapi" table with the player as upvalue, and the script then fills
 * the pending list. start sorts that list by start date, and update moves due events into the
 * active set, drops finished ones and ticks the rest in priority order. reset empties the timeline
 * and detaches the driver listener. The player also keeps a cache that gives a render target one
 * lasting Lua object.
 */
#include "viewer/demo_player.h"

#include <algorithm>
#include <optional>

#include "driver3d/render_target_pool.h"
#include "driver3d/texture.h"
#include "engine/omni_light.h"
#include "engine/scene_render_context.h"
#include "sl/shader_texture.h"
#include "util/lua/stack_guard.h"
#include "util/lua/state.h"

namespace Viewer {

namespace {

// Puts the shading context's local time back however the tick ends.
class CLocalTimeRestore {
 public:
  explicit CLocalTimeRestore(SL::CShadingContext& context)
      : shading(context), saved(context.LocalTime) {}
  // Runs at the end of each event's turn, so one event's local time doesn't leak into the next.
  ~CLocalTimeRestore() { shading.LocalTime = saved; }
  CLocalTimeRestore(const CLocalTimeRestore&) = delete;
  CLocalTimeRestore& operator=(const CLocalTimeRestore&) = delete;

 private:
  SL::CShadingContext& shading;
  double saved;
};

}  // namespace

CDemoPlayer::CDemoPlayer() = default;

CDemoPlayer::~CDemoPlayer() {
  // Drops the events and detaches the listener first, as the listener is a member and the driver
  // would be left pointing at it.
  reset();
  // The cube maps start made hold device textures: they must not outlive the driver, which
  // goes soon after the player. A later use of the cache makes them again.
  if (cubeMapsPreloaded && renderContext)
    for (auto& cubeMap : renderContext->getShadingContext().SpecularCubeMaps) cubeMap = nullptr;
  if (apiTable.getLuaState()) {
    try {
      // The registered functions carry this player's address, so they are cleared from the table
      // before the player goes.
      registerAPI(false);
    } catch (const std::exception&) {
      // The script replaced "demoapi" by something else: there is nothing of ours to clear.
    }
  }
  if (soundEnabled && soundStarted) stopSound();
}

void CDemoPlayer::init(Util::CLuaState& state, float newAspectRatio, bool newSoundEnabled,
                       Engine::CSceneRenderContext& context) {
  apiTable = state.getGlobals().newTable("demoapi");
  registerAPI(true);
  renderContext = &context;
  aspectRatio = newAspectRatio;
  soundEnabled = newSoundEnabled;
  initialised = true;
  // Comes last because startSound takes the window from the render context set above.
  if (soundEnabled) startSound();
}

void CDemoPlayer::registerAPI(bool set) {
  unsigned count = 0;
  const Util::CLuaAPIEntry* functions = getDemoApiFunctions(count);
  // fromLua reads this address back as upvalue 1, so the player has to stay at the same place
  // while its functions are registered.
  void* const upvalues[] = {this};
  apiTable.registerAPI(count, functions, 1, upvalues, set);
}

CDemoPlayer& CDemoPlayer::fromLua(Util::CLuaState& state) {
  return *static_cast<CDemoPlayer*>(state.toUserData(Util::CLuaState::getUpvalueIndex(1)));
}

Engine::CSceneRenderContext& CDemoPlayer::getRenderContext(Util::CLuaState& state) const {
  if (!renderContext) state.throwError("The demo player has no render context");
  return *renderContext;
}

Driver3D::IDriver& CDemoPlayer::getDriver(Util::CLuaState& state) const {
  Driver3D::IDriver* driver = getRenderContext(state).getDriver();
  if (!driver) state.throwError("The demo player has no driver");
  return *driver;
}

// ---------------------------------------------------------------------------------------------
// Timeline

void CDemoPlayer::start() {
  if (renderContext && renderContext->getDriver()) {
    Engine::COmniLight::initSharedTextures(*renderContext);
    SL::CShaderTextureSpecularCubeMap::preloadCubeMaps(renderContext->getShadingContext(),
                                                       *renderContext->getDriver());
    cubeMapsPreloaded = true;
  }
  // update walks the list from the front and stops at the first event not yet due, which works
  // only in start order.
  std::sort(pendingEvents.begin(), pendingEvents.end(), &CDemoPlayer::compareStart);
  nextPendingIndex = 0;
  preDrawAllowed = false;
  // Attached after the preloading above, so the textures made there are not traced.
  if (renderContext && renderContext->getDriver())
    renderContext->getDriver()->addEventListener(&uploadListener);
}

void CDemoPlayer::update(double time) {
  // Time went backwards: activation starts again from the first event, and the loop below brings
  // back those already due.
  if (lastUpdateTime > time) {
    nextPendingIndex = 0;
    activeEvents.clear();
  }
  lastUpdateTime = time;
  while (nextPendingIndex < pendingEvents.size() && time >= pendingEvents[nextPendingIndex]->start)
    activeEvents.insert(pendingEvents[nextPendingIndex++]);
  // Retiring after activation and before the ticks drops an event the clock jumped over: one from
  // 2 to 4 doesn't tick when time goes from 1 to 5.
  retireEvents(time);
  if (renderContext) renderContext->getShadingContext().Time = time;
  tickActiveEvents(time);
}

void CDemoPlayer::retireEvents(double time) {
  for (auto it = activeEvents.begin(); it != activeEvents.end();) {
    // The end date is exclusive, so an event ending at 4 is gone at time 4.
    if ((*it)->end <= time)
      it = activeEvents.erase(it);
    else
      ++it;
  }
}

void CDemoPlayer::tickActiveEvents(double time) {
  Util::CLuaState* state = apiTable.getLuaState();
  if (!state || activeEvents.empty()) return;
  Util::CLuaStackGuard guard(*state);
  SL::CShadingContext* shading = renderContext ? &renderContext->getShadingContext() : nullptr;
  // A tick may register events but never touches the active set: iterating it is safe.
  for (const TEventPtr& event : activeEvents) {
    // An event from 2 to 6 at time 3 gives t = 0.25. Active events satisfy start <= time < end, so
    // the divisor is positive and t stays below 1.
    const double t = (time - event->start) / (event->end - event->start);
    std::optional<CLocalTimeRestore> restore;
    if (shading) {
      restore.emplace(*shading);
      shading->LocalTime = t;
    }
    // The tick gets three arguments: its event table, the progress t and the time since the
    // event's start.
    event->table.push();
    state->pushNumber(t);
    state->pushNumber(time - event->start);
    event->tick.call(3, 0);
  }
}

void CDemoPlayer::reset() {
  pendingEvents.clear();
  activeEvents.clear();
  nextPendingIndex = 0;
  // Below any date from 0 on, so the next run's first update isn't taken for a step back.
  lastUpdateTime = -1.0;
  preDrawAllowed = true;
  Driver3D::IDriver* driver = renderContext ? renderContext->getDriver() : nullptr;
  // reset also runs when start did not, as from the destructor, so the listener may not be
  // attached.
  if (driver && driver->hasEventListener(&uploadListener))
    driver->removeEventListener(&uploadListener);
}

// ---------------------------------------------------------------------------------------------
// Render-target objects

Util::CLuaObject CDemoPlayer::wrapRenderTarget(Driver3D::CTexture* target) {
  Util::CLuaState* state = apiTable.getLuaState();
  if (!target || !state) {
    if (state) state->pushNil();
    return state ? Util::CLuaObject(state, "render target") : Util::CLuaObject();
  }
  // Searches for the target's entry and, on the way, removes entries whose texture is gone, which
  // the observing pointer shows as null. The search stops at a match, so dead entries behind it
  // wait for a later call.
  for (auto it = renderTargetObjects.begin(); it != renderTargetObjects.end();) {
    if (!it->target) {
      it = renderTargetObjects.erase(it);
      continue;
    }
    if (it->target.get() == target) return it->object;
    ++it;
  }
  state->pushRefCounter(target);
  CRenderTargetEntry entry;
  entry.target = target;
  entry.object.popValue(state, "render target");
  renderTargetObjects.push_back(entry);
  return entry.object;
}

void CDemoPlayer::refreshRenderTargets() {
  if (!renderContext) return;
  std::vector<Driver3D::CTexture*> targets;
  renderContext->getRenderTargetPool().getAllRenderTargets(targets);
  // The returned objects are dropped; what counts is the entry each call leaves in the cache.
  for (Driver3D::CTexture* target : targets) wrapRenderTarget(target);
}

}  // namespace Viewer
