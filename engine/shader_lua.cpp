/*
 * Draws with a pair of HLSL programs whose inputs a Lua table supplies before each draw. A set-up
 * compiles if needed, clears the bound flags, publishes the shader in one shared slot and runs the
 * script under the draw-time limits. The script's bindings come back through the static setters,
 * which find the shader in that slot and mark each constant or sampler as bound. Constants go to
 * the driver at once, while textures wait in the two state blocks until the end of the set-up.
 * Only when no flag is left unset are the vertex shader and the block for the current fog state
 * installed.
 */
#include "engine/shader_lua.h"

#include <stdexcept>

#include "driver3d/driver.h"
#include "engine/script_limits.h"
#include "engine/shader_param_lua.h"
#include "sl/shading_context.h"
#include "util/base/string_util.h"
#include "util/base/trace.h"
#include "util/lua/state.h"

namespace Engine {

namespace {

// Exists only while a Lua shader's "setup" runs.
struct CCurrentSetup {
  CShaderLua* shader = nullptr;
  Driver3D::IDriver* driver = nullptr;
  SL::CShadingContext* context = nullptr;
};

// One slot serves the whole program, so set-ups must not overlap: the end of a scope empties the
// slot and does not bring back an earlier shader.
CCurrentSetup& currentSetup() {
  static CCurrentSetup setup;
  return setup;
}

// Makes a shader the current set-up for its lifetime, whatever way the scope ends.
class CSetupScope {
 public:
  CSetupScope(CShaderLua& shader, Driver3D::IDriver& driver, SL::CShadingContext& context) {
    currentSetup() = {&shader, &driver, &context};
  }
  ~CSetupScope() { currentSetup() = {}; }
  CSetupScope(const CSetupScope&) = delete;
  CSetupScope& operator=(const CSetupScope&) = delete;
};

}  // namespace

// A copy of the compiled program: the compiler's cache entries may move with the next
// compilation.
Driver3D::CCompiledShader CShaderLua::compileFile(Driver3D::IDriver& driver,
                                                  const std::string& file, const std::string& model,
                                                  const Driver3D::TShaderMacros& macros,
                                                  const char* stage) const {
  std::string errors;
  const Driver3D::CCompiledShader* compiled =
      driver.compileShader(file.c_str(), true, macros, model, 0, errors);
  // A null result is the failure signal; the compiler's text in errors goes into the exception
  // with the shader's name and the stage.
  if (!compiled)
    throw std::runtime_error(
        Util::formatString("Lua scripted shader  %s : %s shader parse error : \n %s", name.c_str(),
                           stage, errors.c_str()));
  return *compiled;
}

CShaderLua::CShaderLua() = default;
CShaderLua::~CShaderLua() {
  // A shader destroyed while it is the current one must leave the slot, or the static setters
  // would reach a dead object.
  if (currentSetup().shader == this) currentSetup() = {};
}

void CShaderLua::setDescription(const std::string& shaderName, const std::string& vertexFileName,
                                const std::string& vertexModelName,
                                const std::string& pixelFileName, const std::string& pixelModelName,
                                const Util::CLuaObject& luaTable) {
  name = shaderName;
  vertexFile = vertexFileName;
  vertexModel = vertexModelName;
  pixelFile = pixelFileName;
  pixelModel = pixelModelName;
  table = luaTable;
}

void CShaderLua::compilePrograms(Driver3D::IDriver& driver) {
  // Both programs see the driver type and both model names as macros, each defined as 1, so either
  // file can adapt to its partner. The default pixel model ps_1_4, for instance, defines PS_1_4.
  const Driver3D::TShaderMacros macros = {
      {Util::toUpper(Driver3D::driverTypeToString(driver.getCaps().driverType)), "1"},
      {Util::toUpper(vertexModel), "1"},
      {Util::toUpper(pixelModel), "1"}};
  // Both programs are compiled before any member changes. If either throws, the vertex source
  // stays empty and the next compile tries again.
  const Driver3D::CCompiledShader vertexProgram =
      compileFile(driver, vertexFile, vertexModel, macros, "vertex");
  const Driver3D::CCompiledShader pixelProgram =
      compileFile(driver, pixelFile, pixelModel, macros, "pixel");

  vertexShader.setSource(vertexProgram.code);
  Util::CSmartPtr<Driver3D::CPixelShader> pixelShader =
      new Driver3D::CPixelShader(pixelProgram.code.c_str(), false);
  vertexConstants.clear();
  for (const auto& [constantName, info] : vertexProgram.constants)
    vertexConstants[constantName] = {int(info.firstRegister), int(info.registerCount), false};
  pixelConstants.clear();
  for (const auto& [constantName, info] : pixelProgram.constants)
    pixelConstants[constantName] = {int(info.firstRegister), int(info.registerCount), false};
  // Both blocks share one pixel shader object, which compile relies on to create its driver side
  // once.
  fogStateBlock.setPixelShader(pixelShader);
  noFogStateBlock.setPixelShader(pixelShader);
  samplers.clear();
  // The position in the list is the sampler stage, and an empty name marks a stage to skip. A name
  // may occur more than once: "a", "", "a" gives sampler "a" the stages 0 and 2.
  for (std::size_t stage = 0; stage < pixelProgram.samplers.size(); ++stage)
    if (!pixelProgram.samplers[stage].empty())
      samplers[pixelProgram.samplers[stage]].stages.push_back(int(stage));
}

void CShaderLua::compile(Driver3D::IDriver& driver) {
  // A non-empty vertex source is the sign that the files were already compiled.
  if (vertexShader.getDesc().source.empty()) compilePrograms(driver);
  driver.createVertexShaderDrvInfo(vertexShader);
  if (fogStateBlock.pixelShader) driver.createPixelShaderDrvInfo(*fogStateBlock.pixelShader);
  if (noFogStateBlock.pixelShader && noFogStateBlock.pixelShader != fogStateBlock.pixelShader)
    driver.createPixelShaderDrvInfo(*noFogStateBlock.pixelShader);
}

// Without this, a binding left from the previous draw would hide one that the script forgot in
// this draw.
void CShaderLua::clearSetFlags() {
  for (auto& entry : vertexConstants) entry.second.set = false;
  for (auto& entry : pixelConstants) entry.second.set = false;
  for (auto& entry : samplers) entry.second.set = false;
}

// Stops at the first unbound name, looking through vertex constants, then pixel constants, then
// samplers, so one exception reports one name even when several are missing.
void CShaderLua::checkEverythingSet() const {
  for (const TConstants* constants : {&vertexConstants, &pixelConstants})
    for (const auto& [constantName, entry] : *constants)
      if (!entry.set)
        throw std::runtime_error(Util::formatString(
            "While setupping a lua shader, constant '%s' wasn't setupped", constantName.c_str()));
  for (const auto& [samplerName, entry] : samplers)
    if (!entry.set)
      throw std::runtime_error(Util::formatString(
          "While setupping a lua shader, sampler '%s' wasn't setupped", samplerName.c_str()));
}

void CShaderLua::setup(Driver3D::IDriver& driver, SL::CShadingContext& context) {
  // Must come before the flags are cleared and the script runs: on the first draw it fills the
  // maps that the bindings are looked up in.
  compile(driver);
  clearSetFlags();
  Util::CLuaState* state = table.getLuaState();
  // The state pointer fetched above is dereferenced only after this check.
  if (!table.isValid())
    throw std::runtime_error("Lua scripted shader " + name + " : its Lua state is gone");
  {
    CSetupScope scope(*this, driver, context);
    const auto contextArgument = [&context](Util::CLuaState& on) {
      pushShadingContext(&context, on);
    };
    // Only a stop by the draw-time limits is reworded here, to name the shader; other Lua errors
    // pass through unchanged. In both cases the scope empties the slot.
    try {
      callWithinDrawLimits(*state, [&] { table.callMethodWith("setup", 0, contextArgument); });
    } catch (const EDrawScriptStopped& e) {
      throw Util::ELuaException("Lua scripted shader " + name +
                                " : its setup stopped: " + e.what());
    }
    // Runs before the programs are installed, so a shader with a missing input throws instead of
    // being put in place with stale values.
    checkEverythingSet();
  }
  // The textures bound by the script reach the driver only with this state block; the constants
  // were already sent during the script.
  driver.setVertexShader(&vertexShader);
  driver.setupStateBlock(driver.isFogEnabled() ? fogStateBlock : noFogStateBlock);
}

// Gives an empty string when the Lua state is gone, so error messages can append it
// unconditionally.
std::string CShaderLua::getLuaCallStack() const {
  Util::CLuaState* state = table.getLuaState();
  return state ? state->getCallStack() : std::string();
}

// On an unknown name, the error lists the call stack and the known samplers to help the script's
// writer find a misspelling.
bool CShaderLua::bindSampler(const std::string& samplerName, Driver3D::CTexture* texture,
                             std::string& error) {
  const auto found = samplers.find(samplerName);
  if (found == samplers.end()) {
    error = Util::formatString("Trying to set unknown sampler '%s' in shader '%s'\n",
                               samplerName.c_str(), name.c_str()) +
            getLuaCallStack() + "\n Available samplers are : \n";
    for (const auto& entry : samplers) error += entry.first + "\n";
    return false;
  }
  // The fog choice is made after the script has run, so both blocks must hold the texture on each
  // stage that uses the name.
  for (int stage : found->second.stages) {
    fogStateBlock.setTexture(uint32_t(stage), texture);
    noFogStateBlock.setTexture(uint32_t(stage), texture);
  }
  found->second.set = true;
  return true;
}

bool CShaderLua::bindConstant(Driver3D::IDriver& driver, TStage stage,
                              const std::string& constantName, const Util::CVector4* rows,
                              int rowCount, std::string& error) {
  TConstants& constants = stage == VertexStage ? vertexConstants : pixelConstants;
  const auto found = constants.find(constantName);
  if (found == constants.end()) {
    error = Util::formatString("Couldn't find constant names '%s' in shader '%s'",
                               constantName.c_str(), name.c_str());
    return false;
  }
  CConstantEntry& entry = found->second;
  // The row count must match exactly, neither fewer nor more. This keeps the writes below inside
  // the constant's own registers and leaves none of them unset: a 4-row constant starting at
  // register 3 fills registers 3 to 6.
  if (entry.rowCount != rowCount) {
    error = Util::formatString(
                "Size mismatch for shader param '%s' in shader '%s', expected number of rows is "
                "%d, given number was %d\n",
                constantName.c_str(), name.c_str(), entry.rowCount, rowCount) +
            getLuaCallStack();
    return false;
  }
  for (int i = 0; i < rowCount; ++i) {
    const Util::CVector4& row = rows[i];
    const uint32_t reg = uint32_t(entry.firstRegister + i);
    if (stage == VertexStage) {
      const float values[4] = {row.x, row.y, row.z, row.w};
      driver.setVertexShaderConstant(reg, values);
    } else {
      driver.setPixelShaderConstant4f(reg, row.x, row.y, row.z, row.w);
    }
  }
  entry.set = true;
  return true;
}

// Static because the Lua side names no shader; the slot tells which one is meant. Outside a set-up
// it fails with a message instead of throwing.
bool CShaderLua::setSampler(const std::string& samplerName, Driver3D::CTexture* texture,
                            std::string& error) {
  CCurrentSetup& current = currentSetup();
  if (!current.shader) {
    error = "Trying to set a sampler outside of shader setup";
    return false;
  }
  return current.shader->bindSampler(samplerName, texture, error);
}

// Uses the driver stored in the slot by the running set-up, so the values go to the same driver
// that will draw.
bool CShaderLua::setConstant(TStage stage, const std::string& constantName,
                             const Util::CVector4* rows, int rowCount, std::string& error) {
  CCurrentSetup& current = currentSetup();
  if (!current.shader) {
    error = "Trying to set constant outside of shader setup";
    return false;
  }
  return current.shader->bindConstant(*current.driver, stage, constantName, rows, rowCount, error);
}

// The context belongs to the caller of setup; the pointer must not be kept after the set-up ends.
SL::CShadingContext* CShaderLua::getCurrentShadingContext() { return currentSetup().context; }

}  // namespace Engine
