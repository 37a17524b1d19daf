/*
 * Turns built shader passes into driver state for a draw. CNode::buildShader creates the shader
 * with an unfogged and a fogged pass, compile hands built passes to the driver, and setup picks
 * one pass from the variant switches and the driver's fog state. setupPass then uploads that
 * pass's constants, fills its textures and submits its state block. Parameter values travel from
 * the shading context through one stack array into consecutive constant registers.
 */
#include "sl/shader.h"

#include <algorithm>
#include <array>
#include <vector>
#include <stdexcept>

#include "driver3d/driver.h"
#include "sl/node.h"
#include "sl/shader_build_options.h"
#include "sl/shading_context.h"
#include "util/base/trace.h"
#include "util/math/vector.h"

namespace SL {

CShader::~CShader() = default;
bool CShader::hasSingleVariant() const { return false; }
bool CShader::hasAlternateVariants() const { return false; }
void CShader::enableSingleVariant() {}
void CShader::disableSingleVariant() {}
void CShader::enableAlternateVariants() {}
void CShader::disableAlternateVariants() {}

// The block is one static object, so a change made through the returned reference is seen by each
// shader that uses this default.
Driver3D::CStateBlock& CShader::getBaseStateBlock() {
  static Driver3D::CStateBlock defaults;
  return defaults;
}

// Members go in reverse: variants 4 to 0, each releasing its samplers, bindings, vertex shader
// and state block in that order.
CShaderShadeTree::~CShaderShadeTree() = default;

// The single variant takes precedence and ignores fog; the alternate pair comes next. With only
// alternateVariantsOn set and fog enabled, the result is AlternateFogged.
int CShaderShadeTree::chooseVariant(bool fogEnabled) const {
  if (singleVariantOn) return Single;
  if (alternateVariantsOn) return fogEnabled ? AlternateFogged : AlternateUnfogged;
  return fogEnabled ? Fogged : Unfogged;
}

void CShaderShadeTree::setup(Driver3D::IDriver& driver, CShadingContext& context) {
  const int chosen = chooseVariant(driver.isFogEnabled());
  // chooseVariant looks at switches and fog, not at whether the pass exists, so an unbuilt choice
  // has to stop here, before setupPass sends anything.
  if (!variants[chosen].isBuilt())
    throw std::logic_error(
        Util::formatString("shade-tree shader: variant %d is set up but was never built", chosen));
  setupPass(variants[chosen], driver, context);
}

namespace {

// The registers a binding fills this draw, written into scratch; never more than it holds.
int bindingValues(const CParamBinding& binding, const CShadingContext& context,
                  std::array<Util::CVector4, CShaderShadeTree::ScratchSize>& scratch) {
  const CShaderParam& param = *binding.param;
  const int rows = param.getNumRows();
  const int declared = rows * param.getArraySize();
  // Counts only the elements in use: 3 rows with a used size of 20 give 60 registers, even if the
  // parameter declares more.
  int n = rows * param.getUsedSize(context);
  if (n < 0) n = 0;
  // getValue may write as far as the declared size.
  const int room = std::max(n, declared);
  if (room > CShaderShadeTree::ScratchSize) {
    Util::debugLog("shader parameter of %d registers skipped: at most %d fit", room,
                   CShaderShadeTree::ScratchSize);
    // Zero makes the upload loops in setupPass skip this binding.
    return 0;
  }
  param.getValue(context, scratch.data());
  return n;
}

void setVertexConstant(Driver3D::IDriver& driver, int reg, const Util::CVector4& v) {
  const float values[4] = {v.x, v.y, v.z, v.w};
  driver.setVertexShaderConstant(uint32_t(reg), values);
}

}  // namespace

void CShaderShadeTree::setupPass(CShaderPass& pass, Driver3D::IDriver& driver,
                                 CShadingContext& context) {
  driver.setVertexShader(&pass.vertexShader);
  // On the stack: a pass is set up for every draw.
  std::array<Util::CVector4, ScratchSize> scratch;
  for (const CParamBinding& binding : pass.psBindings) {
    const int n = bindingValues(binding, context, scratch);
    for (int j = 0; j < n; ++j) {
      const Util::CVector4& v = scratch[std::size_t(j)];
      driver.setPixelShaderConstant4f(uint32_t(binding.reg + j), v.x, v.y, v.z, v.w);
    }
  }
  for (const CParamBinding& binding : pass.vsBindings) {
    const int n = bindingValues(binding, context, scratch);
    for (int j = 0; j < n; ++j) setVertexConstant(driver, binding.reg + j, scratch[std::size_t(j)]);
  }
  // The rows are read directly from the context, not through getMVP, so they must be current by
  // now.
  for (int j = 0; j < 4; ++j) setVertexConstant(driver, pass.mvpRegister + j, context.MVPRows[j]);
  // A register of -1 means the pass takes no fog gradient.
  if (pass.fogGradientRegister != -1)
    setVertexConstant(driver, pass.fogGradientRegister, context.FogVector);
  // The textures must be in the state block before it is submitted below. An empty sampler stores
  // null, which replaces a texture left from an earlier draw.
  for (std::size_t i = 0; i < pass.samplers.size(); ++i)
    pass.stateBlock.setTexture(uint32_t(i),
                               pass.samplers[i] ? pass.samplers[i]->getTexture(context) : nullptr);
  driver.setupStateBlock(pass.stateBlock);
}

void CShaderShadeTree::compile(Driver3D::IDriver& driver) {
  for (CShaderPass& pass : variants) {
    if (!pass.isBuilt()) continue;
    driver.createVertexShaderDrvInfo(pass.vertexShader);
    if (pass.stateBlock.pixelShader) driver.createPixelShaderDrvInfo(*pass.stateBlock.pixelShader);
    for (const auto& sampler : pass.samplers)
      if (sampler) sampler->prepare(driver);
  }
}

bool CShaderShadeTree::hasSingleVariant() const { return variants[Single].isBuilt(); }
bool CShaderShadeTree::hasAlternateVariants() const { return variants[AlternateFogged].isBuilt(); }

// The flag has the opposite sense to the one in chooseVariant, and singleVariantOn is not
// consulted; getBaseStateBlock returns the single variant's block.
Driver3D::CStateBlock& CShaderShadeTree::getStateBlock(bool unfogged) {
  if (alternateVariantsOn)
    return variants[unfogged ? AlternateUnfogged : AlternateFogged].stateBlock;
  return variants[unfogged ? Unfogged : Fogged].stateBlock;
}

Driver3D::CStateBlock& CShaderShadeTree::getBaseStateBlock() { return variants[Single].stateBlock; }

bool CNode::buildShader(Util::CSmartPtr<CShader>& shader, Driver3D::IDriver& driver,
                        const CShaderBuildOptions& options) {
  // The smart pointer takes the object before any program is built; the raw pointer just gives
  // access to the variants. Both builds run even if the first fails, so after false the caller
  // still holds a shader, possibly with one usable pass.
  auto* built = new CShaderShadeTree;
  shader = built;
  const bool unfogged =
      buildProgram(built->variants[CShaderShadeTree::Unfogged], driver, false, options);
  const bool fogged =
      buildProgram(built->variants[CShaderShadeTree::Fogged], driver, true, options);
  return unfogged && fogged;
}

}  // namespace SL
