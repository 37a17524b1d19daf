#include "engine/lua_texture_fn.h"

#include <cmath>

#include "driver3d/texture_proc.h"
#include "engine/lua_shading.h"
#include "engine/lua_shading_internal.h"
#include "engine/script_limits.h"
#include "util/lua_state.h"
#include "util/trace.h"
#include "util/vector.h"

namespace Engine {

namespace {

const Util::CRGBA FailureColour(255, 0, 255, 255);

// Bounds the texels a script may ask for: every texel is a Lua call and a bitmap entry.
constexpr int MaxTextureSize = 4096;
// What calling the function costs the texture's budget besides the function's own
// instructions: pushing the coordinates, the protected call, reading four results.
constexpr uint64_t TexelCallInstructions = 20;

// The bytes of a texture's texels with their mip levels, which take a third more.
size_t texelBytes(size_t texelCount) { return texelCount * 4 + texelCount * 4 / 3; }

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
  auto* fn = new C2DTexFnLua(state, texelBytes(size_t(width) * size_t(height)));
  state.pushRefCounter(
      new CLuaTexture2D(state, fn, uint32_t(width), uint32_t(height), state.toString(4)));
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
  auto* fn = new CCubicTexFnLua(state, texelBytes(size_t(6) * size_t(size) * size_t(size)));
  state.pushRefCounter(new CLuaCubicTexture(state, fn, uint32_t(size), state.toString(3)));
  return 1;
}

}  // namespace

CLuaTexelFunction::CLuaTexelFunction(Util::CLuaState& state, size_t texelBytes)
    : function(&state, "texel function"), lua(&state), texels(state, texelBytes) {}

Util::CRGBA CLuaTexelFunction::evaluate(const float* coordinates, int count) {
  if (failed) return FailureColour;
  Util::CLuaState* state = function.getLuaState();
  if (!function.isValid() || !function.isFunction()) return fail("its function is gone");
  // Texels may be built from inside a native call (a script drawing the scene): the four
  // results are looked for above the height found here, and that height is given back.
  const int base = state->getTop();
  Util::CLuaStackRestore restore(*state, base);
  // Past the texture's budget or time: the bound names itself.
  if (!state->chargeWork(TexelCallInstructions)) return fail("");
  function.push();
  for (int i = 0; i < count; ++i) state->pushNumber(coordinates[i]);
  // All results are kept, so that a function returning three values is caught too.
  if (state->callProtected(count, LUA_MULTRET) != LUA_OK) return fail(state->popErrorMessage());
  const int results = state->getTop() - base;
  if (results != 4)
    return fail(Util::formatString("its function returned %d values, 4 expected", results));
  return Util::CRGBA(channel(*state, base + 1, 0), channel(*state, base + 2, 0),
                     channel(*state, base + 3, 0), channel(*state, base + 4, 255));
}

Util::CRGBA CLuaTexelFunction::fail(const std::string& message) {
  failed = true;
  failure = message;
  return FailureColour;
}

Util::CRGBA C2DTexFnLua::getTexel(float u, float v) {
  const float coordinates[2] = {u, v};
  return texel.evaluate(coordinates, 2);
}

Util::CRGBA CCubicTexFnLua::getTexel(const Util::CVector& direction) {
  const float coordinates[3] = {direction.x, direction.y, direction.z};
  return texel.evaluate(coordinates, 3);
}

namespace {

// The build that turned the texture magenta says why, once: the bound that stopped it, or the
// script's own message.
void reportFailure(const CSceneScriptLimits& limits, const CLuaTexelFunction& texel,
                   bool failedBefore, const std::string& name) {
  if (failedBefore || !texel.hasFailed()) return;
  if (limits.isOverrun())
    Util::debugLog("Lua texture '%s' stopped: %s", name.c_str(), limits.describeOverrun().c_str());
  else
    Util::debugLog("Lua texture '%s' failed: %s", name.c_str(), texel.getFailure().c_str());
}

}  // namespace

CLuaTexture2D::CLuaTexture2D(Util::CLuaState& state, C2DTexFnLua* fn, uint32_t w, uint32_t h,
                             const std::string& name)
    : CTexture2DProc(fn, w, h, name), lua(&state), texelFunction(fn) {}

Util::CBitmap* CLuaTexture2D::buildTexels() {
  if (lua.isNull()) return CTexture2DProc::buildTexels();
  CSceneScriptLimits limits(*lua, SceneLoadRun, TextureScriptInstructionBudget,
                            TextureScriptTimeLimit);
  const bool failedBefore = texelFunction->texel.hasFailed();
  Util::CBitmap* texels = CTexture2DProc::buildTexels();
  reportFailure(limits, texelFunction->texel, failedBefore, getShareName());
  return texels;
}

CLuaCubicTexture::CLuaCubicTexture(Util::CLuaState& state, CCubicTexFnLua* fn, uint32_t edge,
                                   const std::string& name)
    : CCubicTextureProc(fn, edge, name), lua(&state), texelFunction(fn) {}

Util::CBitmap* CLuaCubicTexture::buildTexels(uint32_t face) {
  if (lua.isNull()) return CCubicTextureProc::buildTexels(face);
  if (face == 0) {
    budgetLeft = TextureScriptInstructionBudget;
    timeLeft = TextureScriptTimeLimit;
  }
  CSceneScriptLimits limits(*lua, SceneLoadRun, budgetLeft, timeLeft);
  const bool failedBefore = texelFunction->texel.hasFailed();
  Util::CBitmap* texels = CCubicTextureProc::buildTexels(face);
  budgetLeft = limits.getScope().getInstructionsLeft();
  timeLeft = limits.getScope().getTimeLeft();
  reportFailure(limits, texelFunction->texel, failedBefore, getShareName());
  return texels;
}

void registerLuaTextureFunctions(Util::CLuaState& state) {
  state.registerFunction("tex_lua_2d", texLua2D);
  state.registerFunction("tex_lua_cube", texLuaCube);
}

}  // namespace Engine
