/*
 * Turns the table a Lua expression returns into a CMaterialDesc and caches it. getMaterialDesc
 * drops a cached result whose date or Lua state is out of date, turns away an expression already
 * recorded as failing, then goes through evaluateWithinLimits and evaluate to readTable. Materials
 * share two things: a process-wide date, and a table of failed expressions in the Lua registry;
 * reloadAll advances the one and drops the other. A std::exception on the way puts the null shade
 * tree in desc.diffuse, and the material still counts as evaluated.
 */
#include "engine/lua_material.h"

#include <exception>
#include <stdexcept>

#include "driver3d/texture_file.h"
#include "engine/lua_material_file.h"
#include "engine/scene_render_context.h"
#include "engine/scene_scripts.h"
#include "engine/script_limits.h"
#include "sl/error_shade_tree.h"
#include "util/base/trace.h"
#include "util/lua/object.h"
#include "util/lua/stack_guard.h"
#include "util/lua/state.h"

namespace Engine {

namespace {

// Starts at the largest uint64_t while a new material's date is 0. The first reload wraps it to 0,
// which a never evaluated material also holds; that does no harm, since its evaluated flag is
// still false.
uint64_t& globalDate() {
  static uint64_t date = ~uint64_t(0);
  return date;
}

int32_t intField(Util::CLuaState& state, const char* key, double defaultValue,
                 const char* errText) {
  return int32_t(state.getNumberField(key, defaultValue, errText));
}

// Expects the material table on top of the stack. Most keys are built from the prefix, as
// "reflection" gives "reflection_on"; lastKey is passed whole because the two blocks name it
// differently, reflection_bump_factor and refraction_ior, yet both end in block.distortion.
void readEnvBlock(Util::CLuaState& state, CMaterialDesc::CEnvBlock& block, const char* prefix,
                  const char* lastKey, double lastDefault) {
  const std::string p(prefix);
  const std::string onText = "Boolean expected for '" + p + "_on' field of material";
  const std::string opacityText = "Number expected for '" + p + "_opacity' field of material";
  const std::string lastText =
      std::string("Number expected for '") + lastKey + "' field of material";
  block.on = state.getBoolField((p + "_on").c_str(), false, onText.c_str());
  block.opacity = float(state.getNumberField((p + "_opacity").c_str(), 1, opacityText.c_str()));
  block.glossmode = intField(state, (p + "_glossmode").c_str(), 1,
                             "Enum expected for 'gloss_mode' field of material");
  block.glossmap = getNodeField(state, (p + "_glossmap").c_str());
  block.color = getNodeField(state, (p + "_color").c_str());
  block.distortion = float(state.getNumberField(lastKey, lastDefault, lastText.c_str()));
}

// The expressions that failed since the material files were last loaded, a table in the
// state's registry, out of scripts' reach: every material of a failing expression fails with it,
// said once, without running it again (a scene names one expression for many of its parts, and
// one that runs to its bounds would cost them all again).
const char* const FailedExpressions = "failed_material_expressions";

// The newline keeps the two parts apart: without it, file "ab" with expression "c" and file "a"
// with expression "bc" would share the key "abc".
std::string expressionKey(const std::string& fileName, const std::string& expression) {
  return fileName + '\n' + expression;
}

// When the stack cannot grow, or no failure has been recorded yet, the answer is false, which
// costs at most another run of the expression. The stack is left as it was found.
bool failedBefore(Util::CLuaState& state, const std::string& key) {
  lua_State* L = state.getState();
  if (!lua_checkstack(L, 2)) return false;
  lua_getfield(L, LUA_REGISTRYINDEX, FailedExpressions);
  bool failed = false;
  if (lua_istable(L, -1)) {
    lua_pushlstring(L, key.data(), key.size());
    lua_rawget(L, -2);
    failed = lua_toboolean(L, -1);
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return failed;
}

void recordFailure(Util::CLuaState& state, const std::string& key) {
  lua_State* L = state.getState();
  if (!lua_checkstack(L, 3)) return;
  lua_getfield(L, LUA_REGISTRYINDEX, FailedExpressions);
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    lua_newtable(L);
    // lua_setfield takes this copy off the stack, so the table itself stays on top for the
    // lua_rawset below.
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, FailedExpressions);
  }
  lua_pushlstring(L, key.data(), key.size());
  lua_pushboolean(L, 1);
  lua_rawset(L, -3);
  lua_pop(L, 1);
}

}  // namespace

uint64_t CLuaMaterial::getGlobalDate() { return globalDate(); }

// Touches no material directly: each one notices the new date at its next getMaterialDesc and
// resets itself. The tables of this state must be cleared too, or the new evaluations would skip
// the files already run and meet the old failures again.
void CLuaMaterial::reloadAll(Util::CLuaState& state) {
  state.getGlobals().setNil("loaded_material_files");
  if (lua_State* L = state.getState()) {
    lua_pushnil(L);
    lua_setfield(L, LUA_REGISTRYINDEX, FailedExpressions);
  }
  ++globalDate();
  // Every material evaluates again: the scene loads anew.
  if (Util::CLuaSandbox* box = Util::CLuaSandbox::of(state)) beginSceneScriptLoad(*box);
}

CMaterialBase* CLuaMaterial::clone() const {
  auto* copy = new CLuaMaterial(fileName, expression);
  copyBaseFields(*copy);
  return copy;
}

// The class id is compared first because the static_cast depends on it. Evaluation state plays no
// part: an evaluated material equals an unevaluated one with the same script and base part.
bool CLuaMaterial::equals(const CMaterialBase& other) const {
  if (other.getClassId() != ClassId || !equalsBase(other)) return false;
  const auto& lua = static_cast<const CLuaMaterial&>(other);
  return fileName == lua.fileName && expression == lua.expression;
}

void CLuaMaterial::serial(Util::IMStream& stream) {
  stream.serialTag(Util::makeTag("luma"));
  CMaterialBase::serial(stream);
  stream.serial(fileName);
  stream.serial(expression);
}

void CLuaMaterial::reset() {
  evaluated = false;
  bound = false;
  luaState = nullptr;
  clearPassCaches();
}

const CMaterialDesc& CLuaMaterial::getMaterialDesc(CSceneRenderContext& context) {
  if (date != globalDate() || context.getLuaState() != luaState.get()) reset();
  if (evaluated) return desc;
  // Stamped before the script runs, so a reload that comes during the evaluation leaves this
  // material out of date and it evaluates again.
  date = globalDate();
  if (!bound) {
    luaState = context.getLuaState();
    bound = true;
  }
  try {
    Util::CLuaSandbox* box = context.getSceneScripts();
    // Without a state the script cannot run: shown like any other broken script.
    if (!box || box->getState() != luaState.get())
      throw std::runtime_error("No Lua state to evaluate material '" + expression + "'");
    const std::string key = expressionKey(fileName, expression);
    if (failedBefore(*box->getState(), key))
      throw EMaterialFileFailedBefore("the expression failed before");
    try {
      evaluateWithinLimits(*box);
    } catch (const EMaterialFileFailedBefore&) {
      // This type derives from std::runtime_error, so it has to be caught ahead of the general
      // handler; otherwise a file's old failure would be recorded as a new one of the expression.
      throw;
    } catch (const std::exception&) {
      recordFailure(*box->getState(), key);
      throw;
    }
  } catch (const EMaterialFileFailedBefore&) {
    // Its error was said when the file, or the expression, failed.
    desc.diffuse = SL::buildNullShadeTree();
  } catch (const std::exception& e) {
    // Given up, the program is ending: its stop is no failure of the material's.
    if (!areSceneScriptsGivenUp(luaState.get())) Util::debugLog("%s", e.what());
    desc.diffuse = SL::buildNullShadeTree();
  }
  // Set after a failure as well, so a broken material costs one attempt per reload or change of
  // state, not one per call.
  evaluated = true;
  return desc;
}

// The expression comes with the scene: a script that outruns its bounds fails this material
// only, and the message says which one it was.
void CLuaMaterial::evaluateWithinLimits(Util::CLuaSandbox& box) {
  // The owner is declared before the limits that receive its raw pointer, so it is destroyed after
  // them. The limits stand outside the try block so that the handler can still ask them about an
  // overrun.
  Util::CSmartPtr<CSceneScriptOwner> owner = new CSceneScriptOwner(describe());
  CSceneScriptLimits limits(*box.getState(), SceneLoadRun, MaterialScriptInstructionBudget,
                            scriptTimeNet(MaterialScriptInstructionBudget), owner.get());
  try {
    evaluate(box);
  } catch (const EMaterialFileFailedBefore&) {
    throw;
  } catch (const std::exception& e) {
    // An overrun takes precedence over the exception's own text. Otherwise failureVerb picks the
    // word: an EShadeTreeRefused for the field "normal" reads "Lua material 'wood()' of file
    // 'a.lua' refused: its 'normal' field holds ...".
    const bool stopped = limits.isOverrun();
    throw std::runtime_error(describe() + " " + (stopped ? "stopped" : failureVerb(e)) + ": " +
                             (stopped ? limits.describeOverrun() : std::string(e.what())));
  }
}

std::string CLuaMaterial::describe() const {
  return "Lua material '" + expression + "' of file '" + fileName + "'";
}

void CLuaMaterial::evaluate(Util::CLuaSandbox& box) {
  Util::CLuaState& state = *box.getState();
  // The file goes first, since the expression usually calls what the file defines.
  loadLuaMaterialFile(fileName, box);
  Util::CLuaStackRestore restore(state, 0);
  box.loadChunk("return " + expression, fileName.c_str());
  // An error object is never read as the material, whatever its type.
  if (state.pcall(0, 1, 0) != 0) throw std::runtime_error(state.popErrorMessage());
  // A function that returns nothing arrives here as nil, because pcall asks for one result, and is
  // reported by its type name.
  if (!state.isTable(-1))
    throw std::runtime_error(Util::formatString(
        "Table expected as a result of material lua function '%s', %s found instead",
        expression.c_str(), state.getTypeName(state.getType(-1))));
  readTable(state);
}

// The table has to stay on top of the stack throughout, as the getters look there. A throw midway
// leaves the fields read so far in desc.
void CLuaMaterial::readTable(Util::CLuaState& state) {
  desc.lighted =
      state.getBoolField("lighted", true, "Boolean expected for 'lighted' field of material");
  desc.specular_on = state.getBoolField("specular_on", false);
  desc.specularity = float(state.getNumberField(
      "specularity", 1, "Number expected for 'specularity' field of material"));
  desc.ambient = getNodeField(state, "ambient");
  desc.emissive = getNodeField(state, "emissive");
  desc.diffuse = getNodeField(state, "diffuse");
  desc.lightmap_alpha_test = getNodeField(state, "lightmap_alpha_test");
  desc.normal = getNodeField(state, "normal");
  desc.dudv = getNodeField(state, "dudv");
  desc.gloss = getNodeField(state, "gloss");
  desc.specularity_map = getNodeField(state, "specularity_map");
  readEnvBlock(state, desc.reflection, "reflection", "reflection_bump_factor", 0);
  readEnvBlock(state, desc.refraction, "refraction", "refraction_ior", 1);
  desc.chromatic_abberation = float(state.getNumberField("chromatic_abberation", 0));
  desc.custom_envmap = getNodeField(state, "custom_envmap");
  desc.custom_envmap_gloss_mode =
      intField(state, "custom_envmap_gloss_mode", 1, "custom_envmap_gloss_mode' field of material");
  desc.transparent = state.getBoolField("transparent", false,
                                        "Boolean expected for 'transparent' field of material");
  desc.src_blend =
      intField(state, "src_blend", 1, "Enum expected for 'src_blend' field of material");
  desc.dest_blend =
      intField(state, "dest_blend", 1, "Enum expected for 'dest_blend' field of material");
  desc.double_sided = state.getBoolField("double_sided", false,
                                         "Boolean expected for 'double_sided' field of material");
  desc.alpha_test = state.getBoolField("alpha_test", false,
                                       "Boolean expected for 'alpha_test' field of material");
  // The number is cut to an integer and then to its low eight bits: 127.9 is stored as 127, and
  // 256 as 0.
  desc.alpha_test_threshold =
      uint8_t(intField(state, "alpha_test_threshold", 128,
                       "Number expected for 'alpha_test_threshold' field of material"));
  desc.force_z_write = state.getBoolField("force_z_write", false,
                                          "Boolean expected for 'force_z_write' field of material");
  const std::string aniso =
      state.getStringField("aniso_tex", "", "Filename expected for 'aniso_tex'");
  if (!aniso.empty()) {
    auto* texture =
        new Driver3D::CTexture2DFile(aniso.c_str(), Driver3D::CTexture2DFile::ConvertRGBA);
    desc.aniso_tex = texture;
    texture->setWrapU(Driver3D::CTexture::AddressClamp);
    texture->setWrapV(Driver3D::CTexture::AddressClamp);
  }
  desc.precomputed_ambient_factor = getNodeField(state, "precomputed_ambient_factor");
  desc.indirect_lighting_factor = getNodeField(state, "indirect_lighting_factor");
  desc.direct_lighting_factor = getNodeField(state, "direct_lighting_factor");
}

}  // namespace Engine
