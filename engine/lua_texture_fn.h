#pragma once
// Texel functions that call a Lua function per texel, and the procedural textures of
// "tex_lua_2d" and "tex_lua_cube" that own them. The first failing call (an error, not four
// results, the texture's budget spent or its time limit past) turns that texel and every later
// one opaque magenta, without calling Lua again; the build logs it once, naming the texture.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "driver3d/texture_fn.h"
#include "driver3d/texture_proc.h"
#include "util/lua_object.h"
#include "util/lua_state.h"
#include "util/obs_ptr.h"

namespace Engine {

// Shared by both kinds: calls the function with `count` coordinates.
class CLuaTexelFunction {
 public:
  // Takes the function on top of the stack, popping it. The texels the texture will keep are
  // held for scripts for as long as the function lives (refused past the cap of a bounded run).
  CLuaTexelFunction(Util::CLuaState& state, size_t texelBytes);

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
  C2DTexFnLua(Util::CLuaState& state, size_t texelBytes) : texel(state, texelBytes) {}
  Util::CRGBA getTexel(float u, float v) override;

  CLuaTexelFunction texel;
};

class CCubicTexFnLua : public Driver3D::ICubicTextureFn {
 public:
  CCubicTexFnLua(Util::CLuaState& state, size_t texelBytes) : texel(state, texelBytes) {}
  Util::CRGBA getTexel(const Util::CVector& direction) override;

  CLuaTexelFunction texel;
};

// Each build of the texels, whenever the driver asks for them, runs under one instruction
// budget and one time limit for the whole texture: every texel is a call, and millions of them
// with a budget each would never end.
class CLuaTexture2D : public Driver3D::CTexture2DProc {
 public:
  CLuaTexture2D(Util::CLuaState& state, C2DTexFnLua* fn, uint32_t width, uint32_t height,
                const std::string& shareName);
  Util::CBitmap* buildTexels() override;

 private:
  Util::CObsPtr<Util::CLuaState> lua;
  C2DTexFnLua* texelFunction;  // owned by the procedural texture
};

// The six faces share one budget and one time limit: a build starts with face 0, as the driver
// builds them.
class CLuaCubicTexture : public Driver3D::CCubicTextureProc {
 public:
  CLuaCubicTexture(Util::CLuaState& state, CCubicTexFnLua* fn, uint32_t size,
                   const std::string& shareName);
  Util::CBitmap* buildTexels(uint32_t face) override;

 private:
  Util::CObsPtr<Util::CLuaState> lua;
  CCubicTexFnLua* texelFunction;  // owned by the procedural texture
  uint64_t budgetLeft = 0;
  std::chrono::milliseconds timeLeft{0};
};

}  // namespace Engine
