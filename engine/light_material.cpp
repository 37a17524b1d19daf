#include "engine/light_material.h"

#include <stdexcept>

#include "engine/lua_material_file.h"
#include "engine/lua_shading.h"
#include "engine/scene_render_context.h"
#include "engine/script_limits.h"
#include "util/lua_stack_guard.h"
#include "util/lua_state.h"
#include "util/trace.h"

namespace Engine {

void CLightMaterialBase::serialSwitches(Util::IMStream& stream) {
  stream.serialTag(Util::makeTag("lmtl"));
  stream.serial(attenuationOn);
  stream.serial(colorOn);
}

void CLightMaterial::serial(Util::IMStream& stream) {
  serialSwitches(stream);
  stream.serialFixedPtr(node);
}

SL::CNode* CLightMaterialLua::getShadeNode(CSceneRenderContext& context) {
  if (!bound) {
    luaState = context.getLuaState();
    bound = true;
  }
  if (evaluated) return node.get();
  // A state that died before any good evaluation left nothing behind: the context's
  // current state takes its place.
  if (luaState.isNull()) luaState = context.getLuaState();
  Util::CLuaState* state = luaState.get();
  Util::CLuaSandbox* box = context.getSceneScripts();
  if (!state || !box || box->getState() != state)
    throw std::runtime_error("No Lua state to evaluate the light material in");
  // The expression comes with the scene: bounded, and named when it outruns the bounds.
  Util::CLuaLimitScope limits(*state, MaterialScriptInstructionBudget, SceneScriptMemoryCap,
                              MaterialScriptTimeLimit);
  try {
    evaluate(*box);
  } catch (const std::exception&) {
    if (!limits.isOverrun()) throw;
    // Running it again would cost every frame the whole budget: it stays without a node.
    node = nullptr;
    evaluated = true;
    throw std::runtime_error(Util::formatString("Lua light material '%s' of file '%s' stopped: %s",
                                                expression.c_str(), fileName.c_str(),
                                                limits.describeOverrun().c_str()));
  }
  evaluated = true;
  return node.get();
}

void CLightMaterialLua::evaluate(Util::CLuaSandbox& box) {
  Util::CLuaState& state = *box.getState();
  registerLuaShadingApi(state);
  Util::CLuaStackRestore restore(state, 0);
  loadLuaMaterialFile(fileName, box);
  box.loadChunk("return " + expression, fileName.c_str());
  // A run-time error leaves its message as the result, refused below as a non-table.
  state.pcall(0, 1, 0);
  if (!state.isTable(-1))
    throw std::runtime_error(Util::formatString("Table expected as a result, %s found instead",
                                                state.getTypeName(state.getType(-1))));
  attenuationOn = state.getBoolField(
      "attenuation_on", true, "Boolean expected for 'attenuation_on' field of light material");
  colorOn = state.getBoolField("color_on", true,
                               "Boolean expected for 'color_on' field of light material");
  readNamingRefusedTrees("Lua light material", expression, fileName,
                         [&] { node = getNodeField(state, "shader"); });
}

bool CLightMaterialLua::equals(const CLightMaterialBase& other) const {
  if (!CLightMaterialBase::equals(other) || other.getClassId() != ClassId) return false;
  const auto& lua = static_cast<const CLightMaterialLua&>(other);
  return fileName == lua.fileName && expression == lua.expression;
}

void CLightMaterialLua::serial(Util::IMStream& stream) {
  serialSwitches(stream);
  stream.serial(fileName);
  stream.serial(expression);
}

void registerLightMaterialClasses() {
  Util::registerClassOf<CLightMaterial>("CLightMaterial", [] {
    return static_cast<Util::IClassable*>(new CLightMaterial(nullptr, true, true));
  });
  Util::registerClassOf<CLightMaterialLua>("CLightMaterialLua", [] {
    return static_cast<Util::IClassable*>(new CLightMaterialLua("", ""));
  });
}

}  // namespace Engine
