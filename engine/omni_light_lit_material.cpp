// The lit shaders of the omni light, cached in each material per skinning variant and light.
#include "driver3d/driver.h"
#include "driver3d/vertex_data.h"
#include "engine/light_material.h"
#include "engine/lit_material_build.h"
#include "engine/material.h"
#include "engine/material_pass_terms.h"
#include "engine/omni_light.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "sl/shader.h"
#include "sl/sl_util.h"

namespace Engine {

namespace {

using TNode = Util::CSmartPtr<SL::CNode>;

// The shadow-mode index of a draw. A mode without a slot, and shadow maps on a light that has
// no spot frustum to take them from, light the draw unshadowed.
int shadowModeIndex(const COmniLight& light, CSceneRenderContext& context, bool shadowed) {
  if (!shadowed) return 0;
  const int mode = light.resolveShadowMode(context);
  if (mode < 0 || mode >= int(CMaterialBase::CLitMaterial::NumSubModes)) return 0;
  if (CLight::isShadowMapMode(mode) && light.getSpotMode() != COmniLight::SpotOn) return 0;
  return mode;
}

CMaterialBase::CLitMaterial& findOrAddRecord(
    std::vector<Util::CSmartPtr<CMaterialBase::CLitMaterial>>& records, COmniLight& light) {
  for (const auto& record : records)
    if (record->light.get() == &light) return *record;
  auto* record = new CMaterialBase::CLitMaterial;
  record->light = &light;
  records.emplace_back(record);
  return *record;
}

// Compiles the tree into one variant of the multi-pass shader with the lit passes' states.
bool buildVariant(SL::CShaderShadeTree& shader, int variant, SL::CNode* tree, bool fog,
                  CSceneRenderContext& context, const SL::CShaderBuildOptions& options,
                  bool doubleSided) {
  TNode root(tree);
  const bool built =
      root->buildProgram(shader.variants[variant], *context.getDriver(), fog, options);
  setLitPassStates(shader.variants[variant].stateBlock, doubleSided);
  return built;
}

}  // namespace

SL::CShader* COmniLight::getLitMaterial(CMaterialBase* part, CSceneRenderContext& context,
                                        bool basePass, bool lightPass, bool hasTangentSpace,
                                        bool shadowed, bool hasIndirect,
                                        Driver3D::CVertexData* vertexData, int skinVariant) {
  const uint32_t flags = currentRenderFlags(context);
  const bool normalMapping = (flags & RenderNoNormalMaps) == 0;
  if (!lightPass) {
    const uint32_t format = vertexData ? vertexData->getFormat() : 0;
    return hasIndirect ? part->getIndirectLitPass(context, format, skinVariant, hasTangentSpace,
                                                  normalMapping)
                       : part->getAmbientPass(context, format, skinVariant);
  }
  const int mode = shadowModeIndex(*this, context, shadowed);
  const uint32_t lightFlags = getScene() ? getScene()->getPassFlags() : flags;
  uint32_t key = 0;
  if (basePass)
    key = (flags & RenderNoLightMaps) ? LitKeyBasePass : LitKeyLightMap | LitKeyBasePass;
  if (spotMode == SpotOn && spotTexture) key |= LitKeySpotTexture;
  if (isAttenuationOn()) key |= LitKeyAttenuation;
  if (hasIndirect) key |= LitKeyIndirect;
  if (normalMapping) key |= LitKeyNormalMapping;
  if ((lightFlags & RenderNoSpecular) == 0) key |= LitKeySpecular;

  CMaterialBase::CLitMaterial& record =
      findOrAddRecord(part->litMaterials[boneSlot(skinVariant)], *this);
  Util::CSmartPtr<SL::CShader>& entry =
      record.slots[key * CMaterialBase::CLitMaterial::NumSubModes + uint32_t(mode)];
  if (entry) return entry.get();

  CLitMaterialBuild build;
  build.material = part;
  build.lightMaterial = lightMaterial.get();
  build.lightName = getName();
  if (basePass) {
    build.lightMapNode = part->buildLightMapNode(context);
    build.emissiveNode = part->getMaterialDesc(context).emissive;
  }
  build.hasTangentSpace = hasTangentSpace;
  build.attenuationOn = isAttenuationOn();
  build.hasIndirect = hasIndirect;
  build.shadowMode = mode;
  build.vertexData = vertexData;
  // A spot without a texture projects nothing: it lights as its frustum lets it.
  build.spotMode = (key & LitKeySpotTexture) ? SpotOn : SpotOff;
  build.skinVariant = skinVariant;
  buildLitMaterial(entry, context, build);
  return entry.get();
}

void COmniLight::buildLitMaterial(Util::CSmartPtr<SL::CShader>& entry, CSceneRenderContext& context,
                                  const CLitMaterialBuild& build) {
  if (buildLitShader(entry, context, build) || !isShadowMapMode(build.shadowMode)) return;

  // Too much for one program: the light alone, the shadow term into destination alpha and the
  // base terms, each in a variant of its own, which the light pass draws in three sweeps.
  CLitMaterialBuild lightOnly = build;
  lightOnly.shadowMode = 0;
  lightOnly.hasIndirect = false;
  lightOnly.lightMapNode = nullptr;
  Util::CSmartPtr<SL::CShader> multiPass;
  if (!buildLitShader(multiPass, context, lightOnly)) return;
  auto* shader = dynamic_cast<SL::CShaderShadeTree*>(multiPass.get());
  if (!shader) return;

  const CMaterialDesc& desc = build.material->getMaterialDesc(context);
  SL::CShaderBuildOptions options = litBuildOptions(context, build);
  TNode shadow(buildShadowShadeTree(context, build));
  options.colorWriteMask = 8;
  if (!buildVariant(*shader, LitShadowVariant,
                    SL::separateAlpha(SL::constantNode(0.0f, 0.0f, 0.0f, 1.0f), SL::red(shadow)),
                    false, context, options, desc.double_sided))
    return;
  options.colorWriteMask = desc.colorWriteMask;
  if (build.lightMapNode) {
    TNode base(desc.diffuse ? SL::mul(build.lightMapNode, desc.diffuse) : build.lightMapNode.get());
    if (!buildVariant(*shader, LitBaseVariantFogged, base, true, context, options,
                      desc.double_sided) ||
        !buildVariant(*shader, LitBaseVariantUnfogged, base, false, context, options,
                      desc.double_sided))
      return;
  } else {
    setLitPassStates(shader->variants[LitBaseVariantFogged].stateBlock, desc.double_sided);
    setLitPassStates(shader->variants[LitBaseVariantUnfogged].stateBlock, desc.double_sided);
  }
  entry = multiPass;
}

}  // namespace Engine
