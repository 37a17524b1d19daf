#include "engine/single_material_instance.h"

#include "driver3d/driver.h"
#include "engine/scene_render_context.h"
#include "sl/error_shade_tree.h"
#include "sl/shader.h"
#include "util/stream/stream.h"

namespace Engine {

CSingleMaterialInstance::CSingleMaterialInstance() {
  CMaterialDesc desc;
  desc.diffuse = SL::buildNullShadeTree();
  material = new CMaterial(desc);
}

// The fallback is a static shared by all instances, so the returned reference stays valid and
// callers need no null check of their own.
const CMaterialDesc& CSingleMaterialInstance::describe(CSceneRenderContext& context) {
  static const CMaterialDesc none = [] {
    CMaterialDesc desc;
    desc.lighted = false;
    desc.transparent = true;
    return desc;
  }();
  return material ? material->getMaterialDesc(context) : none;
}

int CSingleMaterialInstance::prepare(CSceneRenderContext& context) {
  const int result = CInstance::prepare(context);
  if (material) {
    material->prepare(context, getVertexFormat(), 0);
    // A skinned instance has its material prepared for both 0 and 1, not for 1 alone.
    if (isSkinned()) material->prepare(context, getVertexFormat(), 1);
  }
  return result;
}

bool CSingleMaterialInstance::hasOpaquePart(CSceneRenderContext& context) {
  return material && !describe(context).transparent;
}

bool CSingleMaterialInstance::needsBasePass(CSceneRenderContext& context) {
  if (!material) return false;
  const CMaterialDesc& desc = describe(context);
  // An emissive material needs the pass even when unlit; otherwise a lighted one leaves the answer
  // to the material.
  return (desc.lighted && material->needsBasePass(context)) || desc.emissive;
}

// Accepts a null pass, so callers can hand over a getter's result unchecked.
void CSingleMaterialInstance::drawWith(CSceneRenderContext& context, SL::CShader* pass) {
  Driver3D::IDriver* driver = context.getDriver();
  if (!pass || !driver) return;
  pass->setup(*driver, context.getShadingContext());
  render(context);
}

void CSingleMaterialInstance::renderPart(CSceneRenderContext& context, uint32_t,
                                         SL::CShader* pass) {
  // Has to be set before drawWith, whose pass setup receives this shading context.
  context.getShadingContext().Specularity = describe(context).specularity;
  drawWith(context, pass);
}

void CSingleMaterialInstance::renderWithOverride(CSceneRenderContext& context,
                                                 CMaterialBase* overrideMaterial) {
  if (!overrideMaterial || !hasOpaquePart(context)) return;
  drawWith(context, overrideMaterial->getUnlitPass(context, getVertexFormat(), boneMode(context),
                                                   material.get()));
}

void CSingleMaterialInstance::renderProbePart(CSceneRenderContext& context, uint32_t, float scale) {
  if (!material) return;
  // The second component falls as scale grows: 0 gives 1, 1 gives 0.5, 3 gives 0.25. A scale of -1
  // would divide by zero.
  context.probeConstant = Util::CVector4(2.0f, 1.0f / (scale + 1.0f), 1.0f, 1.0f);
  setupModelMatrices(context);
  const CMaterialDesc& desc = describe(context);
  const uint32_t format = getVertexFormat();
  const int bones = boneMode(context);
  // A custom environment map replaces the other two passes; without it, refraction and reflection
  // may both draw, in that order.
  if (desc.custom_envmap) {
    drawWith(context, material->getCustomEnvMapPass(context, format, bones));
    return;
  }
  if (desc.refraction.on) drawWith(context, material->getRefractionPass(context, format, bones));
  if (desc.reflection.on) drawWith(context, material->getReflectionPass(context, format, bones));
}

uint32_t CSingleMaterialInstance::getNumProbes(CSceneRenderContext& context) {
  const CMaterialDesc& desc = describe(context);
  // Reflection and refraction share one probe, so having both on still gives 1.
  return desc.reflection.on || desc.refraction.on ? 1 : 0;
}

CProbeInstanceBase* CSingleMaterialInstance::getProbe(uint32_t, CSceneRenderContext&) {
  return material ? material->getProbeInstance(getScene()) : nullptr;
}

float CSingleMaterialInstance::getProbeProjectionScale(CSceneRenderContext& context, bool planar,
                                                       bool flag) {
  return describe(context).getMaxDistortion(planar, flag);
}

bool CSingleMaterialInstance::isPartReflective(uint32_t, CSceneRenderContext& context) {
  return describe(context).reflection.on;
}

bool CSingleMaterialInstance::isPartRefractive(uint32_t, CSceneRenderContext& context) {
  return describe(context).refraction.on;
}

// The base class data comes first in the stream; changing the order would misread data already
// saved.
void CSingleMaterialInstance::serial(Util::IMStream& stream) {
  CInstance::serial(stream);
  stream.serialPolyPtr(material);
}

}  // namespace Engine
