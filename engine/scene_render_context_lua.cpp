// The functions through which scripts build shaders and draw full-screen quads with them.
#include <stdexcept>
#include <string>

#include "driver3d/driver.h"
#include "driver3d/util3d.h"
#include "engine/lua_shading.h"
#include "engine/scene_render_context.h"
#include "engine/scene_scripts.h"
#include "engine/shader_lua.h"
#include "engine/shader_param_lua.h"
#include "sl/shader.h"
#include "sl/shader_build_options.h"
#include "util/lua/state.h"
#include "util/math/matrix34.h"

namespace Engine {

namespace {

// registerLuaFunctions pairs these names with LuaFunctions by index, so a new function takes the
// same place in both arrays, and the loop count of 3 there has to follow.
const char* const LuaFunctionNames[] = {"create_shader", "draw_quad", "draw_quad_reverse"};

// registerLuaFunctions stores the context as the closure's single upvalue. It is a bare pointer
// that keeps nothing alive, so a closure must not be called once its context is gone.
CSceneRenderContext& contextOf(Util::CLuaState& state) {
  return *static_cast<CSceneRenderContext*>(state.toUserData(Util::CLuaState::getUpvalueIndex(1)));
}

// The texts passed in end with a line break, so the Lua call stack starts on a line of its own.
[[noreturn]] void throwFieldError(Util::CLuaState& state, const char* text) {
  throw std::runtime_error(std::string(text) + state.getCallStack());
}

// The field of the table at stack index 1, pushed.
void pushField(Util::CLuaState& state, const char* key) {
  state.pushString(key);
  state.protectedGetTable(1);
}

// A string field, or the default when it is nil; anything else raises error.
std::string optionalStringField(Util::CLuaState& state, const char* key, const char* defaultValue,
                                const char* error) {
  pushField(state, key);
  std::string value = defaultValue;
  // Lua counts a number as a string too, because it converts on demand; the second test turns such
  // values away, and they end in the error below.
  if (state.isString(-1) && !state.isNumber(-1))
    value = state.toString(-1);
  else if (!state.isNil(-1))
    throwFieldError(state, error);
  state.pop(1);
  return value;
}

std::string requiredStringField(Util::CLuaState& state, const char* key, const char* error) {
  pushField(state, key);
  // Unlike in optionalStringField, nil is an error here as well.
  if (!state.isString(-1) || state.isNumber(-1)) throwFieldError(state, error);
  // The text is copied before the pop, since Lua may collect a string that is no longer on its
  // stack.
  std::string value = state.toString(-1);
  state.pop(1);
  return value;
}

// Reads and checks the fields first and creates the shader last, so a table with a bad field
// throws before there is anything to release.
Util::CSmartPtr<SL::CShader> shaderFromTable(Util::CLuaState& state, int pixelShaderModel) {
  if (!state.isTable(1)) state.throwBadArgType(1, "'Shade tree' or 'lua scripted shader'");
  pushField(state, "Name");
  // A missing or mistyped name is no error, as it is for the fields below; the placeholder stands
  // in for it.
  const std::string name =
      state.isString(-1) && !state.isNumber(-1) ? state.toString(-1) : "<unamed shader>";
  state.pop(1);
  const std::string vertexModel = optionalStringField(
      state, "TargetVSModel", "vs_1_1",
      "String expected for'VertexShaderModel' field,  while parsing lua scripted shader.\n");
  const std::string pixelModel = optionalStringField(
      state, "TargetPSModel", "ps_1_4",
      "String expected for'PixelShaderModel' field,  while parsing lua scripted shader.\n");
  // A table that leaves out TargetPSModel passes, because the default is ps_1_4 itself. Under
  // other settings of the context the model is not checked here.
  if (pixelShaderModel == CSceneRenderContext::PixelShader14 && pixelModel != "ps_1_4")
    state.throwError("ps_1_4 was selected, can't create a shader with model : " + pixelModel);
  const std::string vertexShader = requiredStringField(
      state, "VertexShader",
      "'Vertex Shader' field not found, or bad type  while parsing lua scripted shader.\n");
  const std::string pixelShader = requiredStringField(
      state, "PixelShader",
      "'Pixel Shader' field not found, or bad type  while parsing lua scripted shader.\n");
  state.pushValue(1);
  const Util::CLuaObject table(&state, "lua scripted shader");
  auto* shader = new CShaderLua;
  // Holding the shader before setDescription runs means that it is released if that call throws.
  Util::CSmartPtr<SL::CShader> held = shader;
  shader->setDescription(name, vertexShader, vertexModel, pixelShader, pixelModel, table);
  return held;
}

// Script call: a shade tree or a table, then optional source and destination blend factors. The
// arguments are checked before the driver, so a wrong call is reported as such even without one.
int luaCreateShader(Util::CLuaState& state) {
  CSceneRenderContext& context = contextOf(state);
  // 1.
  const int count = state.checkArgCountRange(1, 3);
  // One and Zero make the source replace what is there. With two arguments the destination stays
  // Zero.
  int sourceBlend = Driver3D::BlendOne, destinationBlend = Driver3D::BlendZero;
  if (count >= 2) {
    state.checkEnum(2, Driver3D::NumBlendFactors);
    sourceBlend = int(state.toNumber(2));
  }
  if (count >= 3) {
    state.checkEnum(3, Driver3D::NumBlendFactors);
    destinationBlend = int(state.toNumber(3));
  }
  Driver3D::IDriver* driver = context.getDriver();
  // Both building a tree and compiling need the driver, so its absence is an error here, while
  // drawQuad just returns.
  if (!driver) state.throwError("create_shader: no driver");
  // 2. and 3.
  Util::CSmartPtr<SL::CShader> shader;
  // A null node means that the argument is no shade tree, and the table reading below then decides
  // whether it is acceptable.
  if (SL::CNode* tree = toShadeNode(state, 1)) {
    const std::string overrun = findScriptShadeTreeOverrun(*tree);
    // A tree that exceeds the script limits is refused before any of it is built.
    if (!overrun.empty()) state.throwError("create_shader: " + overrun);
    SL::CShaderBuildOptions options;
    options.ps20 = context.getPixelShaderModel();
    options.vertexFormat = 0;
    options.firstTexCoordSet = 0;
    // drawQuad draws a plain rectangle under an identity model matrix, so there are no bones to
    // blend.
    options.skinning = false;
    tree->buildShader(shader, *driver, options);
  } else {
    shader = shaderFromTable(state, context.getPixelShaderModel());
  }
  // 4. and 5.
  CSceneRenderContext::setupScriptShaderStates(*shader, sourceBlend, destinationBlend);
  shader->compile(*driver);
  state.pushRefCounter(shader.get());
  return 1;
}

// Takes the shader, x, y, width and height, and returns nothing to the script. The arguments are
// checked even when there is no driver to draw with.
int drawQuad(Util::CLuaState& state, bool reverse) {
  CSceneRenderContext& context = contextOf(state);
  state.checkArgCount(5);
  SL::CShader* shader = nullptr;
  state.getObjectArg(shader, 1, "Shader", true);
  for (int i = 2; i <= 5; ++i) state.checkNumber(i);
  Driver3D::IDriver* driver = context.getDriver();
  if (!driver) return 0;
  const float x = float(state.toNumber(2)), y = float(state.toNumber(3));
  const float width = float(state.toNumber(4)), height = float(state.toNumber(5));

  // The projection spans 1 by 1, so scripts give fractions of the view: 0, 0, 1, 1 fills it and
  // 0.5, 0, 0.5, 1 covers half. It has to last until the rectangle is drawn.
  Driver3D::COrtho2DScope scope(driver, 1.0f, 1.0f, true);
  driver->setModelMatrix(Util::CMatrix34::Identity);
  // The context must take over the identity matrix before setup, which works from its shading
  // context; otherwise the shader could see the matrices of the object drawn before.
  context.readBackModelMatrices();
  shader->setup(*driver, context.getShadingContext());
  driver->setViewport(Driver3D::CViewport());
  // Reversing swaps the last two coordinates from 0, 1 to 1, 0, which flips the texture along one
  // axis and leaves the rectangle in place.
  driver->getUtil3D()->drawTexturedRect(x, y, width, height, 0.0f, 1.0f, reverse ? 1.0f : 0.0f,
                                        reverse ? 0.0f : 1.0f);
  return 0;
}

int luaDrawQuad(Util::CLuaState& state) { return drawQuad(state, false); }
int luaDrawQuadReverse(Util::CLuaState& state) { return drawQuad(state, true); }

const Util::TLuaFunction LuaFunctions[] = {luaCreateShader, luaDrawQuad, luaDrawQuadReverse};

}  // namespace

void CSceneRenderContext::setupScriptShaderStates(SL::CShader& shader, int sourceBlend,
                                                  int destinationBlend) {
  // The shader has one state block for drawing without fog and one for drawing with it; both are
  // set, so the result does not depend on the fog setting.
  for (bool unfogged : {true, false}) {
    Driver3D::CStateBlock& block = shader.getStateBlock(unfogged);
    block.setCullMode(Driver3D::CullNone);
    // A quad neither tests nor writes depth: it covers whatever was drawn before and leaves the
    // depth buffer as it was.
    block.setZWrite(false);
    block.setZTest(false);
    // Source times one plus destination times zero is just the source, so blending is not switched
    // on for this pair. One and One, by contrast, adds: 0.25 over 0.5 gives 0.75.
    if (sourceBlend == Driver3D::BlendOne && destinationBlend == Driver3D::BlendZero) continue;
    block.setBlend(true);
    block.setBlendFactors(sourceBlend, destinationBlend);
  }
}

void CSceneRenderContext::registerLuaFunctions() {
  Util::CLuaState* state = luaState.get();
  if (!state) return;
  for (size_t i = 0; i < 3; ++i) {
    state->pushLightUserData(this);
    // The closure takes the pushed pointer off the stack and lua_setglobal takes the closure, so
    // each turn leaves the stack level.
    state->pushClosure(LuaFunctions[i], 1);
    lua_setglobal(state->getState(), LuaFunctionNames[i]);
  }
}

// Takes the closures, and with them the pointer to this context, out of the state's globals.
void CSceneRenderContext::clearLuaFunctions() {
  Util::CLuaState* state = luaState.get();
  if (!state) return;
  for (const char* name : LuaFunctionNames) {
    state->pushNil();
    lua_setglobal(state->getState(), name);
  }
}

// The order matters: the functions are cleared and the box is destroyed while luaState is still
// the old state, since both reach into it. A null state leaves the context without functions or
// box.
void CSceneRenderContext::setLuaState(Util::CLuaState* state) {
  clearLuaFunctions();
  sceneScripts.reset();
  luaState = state;
  registerLuaFunctions();
  if (state) sceneScripts = makeSceneScriptBox(*state);
}

// Keeps the script-side handle of the shading context in luaObject. setLuaState does not touch
// luaObject, so a new state needs this call as well.
void CSceneRenderContext::initLuaShading() {
  Util::CLuaState* state = luaState.get();
  if (!state) return;
  registerLuaShadingApi(*state);
  pushShadingContext(&shadingContext, *state);
  luaObject = Util::CLuaObject(state, "ShadingContext");
}

}  // namespace Engine
