/*
 * Gives a scripted shader's setup its means of writing shader constants and binding textures.
 * Every constant setter turns its value into rows of four floats and passes them through setRows
 * to CShaderLua, for the pixel or vertex stage chosen by a template argument. Functions that need
 * values of the current draw fetch the shading context from CShaderLua and throw when there is
 * none. Failures leave as C++ exceptions.
 */
#include <luabind/luabind.hpp>

#include <stdexcept>

#include "engine/lua_shading.h"
#include "engine/shader_lua.h"
#include "sl/node.h"
#include "sl/shading_context.h"
#include "util/lua/exception.h"
#include "util/lua/math.h"
#include "util/lua/object.h"
#include "util/lua/state.h"
#include "util/math/matrix3.h"
#include "util/math/matrix34.h"
#include "util/math/matrix4.h"

namespace Engine {

namespace {

using Util::CVector4;

// A null name is passed on as an empty string. When setConstant returns false, the text it left in
// error becomes the exception's message.
void setRows(CShaderLua::TStage stage, const char* name, const CVector4* rows, int count) {
  std::string error;
  if (!CShaderLua::setConstant(stage, name ? name : "", rows, count, error))
    throw Util::ELuaException(error);
}

// One setter per value type: luabind tells the overloads apart by the argument types.
template <CShaderLua::TStage Stage>
struct CConstantSetters {
  // Components the script does not give are filled with 0, so a single number 5 is sent as (5, 0,
  // 0, 0).
  static void number1(const char* name, float x) {
    const CVector4 row(x, 0, 0, 0);
    setRows(Stage, name, &row, 1);
  }
  static void number2(const char* name, float a, float b) {
    const CVector4 row(a, b, 0, 0);
    setRows(Stage, name, &row, 1);
  }
  static void number3(const char* name, float a, float b, float c) {
    const CVector4 row(a, b, c, 0);
    setRows(Stage, name, &row, 1);
  }
  static void number4(const char* name, float a, float b, float c, float d) {
    const CVector4 row(a, b, c, d);
    setRows(Stage, name, &row, 1);
  }
  static void vector(const char* name, const Util::CVector& v) {
    const CVector4 row(v.x, v.y, v.z, 0);
    setRows(Stage, name, &row, 1);
  }
  static void vector4(const char* name, const CVector4& v) { setRows(Stage, name, &v, 1); }
  static void matrix3(const char* name, const Util::CMatrix3& m) {
    CVector4 rows[3];
    // Each matrix row fills one constant, with 1 in the unused w; the vector setter puts 0 there.
    for (int r = 0; r < 3; ++r) rows[r] = CVector4(m(r, 0), m(r, 1), m(r, 2), 1);
    setRows(Stage, name, rows, 3);
  }
  static void matrix34(const char* name, const Util::CMatrix34& m) {
    CVector4 rows[3];
    m.getRows(rows[0], rows[1], rows[2]);
    setRows(Stage, name, rows, 3);
  }
  static void matrix4(const char* name, const Util::CMatrix4& m) {
    CVector4 rows[4];
    for (int r = 0; r < 4; ++r) rows[r] = CVector4(m(r, 0), m(r, 1), m(r, 2), m(r, 3));
    setRows(Stage, name, rows, 4);
  }

  // luabind overloads the comma operator to chain these definitions into one scope, so all nine
  // share the same Lua name.
  static luabind::scope bind(const char* luaName) {
    return luabind::def(luaName, &number1), luabind::def(luaName, &number2),
           luabind::def(luaName, &number3), luabind::def(luaName, &number4),
           luabind::def(luaName, &vector), luabind::def(luaName, &vector4),
           luabind::def(luaName, &matrix3), luabind::def(luaName, &matrix34),
           luabind::def(luaName, &matrix4);
  }
};

// Sends the current draw's matrix as four rows through the matrix4 setter, sparing the script from
// passing it.
void setVertexConstantMVP(const char* name) {
  SL::CShadingContext* context = CShaderLua::getCurrentShadingContext();
  if (!context) throw std::runtime_error("'set_vs_constant_mvp' called outside of shader setup!");
  CConstantSetters<CShaderLua::VertexStage>::matrix4(name, context->getMVP());
}

int setSampler(Util::CLuaState& state) {
  state.checkArgCount(2);
  state.checkString(1);
  state.checkRefCounter(2);
  Util::CRefCounter* object = state.toRefCounter(2);
  // A texture object is used as it is and needs no context. Otherwise a shade node is tried, and
  // its texture is resolved against the current draw, which is why only that path requires the
  // context.
  Driver3D::CTexture* texture = dynamic_cast<Driver3D::CTexture*>(object);
  if (!texture) {
    auto* node = dynamic_cast<SL::CNode*>(object);
    if (node && node->texture) {
      SL::CShadingContext* context = CShaderLua::getCurrentShadingContext();
      if (!context) throw std::runtime_error("'set_sampler' called outside of shader setup!");
      texture = node->texture->getTexture(*context);
    }
  }
  // Reached with null for an object of another type, a node without a texture, or a node whose
  // getTexture gave null.
  if (!texture) throw std::runtime_error("Texture object expected");
  std::string error;
  if (!CShaderLua::setSampler(state.toString(1), texture, error)) throw std::runtime_error(error);
  return 0;
}

}  // namespace

void registerLuaShaderSetupFunctions(Util::CLuaState& state) {
  // Called by a scripted shader's "setup" at every draw: known when the program is built.
  state.registerFunction<setSampler>("set_sampler");
  // Needed before the module call below.
  Util::openLuaBind(state);
  luabind::module(
      state.getState())[CConstantSetters<CShaderLua::PixelStage>::bind("set_ps_constant"),
                        CConstantSetters<CShaderLua::VertexStage>::bind("set_vs_constant"),
                        luabind::def("set_vs_constant_mvp", &setVertexConstantMVP)];
  registerLuaShadingContextClass(state);
}

}  // namespace Engine
