/*
 * Lets scene scripts make 2D and cube textures whose texels come from a Lua function. The
 * registered calls check their arguments, wrap the function together with a hold on the texels'
 * memory, take a share of the scene's loading instructions and hand the new texture to Lua. When
 * buildTexels() runs, it opens a limit scope over that share, and the base class's build reaches
 * the script through getTexel() and evaluate(). The failed flag lives in the texel function and
 * stays set between builds, so a failure is logged once. The scope has to outlive both the build
 * and the report, which reads the overrun from it.
 */
#include "engine/lua_texture_fn.h"

#include <cmath>
#include <memory>

#include "driver3d/texture_proc.h"
#include "engine/lua_shading.h"
#include "engine/lua_shading_internal.h"
#include "engine/script_limits.h"
#include "util/base/trace.h"
#include "util/lua/state.h"
#include "util/math/vector.h"

namespace Engine {

namespace {

const Util::CRGBA FailureColour(255, 0, 255, 255);

// The bytes of a texture's texels with their mip levels, which take a third more.
size_t texelBytes(size_t texelCount) { return texelCount * 4 + texelCount * 4 / 3; }

// The texture as what is said of it names it: "Lua texture 'sky' of 1024 x 1024 texels".
std::string describeTexture(const std::string& name, uint64_t width, uint64_t height, int faces) {
  std::string text = "Lua texture '" + name + "' of ";
  if (faces > 1) text += std::to_string(faces) + " faces of ";
  return text + std::to_string(width) + " x " + std::to_string(height) + " texels";
}

// The texture's share of what the scene's scripts may take to load, taken now: past what is
// left, the texture is refused by name, and so is the material making it.
CLuaTextureBuild takeBuildShare(Util::CLuaState& state, uint64_t texels,
                                const std::string& texture) {
  // The owner is recorded at creation, while the script that makes the texture is still the
  // current one; a later build has no other way to tell whose it is.
  CLuaTextureBuild build;
  build.instructions = luaTextureInstructions(texels);
  build.owner = currentScriptOwner(state);
  CSceneScriptBox* box = CSceneScriptBox::of(state);
  // Without a script box there is no account to draw on: the share still bounds the builds but is
  // charged to nobody.
  if (!box) return build;
  CSceneScriptBox::CAccount& account = box->getAccount(SceneLoadRun);
  // Compared before the subtraction, so that the account cannot drop below zero. A texture needing
  // exactly what is left is accepted and leaves 0.
  if (account.instructions < build.instructions)
    state.throwError(texture + " would take " + std::to_string(build.instructions) +
                     " instructions to build, more than the " +
                     std::to_string(account.instructions) + " left of the " +
                     std::to_string(SceneLoadInstructions) +
                     " the scene's scripts may take together to load");
  account.instructions -= build.instructions;
  return build;
}

// Turns one result into a byte. Only a real Lua number counts: a string such as "200" gives 0, as
// a table would. The negated comparison also sends NaN to 0, which must not reach the cast.
// Fractions are cut, so 127.9 gives 127, and 300 gives 255.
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
  // The sign is settled here, before the casts to unsigned types below, where a negative size
  // would turn into a huge one.
  if (width <= 0 || height <= 0) state.throwError("tex_lua_2d : width or height is 0");
  if (width > MaxLuaTextureSize || height > MaxLuaTextureSize)
    state.throwError("tex_lua_2d : width or height is too large");
  if (!state.isFunction(3)) state.throwError("tex_lua_2d : function required for arg 3.");
  // The type is tested rather than converted, so a number is refused as an id.
  if (state.getType(4) != LUA_TSTRING) state.throwError("tex_lua_2d : string required for arg 4.");
  const std::string name = state.toString(4);
  const std::string texture = describeTexture(name, uint64_t(width), uint64_t(height), 1);
  // Both sides are widened before multiplying, so the product is not computed in int.
  const size_t texels = size_t(width) * size_t(height);
  // The constructor pops the function from the top of the stack, so a copy of argument 3 goes
  // there first.
  state.pushValue(3);
  // The memory is held before the instructions are taken: a texture refused for its size leaves
  // the loading account untouched.
  std::unique_ptr<C2DTexFnLua> fn(new C2DTexFnLua(state, texelBytes(texels), texture));
  const CLuaTextureBuild build = takeBuildShare(state, texels, texture);
  // release() hands the texel function to the texture, which owns it from here on; made keeps the
  // texture referenced while it is passed to Lua.
  Util::CSmartPtr<Driver3D::CTexture> made =
      new CLuaTexture2D(state, fn.release(), uint32_t(width), uint32_t(height), name, build);
  state.pushRefCounter(made.get());
  return 1;
}

int texLuaCube(Util::CLuaState& state) {
  state.checkArgCount(3);
  const int size = truncateArg(state, 1, "number");
  if (size < 1) state.throwError("Cube size is <= 0");
  if (size > MaxLuaTextureSize) state.throwError("Cube size is too large");
  state.checkFunction(2);
  state.checkString(3);
  const std::string name = state.toString(3);
  const std::string texture = describeTexture(name, uint64_t(size), uint64_t(size), 6);
  // All six faces are paid for at once. A size of 64 gives 6 * 64 * 64 = 24576 texels, and
  // texelBytes() makes that 98304 + 32768 = 131072 bytes.
  const size_t texels = size_t(6) * size_t(size) * size_t(size);
  state.pushValue(2);
  std::unique_ptr<CCubicTexFnLua> fn(new CCubicTexFnLua(state, texelBytes(texels), texture));
  const CLuaTextureBuild build = takeBuildShare(state, texels, texture);
  Util::CSmartPtr<Driver3D::CTexture> made =
      new CLuaCubicTexture(state, fn.release(), uint32_t(size), name, build);
  state.pushRefCounter(made.get());
  return 1;
}

}  // namespace

CLuaTexelFunction::CLuaTexelFunction(Util::CLuaState& state, size_t texelBytes,
                                     const std::string& what)
    : function(&state, "texel function"),
      lua(&state),
      texels(state, texelBytes,
             what + " (" + std::to_string(texelBytes) + " bytes with its mip levels)") {}

// Calls the script for one texel and reads its results as red, green, blue and alpha. Each way of
// failing goes through fail(), after which the first line answers without touching Lua.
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
  // Lua's calling order: the function first, then its arguments from left to right.
  function.push();
  for (int i = 0; i < count; ++i) state->pushNumber(coordinates[i]);
  // All results are kept, so that a function returning three values is caught too.
  if (state->callProtected(count, LUA_MULTRET) != LUA_OK) return fail(state->popErrorMessage());
  // The call removes the function and its arguments, so what stands above base is results alone:
  // with base 5 and a top of 9 there are 4.
  const int results = state->getTop() - base;
  if (results != 4)
    return fail(Util::formatString("its function returned %d values, 4 expected", results));
  // A nil still counts as a result, so returning 255, 128, nil, nil passes the check above and
  // gives an opaque (255, 128, 0, 255).
  return Util::CRGBA(channel(*state, base + 1, 0), channel(*state, base + 2, 0),
                     channel(*state, base + 3, 0), channel(*state, base + 4, 255));
}

// Returns the failure colour so that evaluate() can record the reason and answer in one statement.
// An empty message means a bound stopped the call and the limit scope has the words for it.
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
                   bool failedBefore, const std::string& name, const CLuaTextureBuild& build) {
  // failedBefore covers an earlier build as well as an earlier face of the same cube, so neither
  // repeats the message.
  if (failedBefore || !texel.hasFailed() || areSceneScriptsGivenUp(texel.lua)) return;
  const std::string texture =
      "Lua texture '" + name + "'" + (build.owner ? " of " + build.owner->getName() : "");
  // The search below starts at position 0, so it matches only a text that begins with those words;
  // other overruns keep their own wording.
  std::string overrun = limits.describeOverrun();
  // A cube's later faces run on what the earlier ones left: the share is what was exceeded.
  if (overrun.rfind("it ran more than its budget", 0) == 0)
    overrun =
        "it ran more than its share of " + std::to_string(build.instructions) + " Lua instructions";
  if (limits.isOverrun())
    Util::debugLog("%s stopped: %s", texture.c_str(), overrun.c_str());
  else
    Util::debugLog("%s failed: %s", texture.c_str(), texel.getFailure().c_str());
}

}  // namespace

CLuaTexture2D::CLuaTexture2D(Util::CLuaState& state, C2DTexFnLua* fn, uint32_t w, uint32_t h,
                             const std::string& name, const CLuaTextureBuild& share)
    : CTexture2DProc(fn, w, h, name), lua(&state), texelFunction(fn), build(share) {}

// Runs the base build inside a limit scope. With the Lua state gone there is nothing to open a
// scope on, so the base builds alone and nothing is logged.
Util::CBitmap* CLuaTexture2D::buildTexels() {
  if (lua.isNull()) return CTexture2DProc::buildTexels();
  CSceneScriptLimits limits(*lua, SceneLoadRun, build.instructions,
                            scriptTimeNet(build.instructions), build.owner.get(), true);
  // Read before the build, which may set the flag: the report needs to know whether this build was
  // the one that failed.
  const bool failedBefore = texelFunction->texel.hasFailed();
  Util::CBitmap* texels = CTexture2DProc::buildTexels();
  reportFailure(limits, texelFunction->texel, failedBefore, getShareName(), build);
  return texels;
}

CLuaCubicTexture::CLuaCubicTexture(Util::CLuaState& state, CCubicTexFnLua* fn, uint32_t edge,
                                   const std::string& name, const CLuaTextureBuild& share)
    : CCubicTextureProc(fn, edge, name), lua(&state), texelFunction(fn), build(share) {}

Util::CBitmap* CLuaCubicTexture::buildTexels(uint32_t face) {
  if (lua.isNull()) return CCubicTextureProc::buildTexels(face);
  // Face 0 refills the budget and the time, and the later faces go on with what is left. With a
  // share of 600 and 150 spent on face 0, face 1 starts with 450. A first build that began with
  // another face would start with nothing, as both fields begin at 0.
  if (face == 0) {
    budgetLeft = build.instructions;
    timeLeft = scriptTimeNet(build.instructions);
  }
  CSceneScriptLimits limits(*lua, SceneLoadRun, budgetLeft, timeLeft, build.owner.get(), true);
  const bool failedBefore = texelFunction->texel.hasFailed();
  Util::CBitmap* texels = CCubicTextureProc::buildTexels(face);
  // Both remainders are taken while the scope still exists, for the next face to start from.
  budgetLeft = limits.getScope().getInstructionsLeft();
  timeLeft = limits.getScope().getTimeLeft();
  reportFailure(limits, texelFunction->texel, failedBefore, getShareName(), build);
  return texels;
}

void registerLuaTextureFunctions(Util::CLuaState& state) {
  state.registerFunction("tex_lua_2d", texLua2D);
  state.registerFunction("tex_lua_cube", texLuaCube);
}

}  // namespace Engine
