#pragma once
// Shader parameters and a shader texture whose values come from Lua at every draw. Each call
// hands Lua the draw's shading context, always as the same Lua object for the same context.
#include <cstdint>

#include "engine/script_limits.h"
#include "sl/shader_param.h"
#include "sl/shader_texture.h"
#include "util/lua/object.h"

namespace Util {
class CLuaState;
}

namespace SL {
class CShadingContext;
}

namespace Engine {

// Pushes the context's "ShadingContext" object (made on first use for this state and kept,
// not owning the context). Entries whose context or Lua state died are dropped on the way.
void pushShadingContext(SL::CShadingContext* context, Util::CLuaState& state);

// A Lua value held by an integer registry reference, which pushes in one array read: for the
// values that are called at every draw. Copies hold references of their own.
class CLuaCallRef {
 public:
  // References the value at the stack index (it stays on the stack).
  CLuaCallRef(Util::CLuaState& state, int index);
  CLuaCallRef(const CLuaCallRef& other);
  CLuaCallRef& operator=(const CLuaCallRef&) = delete;
  ~CLuaCallRef();

  // False once the Lua state is closed. The caller has made room for the value on the stack.
  bool push() const;

 private:
  Util::CObsPtr<Util::CLuaState> state;
  int reference;
};

// A float4 from a Lua function of the shading context: a colour (channels / 255), or four
// numbers that fill the value from the last one back (x is the fourth result). A call stopped by
// a bound leaves the value its last call gave; a function that fails gives opaque magenta from
// then on, as does one that never gave a value (see CDrawScriptCall).
class CShaderParamLuaVector
    : public SL::TShaderParam<CShaderParamLuaVector, 0x2E64D1A7, 0x5B09C3F2> {
 public:
  static constexpr const char* StreamName = "";
  // Takes the function on top of the stack, popping it.
  explicit CShaderParamLuaVector(Util::CLuaState& state);

  bool sameData(const CShaderParamLuaVector& other) const { return function == other.function; }
  void getValue(const SL::CShadingContext& ctx, Util::CVector4* out) const override;

 private:
  void readValue(Util::CLuaState& state, const SL::CShadingContext& ctx, Util::CVector4* out) const;

  CLuaCallRef call;

 public:
  // Calling a Lua value is not const for the wrapper, whatever the function does.
  mutable Util::CLuaObject function;
  uint32_t instance;
  mutable CDrawScriptCall drawCall;

 private:
  mutable Util::CVector4 lastValue;
};

// A 3x4 matrix (three rows) from a Lua function of the shading context; a string result is
// traced and leaves the identity, and so does a function that failed. A call stopped by a bound
// leaves the rows its last call gave.
class CShaderParamLuaMatrix
    : public SL::TShaderParam<CShaderParamLuaMatrix, 551513524u, 1228556745u> {
 public:
  static constexpr const char* StreamName = "";
  // Takes the function on top of the stack, popping it.
  explicit CShaderParamLuaMatrix(Util::CLuaState& state);

  int getNumRows() const override { return 3; }
  bool sameData(const CShaderParamLuaMatrix& other) const { return function == other.function; }
  void getValue(const SL::CShadingContext& ctx, Util::CVector4* out) const override;

  // Calling a Lua value is not const for the wrapper, whatever the function does.
  mutable Util::CLuaObject function;
  mutable CDrawScriptCall drawCall;

 private:
  void readValue(Util::CLuaState& state, const SL::CShadingContext& ctx, Util::CVector4* out) const;

  mutable Util::CVector4 lastRows[3];
};

// The texture a Lua object's "getTexture" method returns for the draw's shading context; none
// once the method failed. A call stopped by a bound leaves the texture its last call gave.
class CShaderTextureFromLua
    : public SL::TShaderTexture<CShaderTextureFromLua, 0x4D2A90E3, 0x17F6B85C> {
 public:
  static constexpr const char* StreamName = "";
  CShaderTextureFromLua(const Util::CLuaObject& object, int textureType);

  bool equals(const SL::CShaderTexture& other) const override;
  int getTextureType() const override { return textureType; }
  // The texture stays referenced until the next call, so that Lua's collector cannot free it
  // while a draw still has it bound.
  Driver3D::CTexture* getTexture(const SL::CShadingContext& ctx) const override;
  void prepare(Driver3D::IDriver&) override {}

  mutable Util::CLuaObject object;
  int32_t textureType;
  mutable CDrawScriptCall drawCall;

 private:
  mutable Util::CSmartPtr<Driver3D::CTexture> lastTexture;
};

}  // namespace Engine
