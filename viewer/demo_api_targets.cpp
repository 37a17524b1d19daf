// The "demoapi" render-target functions: reservations and leases from the render context's
// pool, and the driver's current targets.
#include "driver3d/render_target_pool.h"
#include "driver3d/texture.h"
#include "engine/scene_render_context.h"
#include "util/base/string_util.h"
#include "util/base/trace.h"
#include "viewer/demo_api_internal.h"

namespace Viewer {

namespace {

const int MaxReservedTargets = 16;
const int MaxPow2Size = static_cast<int>(Driver3D::CRenderTargetPool::MaxPow2Size);

// The result is used as an index into the driver's renderableFormats, so the bound checked here
// also protects those lookups.
int formatArg(Util::CLuaState& state, int i) {
  state.checkEnum(i, Driver3D::NumRenderableFormats);
  return static_cast<int>(state.toNumber(i));
}

// Both ends are allowed, so 0 is a valid count and 16 the largest. The argument is truncated
// first: 16.9 passes as 16.
uint32_t countArg(Util::CLuaState& state, int i) {
  const int count = CDemoApi::intArg(state, i);
  if (count < 0 || count > MaxReservedTargets)
    state.throwError(Util::formatString("Number of allocated RT must be in the [0, %d] range",
                                        MaxReservedTargets));
  return static_cast<uint32_t>(count);
}

// Accepts 1, 2, 4 and so on up to MaxPow2Size. The bit test refuses 96, as 96 & 95 is 64. It would
// let 0 through, which is why the range is tested as well.
uint32_t pow2SizeArg(Util::CLuaState& state, int i) {
  const int size = CDemoApi::intArg(state, i);
  if (size < 1 || size > MaxPow2Size || (size & (size - 1)) != 0)
    state.throwError(Util::formatString(
        "Render target size must be in the [1, %d] range and be a power of 2, %d found instead",
        MaxPow2Size, size));
  return static_cast<uint32_t>(size);
}

// Goes through getRenderContext, so a player without a render context ends in a script error
// before the pool is touched.
Driver3D::CRenderTargetPool& poolOf(Util::CLuaState& state) {
  return CDemoPlayer::fromLua(state).getRenderContext(state).getRenderTargetPool();
}

bool isRenderable(const Driver3D::CTexture& texture) {
  const int type = texture.getTextureType();
  return type == Driver3D::CTexture::TextureRenderable2D ||
         type == Driver3D::CTexture::TextureRenderableCube;
}

// Nil, or a render target of the wanted kind (colour or depth-stencil); else the error text.
Driver3D::CTexture* targetArg(Util::CLuaState& state, int i, bool colour, const char* error) {
  // Nil is a valid argument and reaches the driver as a null target; other values have to pass the
  // checks below.
  if (state.isNil(i)) return nullptr;
  // The cast gives null for an object of another class, which the next check turns into the
  // caller's error text.
  auto* texture = dynamic_cast<Driver3D::CTexture*>(state.toRefCounter(i));
  if (!texture || !isRenderable(*texture) ||
      Driver3D::isColorBufferKind(texture->getBufferType()) != colour)
    state.throwError(error);
  return texture;
}

// Pushes the one Lua object the player keeps for this target, so scripts can compare targets by
// identity. A null target is wrapped as nil.
int pushTarget(Util::CLuaState& state, Driver3D::CTexture* target) {
  CDemoPlayer::fromLua(state).wrapRenderTarget(target).push();
  return 1;
}

// Square 2D or cube targets: (format, size, count); cube targets are colour targets only.
int reservePow2(Util::CLuaState& state, bool cubic) {
  state.checkArgCount(3);
  const int format = formatArg(state, 1);
  // The count is read before the size, so when both are bad the script hears about the count.
  const uint32_t count = countArg(state, 3);
  const uint32_t size = pow2SizeArg(state, 2);
  if (cubic && !Driver3D::isColorBufferKind(format))
    state.throwError("Depth stencil can't be used when allocating cubic RTs");
  if (cubic)
    poolOf(state).reservePow2RTCubic(format, size, count);
  else
    poolOf(state).reservePow2RT2D(format, size, count);
  // Gives the pool's targets their Lua objects right after the reservation, so a later lease finds
  // its object ready.
  CDemoPlayer::fromLua(state).refreshRenderTargets();
  return 0;
}

}  // namespace

int CDemoApi::reserveScreenSizedRT(Util::CLuaState& state) {
  state.checkArgCount(2);
  const int format = formatArg(state, 1);
  const uint32_t count = countArg(state, 2);
  // The reservation only prepares the pool and returns nothing to the script; a target is handed
  // out by allocScreenSizedRT.
  poolOf(state).reserveScreenSizedRT(format, count, 0, false);
  CDemoPlayer::fromLua(state).refreshRenderTargets();
  return 0;
}

int CDemoApi::reservePow2RT2D(Util::CLuaState& state) { return reservePow2(state, false); }

int CDemoApi::reservePow2RTCubic(Util::CLuaState& state) { return reservePow2(state, true); }

int CDemoApi::allocPow2RT2D(Util::CLuaState& state) {
  state.checkArgCount(2);
  const int format = formatArg(state, 1);
  const uint32_t size = pow2SizeArg(state, 2);
  CDemoPlayer& player = CDemoPlayer::fromLua(state);
  // Tested before the pool is asked, so an unsupported format gets its own message and not the
  // general allocation failure.
  if (!player.getDriver(state).getCaps().renderableFormats[format])
    state.throwError(Util::formatString(
        "Trying to allocate a render target with unsupported format : format = %d", format));
  Driver3D::CTexture* target = poolOf(state).allocPow2RT2D(format, size);
  if (!target)
    state.throwError(
        Util::formatString("Failed to allocate pow 2D render target : format = %d", format));
  // The script receives the target through the player's cache, so a target leased again after
  // freeRT comes back as the same Lua object while its entry lasts.
  return pushTarget(state, target);
}

int CDemoApi::allocScreenSizedRT(Util::CLuaState& state) {
  state.checkArgCount(1);
  const int format = formatArg(state, 1);
  Driver3D::CTexture* target = poolOf(state).allocScreenSizedRT(format, 0, false);
  if (!target)
    state.throwError(
        Util::formatString("Failed to allocate screen sized render target : format = %d", format));
  return pushTarget(state, target);
}

int CDemoApi::freeRT(Util::CLuaState& state) {
  state.checkArgCount(1);
  Driver3D::CTexture* target = nullptr;
  state.getObjectArg(target, 1, "render target", true);
  // The pool decides whether the target is one it can take back. On refusal the script's call
  // stack is logged first, since the error text doesn't say which target was meant.
  if (!poolOf(state).freeRT(target)) {
    Util::debugLog(state.getCallStack());
    state.throwError("Couldn't release Render Target : not allocated or bad type");
  }
  return 0;
}

int CDemoApi::isRTLost(Util::CLuaState& state) {
  state.checkArgCount(2);
  Driver3D::CTexture* target = nullptr;
  state.getObjectArg(target, 1, "render target", true);
  state.checkBoolean(2);
  // The script's boolean is passed on to the texture's own test and the answer is returned as it
  // is.
  state.pushBoolean(target->isContentLost(state.toBoolean(2)));
  return 1;
}

int CDemoApi::setRT(Util::CLuaState& state) {
  state.checkArgCount(2);
  // Both arguments are checked before the driver is touched, so a bad one leaves the current
  // targets and the open scene as they were.
  Driver3D::CTexture* colour =
      targetArg(state, 1, true, "first param must be a color render target");
  Driver3D::CTexture* depth =
      targetArg(state, 2, false, "second param must be a depth/stencil color render target");
  Driver3D::IDriver& driver = CDemoPlayer::fromLua(state).getDriver(state);
  // Targets are switched between two driver scenes: the current one is ended, and drawing goes on
  // in a new one with the new targets.
  driver.endScene();
  driver.setRenderTarget(colour, depth, 0);
  driver.beginScene();
  return 0;
}

int CDemoApi::getRT(Util::CLuaState& state) {
  state.checkArgCount(0);
  Driver3D::CRenderTargets targets;
  CDemoPlayer::fromLua(state).getDriver(state).getRenderTargets(targets);
  // Starts at 1 because target 0 is the one returned. The script gets a single colour target, so a
  // second one is an error and isn't silently dropped.
  for (int i = 1; i < Driver3D::CRenderTargets::MaxColourTargets; ++i)
    if (targets.colour[i])
      state.throwError("getRT can't handle situation where multiple render targets have been set");
  // Colour is pushed before depth, the order setRT takes them in, so a script can save the pair
  // and hand it back.
  pushTarget(state, targets.colour[0].get());
  pushTarget(state, targets.depth.get());
  return 2;
}

int CDemoApi::supportRTFormat(Util::CLuaState& state) {
  state.checkArgCount(1);
  const int format = formatArg(state, 1);
  state.pushBoolean(
      CDemoPlayer::fromLua(state).getDriver(state).getCaps().renderableFormats[format]);
  return 1;
}

}  // namespace Viewer
