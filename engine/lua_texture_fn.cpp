#include "engine/lua_texture_fn.h"

#include <cmath>

#include "driver3d/texture_proc.h"
#include "engine/lua_shading.h"
#include "engine/lua_shading_internal.h"
#include "engine/script_limits.h"
#include "util/lua_state.h"
#include "util/vector.h"

namespace Engine {

namespace {

const Util::CRGBA FailureColour(255, 0, 255, 255);

// Bounds the texels a script may ask for: every texel is a Lua call and a bitmap entry.
constexpr int MaxTextureSize = 4096;

uint8_t channel(Util::CLuaState& state, int i, uint8_t ifNil) {
  if (state.isNil(i)) return ifNil;
  const double value = state.getType(i) == LUA_TNUMBER ? state.toNumber(i) : 0.0;
  if (!(value > 0)) return 0;
  return value >= 255 ? 255 : uint8_t(value);
}

int texLua2D(Util::CLuaState& state) {
  if (state.getTop() != 4)
    state.throwError("4 arguments expected : width, height, color function, unique id");
  const int width = truncateArg(state, 1, "number");
  const int height = truncateArg(state, 2, "number");
  if (width <= 0 || height <= 0) state.throwError("tex_lua_2d : width or height is 0");
  if (width > MaxTextureSize || height > MaxTextureSize)
    state.throwError("tex_lua_2d : width or height is too large");
  if (!state.isFunction(3)) state.throwError("tex_lua_2d : function required for arg 3.");
  if (state.getType(4) != LUA_TSTRING) state.throwError("tex_lua_2d : string required for arg 4.");
  state.pushValue(3);
  auto* fn = new C2DTexFnLua(state);
  state.pushRefCounter(
      new Driver3D::CTexture2DProc(fn, uint32_t(width), uint32_t(height), state.toString(4)));
  return 1;
}

int texLuaCube(Util::CLuaState& state) {
  state.checkArgCount(3);
  const int size = truncateArg(state, 1, "number");
  if (size < 1) state.throwError("Cube size is <= 0");
  if (size > MaxTextureSize) state.throwError("Cube size is too large");
  state.checkFunction(2);
  state.checkString(3);
  state.pushValue(2);
  auto* fn = new CCubicTexFnLua(state);
  state.pushRefCounter(new Driver3D::CCubicTextureProc(fn, uint32_t(size), state.toString(3)));
  return 1;
}

}  // namespace

CLuaTexelFunction::CLuaTexelFunction(Util::CLuaState& state)
    : function(&state, "texel function"), lua(&state) {}

Util::CRGBA CLuaTexelFunction::evaluate(const float* coordinates, int count) {
  if (failed) return FailureColour;
  Util::CLuaState* state = function.getLuaState();
  if (!function.isValid()) {
    failed = true;
    return FailureColour;
  }
  // Texels may be built from inside a native call (a script drawing the scene): the four
  // results are looked for above the height found here, and that height is given back.
  const int base = state->getTop();
  Util::CLuaStackRestore restore(*state, base);
  for (int i = 0; i < count; ++i) state->pushNumber(coordinates[i]);
  // All results are kept, so that a function returning three values is caught too.
  Util::CLuaLimitScope limits(*state, DrawScriptInstructionBudget, SceneScriptMemoryCap);
  if (!function.callNoThrow(count, LUA_MULTRET) || state->getTop() != base + 4) {
    if (limits.isOverrun())
      Util::debugLog("Lua function '%s' stopped: %s", function.getId().c_str(),
                     limits.describeOverrun().c_str());
    failed = true;
    return FailureColour;
  }
  return Util::CRGBA(channel(*state, base + 1, 0), channel(*state, base + 2, 0),
                     channel(*state, base + 3, 0), channel(*state, base + 4, 255));
}

Util::CRGBA C2DTexFnLua::getTexel(float u, float v) {
  const float coordinates[2] = {u, v};
  return texel.evaluate(coordinates, 2);
}

Util::CRGBA CCubicTexFnLua::getTexel(const Util::CVector& direction) {
  const float coordinates[3] = {direction.x, direction.y, direction.z};
  return texel.evaluate(coordinates, 3);
}

void registerLuaTextureFunctions(Util::CLuaState& state) {
  state.registerFunction("tex_lua_2d", texLua2D);
  state.registerFunction("tex_lua_cube", texLuaCube);
}

}  // namespace Engine
