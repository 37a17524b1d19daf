/*
 * Creates the animated and constant shader parameters that scripts pass to shade trees. Each
 * function checks its argument count, converts the arguments with the small helpers at the top,
 * and hands a new parameter object to pushParam, which leaves it on the Lua stack as the single
 * result. The table at the end ties script names to functions and feeds both registration and the
 * name list.
 */
#include <luabind/luabind.hpp>
#include <luabind/object.hpp>

#include "engine/lua_shading.h"
#include "sl/shader_params.h"
#include "util/lua/object.h"
#include "util/lua/state.h"
#include "util/math/matrix34.h"

namespace Engine {

namespace {

// Returns 1, the number of Lua results, so that callers can end with it directly. The parameter
// arrives as a raw pointer fresh from new and is handed to Lua as a reference-counted object.
int pushParam(Util::CLuaState& state, SL::CShaderParam* param) {
  state.pushRefCounter(param);
  return 1;
}

// Scales each channel by 1/255, so 255 becomes 1.0 and 51 becomes 0.2. The float divisor matters:
// an integer one would cut fractions to zero.
Util::CVector4 colourArg(Util::CLuaState& state, int i) {
  const Util::CRGBA colour = state.toRGBA(i);
  return Util::CVector4(colour.r / 255.0f, colour.g / 255.0f, colour.b / 255.0f, colour.a / 255.0f);
}

// Checks before converting, so a wrong type is reported against argument i. The value is narrowed
// to float.
float numberArg(Util::CLuaState& state, int i) {
  state.checkNumber(i);
  return float(state.toNumber(i));
}

// A missing flag is on.
bool wrapArg(Util::CLuaState& state, int i, int count) {
  // count is the number of arguments actually passed: texPanner with two arguments asks for i = 3,
  // and 2 < 3 gives true without touching the stack.
  if (count < i) return true;
  state.checkBoolean(i);
  return state.toBoolean(i);
}

int constantMatrix(Util::CLuaState& state) {
  state.checkArgCount(1);
  luabind::object value(luabind::from_stack(state.getState(), 1));
  // The nothrow cast gives an empty optional when the value is no CMatrix34, which lets the next
  // line report it as an ordinary argument-type error.
  boost::optional<Util::CMatrix34> matrix = luabind::object_cast_nothrow<Util::CMatrix34>(value);
  if (!matrix) state.throwBadArgType(1, "CMatrix34");
  return pushParam(state, new SL::CShaderParamConstantMatrix34(*matrix));
}

int blender(Util::CLuaState& state) {
  const int n = state.checkArgCountRange(2, 3);
  const Util::CVector4 colour0 = colourArg(state, 1);
  const Util::CVector4 colour1 = colourArg(state, 2);
  // Speed is optional and defaults to 1.
  const float speed = n >= 3 ? numberArg(state, 3) : 1.0f;
  return pushParam(state,
                   new SL::CShaderParamColorBlender(speed, colour0, colour1, false, true, true));
}

int blenderInOut(Util::CLuaState& state) {
  state.checkArgCount(4);
  // C++ does not fix the order in which these constructor arguments are evaluated. That is
  // harmless because each is read by its own stack index, but with several bad arguments it is not
  // settled which one is reported.
  return pushParam(state,
                   new SL::CShaderParamColorBlenderInOut(colourArg(state, 1), colourArg(state, 2),
                                                         numberArg(state, 3), numberArg(state, 4)));
}

int texPanner(Util::CLuaState& state) {
  const int n = state.checkArgCountRange(2, 3);
  return pushParam(state, new SL::CShaderParamTexPanner(numberArg(state, 1), numberArg(state, 2),
                                                        wrapArg(state, 3, n)));
}

int texPannerScaled(Util::CLuaState& state) {
  const int n = state.checkArgCountRange(4, 5);
  return pushParam(state, new SL::CShaderParamTexPannerScaled(
                              numberArg(state, 1), numberArg(state, 2), numberArg(state, 3),
                              numberArg(state, 4), wrapArg(state, 5, n)));
}

int computeLocalLightMatrix(Util::CLuaState& state) {
  state.checkArgCount(0);
  return pushParam(state, new SL::CShaderParamLocalLightMatrix);
}

int buildLightSpinnerY(Util::CLuaState& state) {
  state.checkArgCount(1);
  return pushParam(state, new SL::CShaderParamLightSpinnerY(numberArg(state, 1)));
}

int texScaler(Util::CLuaState& state) {
  state.checkArgCount(3);
  return pushParam(state, new SL::CShaderParamTexScaler(Util::CVector(
                              numberArg(state, 1), numberArg(state, 2), numberArg(state, 3))));
}

// Shared by the wave parameters whose constructors take four numbers; the table picks the class.
template <class TWaveParam>
int lightColourWave(Util::CLuaState& state) {
  state.checkArgCount(4);
  return pushParam(state, new TWaveParam(numberArg(state, 1), numberArg(state, 2),
                                         numberArg(state, 3), numberArg(state, 4)));
}

int pulseColor(Util::CLuaState& state) {
  state.checkArgCount(3);
  // The colours go in as CRGBA, without the scaling to 0..1 that colourArg does for the blenders.
  return pushParam(
      state, new SL::CShaderParamPulseColor(state.toRGBA(1), state.toRGBA(2), numberArg(state, 3)));
}

const Util::CLuaAPIEntry ParamFunctions[] = {
    {"constant_matrix", constantMatrix},
    {"blender", blender},
    {"blenderInOut", blenderInOut},
    {"texPanner", texPanner},
    {"texPannerScaled", texPannerScaled},
    {"computeLocalLightMatrix", computeLocalLightMatrix},
    {"buildLightSpinnerY", buildLightSpinnerY},
    {"texScaler", texScaler},
    {"sinusLightColor", lightColourWave<SL::CShaderParamSinusLightColor>},
    {"pulseLightColor", lightColourWave<SL::CShaderParamPulseLightColor>},
    {"pulseColor", pulseColor},
};

}  // namespace

void registerLuaParamFunctions(Util::CLuaState& state) {
  for (const Util::CLuaAPIEntry& entry : ParamFunctions)
    state.registerFunction(entry.name, entry.function);
}

void appendLuaParamFunctionNames(std::vector<const char*>& names) {
  for (const Util::CLuaAPIEntry& entry : ParamFunctions) names.push_back(entry.name);
}

}  // namespace Engine
