#pragma once
// Texel functions that call a Lua function per texel, and the procedural textures of
// "tex_lua_2d" and "tex_lua_cube" that own them. The first failing call (an error, not four
// results, the texture's budget spent or its time limit past) turns that texel and every later
// one opaque magenta, without calling Lua again; the build logs it once, naming the texture and
// the material whose script made it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "driver3d/texture_fn.h"
#include "driver3d/texture_proc.h"
#include "engine/scene_scripts.h"
#include "util/base/obs_ptr.h"
#include "util/lua/object.h"
#include "util/lua/state.h"

namespace Engine {

// Shared by both kinds: calls the function with `count` coordinates.
class CLuaTexelFunction {
 public:
  // Takes the function on top of the stack, popping it. The texels the texture will keep are
  // held for scripts for as long as the function lives (refused past the cap of a bounded run,
  // naming what: the texture and its size).
  CLuaTexelFunction(Util::CLuaState& state, size_t texelBytes, const std::string& what);

  Util::CRGBA evaluate(const float* coordinates, int count);
  bool hasFailed() const { return failed; }
  // Why the first failing call failed: the script's message, or what was wrong with its results;
  // empty when a bound stopped it (the limit scope names the bound).
  const std::string& getFailure() const { return failure; }

  Util::CLuaObject function;
  Util::CLuaState* lua;
  Util::CLuaHeldMemory texels;
  bool failed = false;

 private:
  Util::CRGBA fail(const std::string& message);

  std::string failure;
};

class C2DTexFnLua : public Driver3D::I2DTexFn {
 public:
  C2DTexFnLua(Util::CLuaState& state, size_t texelBytes, const std::string& what)
      : texel(state, texelBytes, what) {}
  Util::CRGBA getTexel(float u, float v) override;

  CLuaTexelFunction texel;
};

class CCubicTexFnLua : public Driver3D::ICubicTextureFn {
 public:
  CCubicTexFnLua(Util::CLuaState& state, size_t texelBytes, const std::string& what)
      : texel(state, texelBytes, what) {}
  Util::CRGBA getTexel(const Util::CVector& direction) override;

  CLuaTexelFunction texel;
};

// What a Lua texture's builds run under: its share of the instructions the scene's scripts may
// take to load (luaTextureInstructions of its texels), taken from that account when the
// texture is made, so that what a material made keeps what it needs whatever runs after; and
// the owner its failures are told of.
struct CLuaTextureBuild {
  uint64_t instructions = 0;
  Util::CSmartPtr<CSceneScriptOwner> owner;
};

// Each build of the texels, whenever the driver asks for them, runs under the texture's share
// and one time limit for the whole texture: every texel is a call, and millions of them with a
// budget each would never end.
class CLuaTexture2D : public Driver3D::CTexture2DProc {
 public:
  CLuaTexture2D(Util::CLuaState& state, C2DTexFnLua* fn, uint32_t width, uint32_t height,
                const std::string& shareName, const CLuaTextureBuild& build);
  Util::CBitmap* buildTexels() override;

 private:
  Util::CObsPtr<Util::CLuaState> lua;
  C2DTexFnLua* texelFunction;  // owned by the procedural texture
  CLuaTextureBuild build;
};

// The six faces share one budget and one time limit: a build starts with face 0, as the driver
// builds them.
class CLuaCubicTexture : public Driver3D::CCubicTextureProc {
 public:
  CLuaCubicTexture(Util::CLuaState& state, CCubicTexFnLua* fn, uint32_t size,
                   const std::string& shareName, const CLuaTextureBuild& build);
  Util::CBitmap* buildTexels(uint32_t face) override;

 private:
  Util::CObsPtr<Util::CLuaState> lua;
  CCubicTexFnLua* texelFunction;  // owned by the procedural texture
  CLuaTextureBuild build;
  uint64_t budgetLeft = 0;
  std::chrono::milliseconds timeLeft{0};
};

}  // namespace Engine
