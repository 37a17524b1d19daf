/*
 * Supplies the shade tree that a light multiplies into its lighting, either held directly or made
 * by running a Lua expression. Lit programs ask through getProgramNode, which calls the class's
 * getShadeNode and holds back a tree that is too large. The Lua class runs its script at the first
 * request and keeps the outcome, good or bad, for later ones. Its result table also sets the
 * colour and attenuation switches, so those are final only after that first request.
 */
#include "engine/light_material.h"

#include "engine/scene_scripts.h"

#include <stdexcept>

#include "engine/lua_material_file.h"
#include "engine/lua_shading.h"
#include "engine/scene_render_context.h"
#include "engine/script_limits.h"
#include "sl/shade_tree_limits.h"
#include "util/base/trace.h"
#include "util/lua/stack_guard.h"
#include "util/lua/state.h"

namespace Engine {

// Attenuation goes first, the reverse of the constructor's parameter order; both are bools, so
// swapping the lines would exchange them without an error.
void CLightMaterialBase::serialSwitches(Util::IMStream& stream) {
  stream.serialTag(Util::makeTag("lmtl"));
  stream.serial(attenuationOn);
  stream.serial(colorOn);
}

std::string CLightMaterialBase::describe() const {
  std::string className;
  getClassName(className);
  return "light material of class '" + className + "'";
}

SL::CNode* CLightMaterialBase::getProgramNode(CSceneRenderContext& context,
                                              const std::string& lightName) {
  SL::CNode* node = getShadeNode(context);
  // A tree is measured only when the pointer changes, so the refusal is logged once per tree. The
  // counted reference keeps the measured node alive; otherwise a new tree at the same address
  // could inherit its verdict.
  if (node != checkedNode.get()) {
    checkedNode = node;
    const std::string overrun =
        node ? SL::findShadeTreeOverrun(*node, SL::ProgramShadeTreeLimits) : std::string();
    checkedNodeRefused = !overrun.empty();
    if (checkedNodeRefused)
      Util::debugLog("%s of light '%s' refused: its shader is %s; the light goes on without it",
                     describe().c_str(), lightName.c_str(), overrun.c_str());
  }
  return checkedNodeRefused ? nullptr : node;
}

std::string CLightMaterialLua::describe() const {
  return "Lua light material '" + expression + "' of file '" + fileName + "'";
}

void CLightMaterial::serial(Util::IMStream& stream) {
  serialSwitches(stream);
  stream.serialFixedPtr(node);
}

SL::CNode* CLightMaterialLua::getShadeNode(CSceneRenderContext& context) {
  // The first call picks the state, and later calls stay with it even if the context has moved to
  // another.
  if (!bound) {
    luaState = context.getLuaState();
    bound = true;
  }
  // A state that died before any good evaluation left nothing behind: the context's
  // current state takes its place, and the expression runs there.
  if (luaState.isNull() && failed) evaluated = false;
  // After a good evaluation the node is returned even when its state has died.
  if (evaluated) return node.get();
  if (luaState.isNull()) luaState = context.getLuaState();
  Util::CLuaState* state = luaState.get();
  // The sandbox must run on the very state this light material is bound to. The throw below leaves
  // evaluated false, so the next call tries again.
  Util::CLuaSandbox* box = context.getSceneScripts();
  if (!state || !box || box->getState() != state)
    throw std::runtime_error("No Lua state to evaluate the light material in");
  // The expression comes with the scene: a failure fails this light material alone, said once
  // by name, and the light goes on without it rather than paying for it again every frame.
  failed = false;
  try {
    evaluateWithinLimits(*box);
  } catch (const std::exception& e) {
    node = nullptr;
    failed = true;
    if (!areSceneScriptsGivenUp(state)) Util::debugLog("%s", e.what());
  }
  // Set after a failure too: the null node is then the kept answer until the state dies.
  evaluated = true;
  return node.get();
}

void CLightMaterialLua::evaluateWithinLimits(Util::CLuaSandbox& box) {
  Util::CSmartPtr<CSceneScriptOwner> owner = new CSceneScriptOwner(describe());
  CSceneScriptLimits limits(*box.getState(), SceneLoadRun, MaterialScriptInstructionBudget,
                            scriptTimeNet(MaterialScriptInstructionBudget), owner.get());
  const auto failure = [&](const char* what, const std::string& message) {
    return std::runtime_error(describe() + " " + what + ": " + message);
  };
  try {
    evaluate(box);
  } catch (const std::exception& e) {
    // An overrun also arrives here as an exception, so the limits are asked first; they are
    // declared outside the try block to be still in force here.
    if (limits.isOverrun()) throw failure("stopped", limits.describeOverrun());
    throw failure(failureVerb(e), e.what());
  }
}

void CLightMaterialLua::evaluate(Util::CLuaSandbox& box) {
  Util::CLuaState& state = *box.getState();
  registerLuaShadingApi(state);
  // Nothing below pops the result table; the guard puts the stack back on return and on throw.
  Util::CLuaStackRestore restore(state, 0);
  loadLuaMaterialFile(fileName, box);
  // The file runs first, so the expression can use what it defines: "lamp(2)" is run as "return
  // lamp(2)".
  box.loadChunk("return " + expression, fileName.c_str());
  // The script's own message, not the type of its error object.
  if (state.pcall(0, 1, 0) != 0) throw std::runtime_error(state.popErrorMessage());
  if (!state.isTable(-1))
    throw std::runtime_error(Util::formatString("Table expected as a result, %s found instead",
                                                state.getTypeName(state.getType(-1))));
  attenuationOn = state.getBoolField(
      "attenuation_on", true, "Boolean expected for 'attenuation_on' field of light material");
  colorOn = state.getBoolField("color_on", true,
                               "Boolean expected for 'color_on' field of light material");
  node = getNodeField(state, "shader");
}

bool CLightMaterialLua::equals(const CLightMaterialBase& other) const {
  // The class id is compared before the cast, which is valid only for this class. The base
  // compares the switches as they stand, evaluated or not.
  if (!CLightMaterialBase::equals(other) || other.getClassId() != ClassId) return false;
  const auto& lua = static_cast<const CLightMaterialLua&>(other);
  return fileName == lua.fileName && expression == lua.expression;
}

// The tree is not streamed; getShadeNode makes it again from the file and expression.
void CLightMaterialLua::serial(Util::IMStream& stream) {
  serialSwitches(stream);
  stream.serial(fileName);
  stream.serial(expression);
}

void registerLightMaterialClasses() {
  // The names must match those getClassName gives; the constructor arguments are placeholders that
  // serial overwrites.
  Util::registerClassOf<CLightMaterial>("CLightMaterial", [] {
    return static_cast<Util::IClassable*>(new CLightMaterial(nullptr, true, true));
  });
  Util::registerClassOf<CLightMaterialLua>("CLightMaterialLua", [] {
    return static_cast<Util::IClassable*>(new CLightMaterialLua("", ""));
  });
}

}  // namespace Engine
