#pragma once
// Texel functions that call a Lua function per texel: the procedural textures of
// "tex_lua_2d" and "tex_lua_cube". The first failing call (an error, or not four results)
// turns that texel and every later one opaque magenta, without calling Lua again.
#include "driver3d/texture_fn.h"
#include "util/lua_object.h"

namespace Util {
class CLuaState;
}

namespace Engine {

// Shared by both kinds: calls the function with `count` coordinates.
class CLuaTexelFunction {
 public:
  // Takes the function on top of the stack, popping it.
  explicit CLuaTexelFunction(Util::CLuaState& state);

  Util::CRGBA evaluate(const float* coordinates, int count);
  bool hasFailed() const { return failed; }

  Util::CLuaObject function;
  Util::CLuaState* lua;
  bool failed = false;
};

class C2DTexFnLua : public Driver3D::I2DTexFn {
 public:
  explicit C2DTexFnLua(Util::CLuaState& state) : texel(state) {}
  Util::CRGBA getTexel(float u, float v) override;

  CLuaTexelFunction texel;
};

class CCubicTexFnLua : public Driver3D::ICubicTextureFn {
 public:
  explicit CCubicTexFnLua(Util::CLuaState& state) : texel(state) {}
  Util::CRGBA getTexel(const Util::CVector& direction) override;

  CLuaTexelFunction texel;
};

}  // namespace Engine
