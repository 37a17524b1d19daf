// Blended passes that add reflected, refracted or custom environment light on top of the base.
#include <algorithm>

#include "engine/material.h"
#include "engine/material_pass_terms.h"
#include "engine/probe.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "sl/shader_params.h"
#include "sl/shader_texture.h"
#include "sl/sl_util.h"

namespace Engine {

namespace {

SL::CNode* constant4(float v) { return SL::constantNode(v, v, v, v); }

// Puts the block's opacity where its blend mode will read it. Modes 0 and 1 weigh the source by
// its alpha, so opacity and gloss map go there; mode 2 ignores source alpha, so the whole node is
// scaled instead. With opacity 0.5 and no gloss map, mode 0 gets alpha 0.5 and mode 2 a node
// multiplied by 0.5.
SL::CNode* applyOpacity(SL::CNode* node, const CMaterialDesc::CEnvBlock& block) {
  const float o = block.opacity;
  if (block.glossmode == 0 || block.glossmode == 1) {
    SL::CNode* a;
    // Fully opaque without a gloss map means alpha 1; an absent alpha would read as 0 and the
    // blend would then show nothing of the environment.
    if (o == 1.0f)
      a = block.glossmap ? block.glossmap.get() : constant4(1.0f);
    else if (block.glossmap)
      a = SL::mul(block.glossmap, constant4(o));
    else
      a = constant4(o);
    return SL::separateAlpha(node, a);
  }
  return o == 1.0f ? node : SL::mul(node, constant4(o));
}

// Sets how the pass is added to what is already drawn. For a source of 0.8 with alpha 0.25 over
// 0.4, with the blend adding: mode 0 gives 0.2 + 0.3 = 0.5, mode 1 gives 0.2 + 0.4 = 0.6 and mode
// 2 gives 0.32 + 0.4 = 0.72.
void setGlossModeBlend(SL::CShader& shader, int glossMode) {
  // The shader has a separate state block for unfogged drawing; setting just one would leave the
  // other without this blend.
  for (bool unfogged : {false, true}) {
    Driver3D::CStateBlock& block = shader.getStateBlock(unfogged);
    block.setBlend(true);
    if (glossMode == 0) block.setBlendFactors(Driver3D::BlendSrcAlpha, Driver3D::BlendInvSrcAlpha);
    if (glossMode == 1) block.setBlendFactors(Driver3D::BlendSrcAlpha, Driver3D::BlendOne);
    if (glossMode == 2) block.setBlendFactors(Driver3D::BlendDestColor, Driver3D::BlendOne);
  }
}

// Environment passes light skinned geometry along its skinned normals.
SL::CShaderBuildOptions envOptions(CSceneRenderContext& context, uint32_t vertexFormat,
                                   int boneMode, CMaterialBase& material) {
  SL::CShaderBuildOptions options = defaultPassOptions(context, vertexFormat, boneMode, material);
  return addSkinningCode(boneMode, options, true);
}

void compileEnvPass(Util::CSmartPtr<SL::CShader>& slot, SL::CNode* tree,
                    CSceneRenderContext& context, const SL::CShaderBuildOptions& options,
                    int glossMode) {
  // Holds the tree for the length of the build, as callers pass freshly made nodes that nothing
  // else may own.
  Util::CSmartPtr<SL::CNode> root(tree);
  root->buildShader(slot, *context.getDriver(), options);
  // Dereferences the slot, so it has to follow the build that fills it.
  setGlossModeBlend(*slot, glossMode);
}

// Turns a refraction index into a lerp weight: 1 gives 0, 2 gives 0.5, and 0.1 gives -9, held at
// -8. The clamp also keeps an index near 0 from producing an unbounded weight.
float clampedEta(float index) { return std::clamp(1.0f - 1.0f / index, -8.0f, 8.0f); }

}  // namespace

// The search is marked done even when it finds nothing or a probe of another class, so a missing
// name is not searched for on each call. A null scene does not count as a search and leaves it for
// later.
CProbeInstanceBase* CMaterialBase::getProbeInstance(CScene* scene) {
  if (!probeLookedUp && scene) {
    probeLookedUp = true;
    *probeInstance = dynamic_cast<CProbeInstanceBase*>(scene->findProbe(probeName));
  }
  return probeInstance->get();
}

SL::CShader* CMaterialBase::getReflectionPass(CSceneRenderContext& context, uint32_t vertexFormat,
                                              int boneMode) {
  Util::CSmartPtr<SL::CShader>& slot = reflectionPasses[boneSlot(boneMode)];
  // A build that finds no usable texture leaves the slot empty, so the next call tries again.
  if (!slot) buildEnvMapPass(slot, context, vertexFormat, boneMode, false);
  return slot.get();
}

SL::CShader* CMaterialBase::getRefractionPass(CSceneRenderContext& context, uint32_t vertexFormat,
                                              int boneMode) {
  Util::CSmartPtr<SL::CShader>& slot = refractionPasses[boneSlot(boneMode)];
  if (!slot) buildEnvMapPass(slot, context, vertexFormat, boneMode, true);
  return slot.get();
}

SL::CShader* CMaterialBase::getCustomEnvMapPass(CSceneRenderContext& context, uint32_t vertexFormat,
                                                int boneMode) {
  Util::CSmartPtr<SL::CShader>& slot = customEnvMapPasses[boneSlot(boneMode)];
  if (slot) return slot.get();
  const CMaterialDesc& desc = getMaterialDesc(context);
  // Returns before the slot is touched, so a description that gains a custom map later still gets
  // its pass.
  if (!desc.custom_envmap) return nullptr;
  compileEnvPass(slot, desc.custom_envmap, context,
                 envOptions(context, vertexFormat, boneMode, *this), desc.custom_envmap_gloss_mode);
  return slot.get();
}

// Builds the tree in order: lookup by texture kind, then colour, then opacity, then the compiled
// pass. The kind is fixed into the pass, and the getters do not look at the texture again once the
// slot is filled.
void CMaterialBase::buildEnvMapPass(Util::CSmartPtr<SL::CShader>& slot,
                                    CSceneRenderContext& context, uint32_t vertexFormat,
                                    int boneMode, bool refraction) {
  const CMaterialDesc& desc = getMaterialDesc(context);
  SL::CShadingContext& shading = context.getShadingContext();
  Driver3D::CTexture* current =
      refraction ? shading.RefractionTexture.get() : shading.ReflectionTexture.get();
  // Nothing placed yet: no kind to build for, and the slot stays free for a later call.
  if (!current) return;
  const int kind = current->getTextureType();
  // Keeps the shader texture referenced until the function ends, also when an unknown kind returns
  // before a tree takes it.
  Util::CSmartPtr<SL::CShaderTexture> texture;
  if (refraction)
    texture = new SL::CShaderTextureRefract(kind);
  else
    texture = new SL::CShaderTextureReflect(kind);
  SL::CNode* node;
  if (kind == Driver3D::CTexture::Texture2D || kind == Driver3D::CTexture::TextureRenderable2D)
    node = buildPlanarEnvMapNode(context, desc, texture.get(), refraction);
  else if (kind == Driver3D::CTexture::TextureCube ||
           kind == Driver3D::CTexture::TextureRenderableCube)
    node = buildCubeEnvMapNode(desc, texture.get(), refraction);
  else
    return;
  const CMaterialDesc::CEnvBlock& block = refraction ? desc.refraction : desc.reflection;
  // The colour comes before the opacity: multiplied in afterwards, its alpha would also scale the
  // one applyOpacity() sets.
  if (block.color) node = SL::mul(node, block.color);
  node = applyOpacity(node, block);
  compileEnvPass(slot, node, context, envOptions(context, vertexFormat, boneMode, *this),
                 block.glossmode);
}

// Without a normal term the library's plain reflect and refract lookups are enough, and a
// reflection then makes no use of the distortion. With one, the lookup direction is computed here
// from the view vector and the bent normal.
SL::CNode* CMaterialBase::buildCubeEnvMapNode(const CMaterialDesc& desc,
                                              SL::CShaderTexture* texture, bool refraction) {
  const float k = refraction ? desc.refraction.distortion : desc.reflection.distortion;
  const float c = desc.chromatic_abberation;
  if (!desc.normal) {
    if (!refraction) return SL::reflectLookup(texture);
    if (c == 0.0f) return SL::refractLookup(texture, k);
    // Each colour channel is refracted by its own index and masked out of its own lookup. With k =
    // 1.2 and c = 0.1, blue uses 1.2, green 1.25 and red 1.3.
    return SL::add(
        SL::add(SL::mul(SL::constantNode(0, 0, 1, 1), SL::refractLookup(texture, k)),
                SL::mul(SL::constantNode(0, 1, 0, 1), SL::refractLookup(texture, k + 0.5f * c))),
        SL::mul(SL::constantNode(1, 0, 0, 1), SL::refractLookup(texture, k + c)));
  }
  // For refraction k acts twice, here on the normal and below as the index; for reflection it acts
  // only here.
  SL::CNode* n = SL::tangentToWorld(desc.normal, k);
  SL::CNode* e = SL::normalizedWorldViewVector(128);
  if (!refraction) return SL::dependentTexLookup(SL::reflectVector(e, n), texture);
  // Weight 0, at index 1, looks straight along the negated view vector, unbent. Index 2 gives 0.5,
  // halfway towards the negated normal.
  auto lookup = [&](float index) {
    const float eta = clampedEta(index);
    return SL::dependentTexLookup(
        SL::lerp(SL::negate(e), SL::negate(n), SL::constantNode(eta, eta, eta, 0)), texture);
  };
  // Without chromatic spread the three lookups would be the same, so one does.
  if (c == 0.0f) return lookup(k);
  return SL::combineXYZW(lookup(k), lookup(k + 0.5f * c), lookup(k + c), nullptr);
}

// A planar texture is read at the surface's own screen position, shifted by the dudv or normal
// term when there is one.
SL::CNode* CMaterialBase::buildPlanarEnvMapNode(CSceneRenderContext& context,
                                                const CMaterialDesc& desc,
                                                SL::CShaderTexture* texture, bool refraction) {
  const float k = refraction ? desc.refraction.distortion : desc.reflection.distortion;
  CProbeInstanceBase* probe = getProbeInstance(context.getCurrentScene());
  // Only refraction heeds the probe's distortion; without a probe the plain lookups are used.
  const bool distorted = refraction && probe && probe->isDistorted();
  // Makes a new parameter node at each call, so that no two lookups share one.
  auto scale = [] { return new SL::CShaderParamScreenProjectionScale; };
  if (desc.dudv || desc.normal) {
    // A distorted probe bends through the normal only; a dudv term alone uses the plain offset.
    if (distorted && desc.normal)
      return SL::dependentTexLookup(
          SL::add(SL::screenProjectTexCoord(scale()), SL::tangentToViewXY(desc.normal, -k)),
          texture);
    // The dudv term wins when both are present; the normal stands in for it otherwise.
    SL::CNode* o = desc.dudv ? desc.dudv.get() : desc.normal.get();
    // Scales the offset in x and y alone. A factor of 1 would change neither, so the
    // multiplication is spared.
    if (k != 1.0f) o = SL::mul(SL::constantNode(k, k, 0, 0), o);
    return SL::dependentTexLookup(SL::add(SL::screenProjectTexCoord(scale()), o), texture);
  }
  if (distorted) {
    // The distorted lookup supplies both a colour and, in its alpha, its own weight: alpha 0
    // leaves the plain projection t0, alpha 1 shows t1, and 0.25 mixes three parts of t0 with one
    // of t1.
    SL::CNode* t1 = SL::screenProjectTexDistorted(texture, k, scale());
    SL::CNode* t0 = SL::screenProjectTex(texture, scale());
    return SL::ternaryOp(SL::OpLerp, t0, t1, SL::alpha(t1), false);
  }
  return SL::screenProjectTex(texture, scale());
}

}  // namespace Engine
