#include "engine/shader_param_lua.h"

#include <luabind/luabind.hpp>
#include <luabind/object.hpp>

#include <list>

#include "engine/lua_shading.h"
#include "engine/script_limits.h"
#include "sl/shading_context.h"
#include "util/base/trace.h"
#include "util/lua/state.h"
#include "util/math/matrix34.h"

namespace Engine {

namespace {

// The Lua object is held by an integer reference: pushing it is one array read, and this runs
// for every Lua call of every draw.
struct CContextEntry {
  Util::CObsPtr<SL::CShadingContext> context;
  Util::CObsPtr<Util::CLuaState> state;
  int reference;

  bool isAlive() const {
    return !context.isNull() && !state.isNull() && state->getState() != nullptr;
  }
  void release() {
    if (!state.isNull() && state->getState())
      luaL_unref(state->getState(), LUA_REGISTRYINDEX, reference);
  }
};

std::list<CContextEntry>& contextRegistry() {
  static std::list<CContextEntry> entries;
  return entries;
}

// The state a parameter's Lua value lives in; gone states fail like any other Lua error.
Util::CLuaState& luaStateOf(const Util::CLuaObject& value) {
  Util::CLuaState* state = value.getLuaState();
  if (!state || !state->getState())
    throw Util::ELuaException("The Lua state of a shading value was closed");
  return *state;
}

// pushShadingContext, the caller having made room for the value.
void pushContextInRoom(SL::CShadingContext* context, Util::CLuaState& state);

// Calls the function with the context's Lua object, leaving nResults results. A Lua error
// throws ELuaException with the Lua message. A plain protected call: this runs for every draw,
// and the wrapper's message handler would double its cost.
void callWithContext(Util::CLuaState& state, const Util::CLuaObject& function,
                     const SL::CShadingContext& ctx, int nResults,
                     const CLuaCallRef* fast = nullptr) {
  lua_State* L = state.getState();
  // Room for the function and the context, made once.
  if (!lua_checkstack(L, 2)) throw Util::ELuaException("Lua stack overflow");
  const int base = lua_gettop(L);
  if (!fast || !fast->push()) function.push();
  if (state.getType(-1) != LUA_TFUNCTION) {
    state.setTop(base);
    throw Util::ELuaException(
        Util::formatString("Calling a non function object (id = %s, type = %s)",
                           function.getId().c_str(), function.getTypeName()));
  }
  pushContextInRoom(const_cast<SL::CShadingContext*>(&ctx), state);
  if (state.pcall(1, nResults, 0) != LUA_OK) {
    std::string message = state.popErrorMessage();
    state.setTop(base);
    throw Util::ELuaException(message);
  }
}

// The results from first on that are not four plain numbers: a colour and three nils, or the
// argument error of the first result that is no number (numeric strings included).
void readColourOrNumbers(Util::CLuaState& state, int first, Util::CVector4& value) {
  if (state.isUserData(first)) {
    const Util::CRGBA colour = state.toRGBA(first);
    for (int i = first + 1; i <= first + 3; ++i) state.checkNil(i);
    value.set(colour.r / 255.0f, colour.g / 255.0f, colour.b / 255.0f, colour.a / 255.0f);
    return;
  }
  for (int i = first; i <= first + 3; ++i) state.checkNumber(i);
  value.set(float(state.toNumber(first + 3)), float(state.toNumber(first + 2)),
            float(state.toNumber(first + 1)), float(state.toNumber(first)));
}

// What a failed colour function gives: opaque magenta, as a failed Lua texture.
const Util::CVector4 FailureColour(1, 0, 1, 1);

void setIdentity(Util::CVector4* rows) {
  rows[0].set(1, 0, 0, 0);
  rows[1].set(0, 1, 0, 0);
  rows[2].set(0, 0, 1, 0);
}

uint32_t nextInstance() {
  static uint32_t counter = 0;
  return counter++;
}

}  // namespace

void pushShadingContext(SL::CShadingContext* context, Util::CLuaState& state) {
  if (!lua_checkstack(state.getState(), 1)) throw Util::ELuaException("Lua stack overflow");
  pushContextInRoom(context, state);
}

namespace {

void pushContextInRoom(SL::CShadingContext* context, Util::CLuaState& state) {
  std::list<CContextEntry>& entries = contextRegistry();
  lua_State* L = state.getState();
  for (auto it = entries.begin(); it != entries.end();) {
    if (!it->isAlive()) {
      it->release();
      it = entries.erase(it);
      continue;
    }
    // An object belongs to one state: another state gets an object of its own.
    if (it->context.get() == context && it->state.get() == &state) {
      lua_rawgeti(L, LUA_REGISTRYINDEX, it->reference);
      return;
    }
    ++it;
  }
  luabind::object value(L, context);
  value.push(L);
  lua_pushvalue(L, -1);
  entries.push_back({context, &state, luaL_ref(L, LUA_REGISTRYINDEX)});
}

}  // namespace

// ---- vector ----

CLuaCallRef::CLuaCallRef(Util::CLuaState& luaState, int index) : state(&luaState) {
  lua_pushvalue(luaState.getState(), index);
  reference = luaL_ref(luaState.getState(), LUA_REGISTRYINDEX);
}

CLuaCallRef::CLuaCallRef(const CLuaCallRef& other) : state(other.state), reference(LUA_NOREF) {
  if (state.isNull() || !state->getState()) return;
  if (!lua_checkstack(state->getState(), 1)) throw Util::ELuaException("Lua stack overflow");
  if (other.push()) reference = luaL_ref(state->getState(), LUA_REGISTRYINDEX);
}

CLuaCallRef::~CLuaCallRef() {
  if (!state.isNull() && state->getState())
    luaL_unref(state->getState(), LUA_REGISTRYINDEX, reference);
}

bool CLuaCallRef::push() const {
  if (state.isNull() || !state->getState()) return false;
  lua_rawgeti(state->getState(), LUA_REGISTRYINDEX, reference);
  return true;
}

CShaderParamLuaVector::CShaderParamLuaVector(Util::CLuaState& state)
    : call(state, -1),
      function(&state, "color function"),
      instance(nextInstance()),
      drawCall(&state),
      lastValue(FailureColour) {}

void CShaderParamLuaVector::getValue(const SL::CShadingContext& ctx, Util::CVector4* out) const {
  Util::CLuaState& state = luaStateOf(function);
  Util::CVector4 value;
  if (drawCall.run(state, function, "", [&] { readValue(state, ctx, &value); }))
    lastValue = value;
  else if (drawCall.hasFailed())
    lastValue = FailureColour;
  out[0] = lastValue;
}

void CShaderParamLuaVector::readValue(Util::CLuaState& state, const SL::CShadingContext& ctx,
                                      Util::CVector4* out) const {
  lua_State* L = state.getState();
  const int base = lua_gettop(L);
  out[0].set(0, 0, 0, 1);
  callWithContext(state, function, ctx, 4, &call);
  // Runs for every draw and parameter: four plain numbers take the short road.
  const int first = base + 1;
  if (lua_type(L, first) == LUA_TNUMBER && lua_type(L, first + 1) == LUA_TNUMBER &&
      lua_type(L, first + 2) == LUA_TNUMBER && lua_type(L, first + 3) == LUA_TNUMBER) {
    // Scripts are written for the value filled from the last result back.
    out[0].set(
        float(lua_tonumberx(L, first + 3, nullptr)), float(lua_tonumberx(L, first + 2, nullptr)),
        float(lua_tonumberx(L, first + 1, nullptr)), float(lua_tonumberx(L, first, nullptr)));
  } else {
    try {
      readColourOrNumbers(state, first, out[0]);
    } catch (...) {
      state.setTop(base);
      throw;
    }
  }
  lua_settop(L, base);
}

// ---- matrix ----

CShaderParamLuaMatrix::CShaderParamLuaMatrix(Util::CLuaState& state)
    : function(&state, "tex. coord. gen function"), drawCall(&state) {
  setIdentity(lastRows);
}

void CShaderParamLuaMatrix::getValue(const SL::CShadingContext& ctx, Util::CVector4* out) const {
  Util::CLuaState& state = luaStateOf(function);
  Util::CVector4 rows[3];
  setIdentity(rows);
  if (drawCall.run(state, function, "", [&] { readValue(state, ctx, rows); }))
    std::copy(rows, rows + 3, lastRows);
  else if (drawCall.hasFailed())
    setIdentity(lastRows);
  std::copy(lastRows, lastRows + 3, out);
}

void CShaderParamLuaMatrix::readValue(Util::CLuaState& state, const SL::CShadingContext& ctx,
                                      Util::CVector4* out) const {
  Util::CLuaStackGuard guard(state);
  callWithContext(state, function, ctx, 1);
  if (state.getType(-1) == LUA_TSTRING) {
    Util::debugLog("%s", state.toString(-1));
    state.pop(1);
    return;
  }
  luabind::object result(luabind::from_stack(state.getState(), -1));
  state.pop(1);
  boost::optional<Util::CMatrix34> matrix = luabind::object_cast_nothrow<Util::CMatrix34>(result);
  if (!matrix) throw Util::ELuaBadCast();
  matrix->getRows(out[0], out[1], out[2]);
}

// ---- texture ----

CShaderTextureFromLua::CShaderTextureFromLua(const Util::CLuaObject& luaObject, int type)
    : object(luaObject), textureType(type), drawCall(luaObject.getLuaState()) {}

bool CShaderTextureFromLua::equals(const SL::CShaderTexture& other) const {
  if (other.getClassId() != ClassId) return false;
  return object == static_cast<const CShaderTextureFromLua&>(other).object;
}

Driver3D::CTexture* CShaderTextureFromLua::getTexture(const SL::CShadingContext& ctx) const {
  Util::CLuaState& state = luaStateOf(object);
  Util::CSmartPtr<Driver3D::CTexture> texture;
  const bool gave = drawCall.run(state, object, ":getTexture", [&] {
    Util::CLuaStackGuard guard(state);
    const auto contextArgument = [&ctx](Util::CLuaState& on) {
      pushContextInRoom(const_cast<SL::CShadingContext*>(&ctx), on);
    };
    object.callMethodWith("getTexture", 1, contextArgument);
    texture = toLuaTexture(state, state.getTop());
    state.pop(1);
  });
  if (gave)
    lastTexture = texture;
  else if (drawCall.hasFailed())
    lastTexture = nullptr;
  return lastTexture.get();
}

}  // namespace Engine
