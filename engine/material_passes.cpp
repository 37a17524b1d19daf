// The passes a material compiles from its description, cached per bone mode.
#include <cmath>

#include "driver3d/driver.h"
#include "driver3d/driver_textures.h"
#include "engine/material.h"
#include "engine/material_pass_terms.h"
#include "engine/scene_render_context.h"
#include "sl/error_shade_tree.h"
#include "sl/shader_params.h"
#include "sl/shader_texture.h"
#include "sl/sl_util.h"
#include "util/base/trace.h"

namespace Engine {

namespace {

// About 0.408, 0.707 and 0.577. They must stay above LightMapBasis, which is initialised from them
// in file order. With them each basis row has length 1 (1/6 + 1/2 + 1/3 for the first) and the
// rows are at right angles to each other.
const float InvSqrt6 = 1.0f / std::sqrt(6.0f);
const float InvSqrt2 = 1.0f / std::sqrt(2.0f);
const float InvSqrt3 = 1.0f / std::sqrt(3.0f);
// Tangent-space directions of the three directional light maps.
const float LightMapBasis[3][3] = {{-InvSqrt6, InvSqrt2, InvSqrt3},
                                   {-InvSqrt6, -InvSqrt2, InvSqrt3},
                                   {std::sqrt(2.0f) * InvSqrt3, 0.0f, InvSqrt3}};

// The smart pointer holds the tree during the build: a freshly made tree is let go on return,
// while one the description still references lives on. The options come by value, so the skinning
// code is added to a copy. Callers dereference the slot right afterwards and so rely on
// buildShader having filled it.
void compileInto(Util::CSmartPtr<SL::CShader>& slot, SL::CNode* tree, CSceneRenderContext& context,
                 SL::CShaderBuildOptions options, int boneMode) {
  Util::CSmartPtr<SL::CNode> root(tree);
  root->buildShader(slot, *context.getDriver(), addSkinningCode(boneMode, options, false));
}

// A shader carries two state blocks; going through this helper keeps a state from being set on one
// and forgotten on the other.
template <class TSet>
void onBothVariants(SL::CShader& shader, TSet set) {
  set(shader.getStateBlock(false));
  set(shader.getStateBlock(true));
}

int cullBySides(const CMaterialDesc& desc) {
  return desc.double_sided ? Driver3D::CullNone : Driver3D::CullCounterClockwise;
}

// Shared by the ambient, emissive and indirect passes. With z writes off they leave the depth
// buffer as they found it.
void setBasePassStates(SL::CShader& shader, const CMaterialDesc& desc) {
  onBothVariants(shader, [&](Driver3D::CStateBlock& block) {
    block.setZWrite(false);
    block.setCullMode(cullBySides(desc));
  });
}

// The last argument asks for a saturated product, so a negative result becomes zero.
// buildIndirectLightNode relies on this to drop the faces the normal points away from.
SL::CNode* satmul(SL::CNode* a, SL::CNode* b) { return SL::binaryOp(SL::OpMul, a, b, true); }

}  // namespace

// Sums six saturated products, one per face. For each axis the normal's component goes to one face
// and its negation to the opposite one, so at most one of the two contributes: a red component of
// -0.5 gives zero in the first term and 0.5 times the light in the second.
SL::CNode* buildIndirectLightNode(CMaterialBase& material, CSceneRenderContext& context,
                                  bool supportsNormalMapping, bool normalMapping) {
  const CMaterialDesc& desc = material.getMaterialDesc(context);
  // Holds the normal tree while its red, green and blue parts are taken several times below.
  Util::CSmartPtr<SL::CNode> n(
      material.buildNormalNode(context, supportsNormalMapping, normalMapping));
  if (!n) return nullptr;
  SL::CNode* s = satmul(SL::red(n), SL::paramNode(new SL::CShaderParamIndirectLightXNeg));
  s = SL::add(s,
              satmul(SL::negate(SL::red(n)), SL::paramNode(new SL::CShaderParamIndirectLightXPos)));
  s = SL::add(s, satmul(SL::green(n), SL::paramNode(new SL::CShaderParamIndirectLightYNeg)));
  s = SL::add(
      s, satmul(SL::negate(SL::green(n)), SL::paramNode(new SL::CShaderParamIndirectLightYPos)));
  s = SL::add(s, satmul(SL::blue(n), SL::paramNode(new SL::CShaderParamIndirectLightZNeg)));
  s = SL::add(
      s, satmul(SL::negate(SL::blue(n)), SL::paramNode(new SL::CShaderParamIndirectLightZPos)));
  // The material's own factor is optional, while the factor from the shader parameter is applied
  // in every case.
  if (desc.indirect_lighting_factor) s = SL::mul(s, desc.indirect_lighting_factor);
  return SL::mul(s, SL::paramNode(new SL::CShaderParamIndirectLightFactor));
}

// Orders keys by the first node address that differs, which is what the map of override passes
// needs. The addresses are compared as integers because the language leaves the order of unrelated
// pointers unspecified. Equal keys fall through to false, as a strict ordering requires.
bool CMaterialBase::CPassKey::operator<(const CPassKey& other) const {
  for (int i = 0; i < 4; ++i) {
    const auto a = reinterpret_cast<uintptr_t>(nodes[i]);
    const auto b = reinterpret_cast<uintptr_t>(other.nodes[i]);
    if (a != b) return a < b;
  }
  return false;
}

// Without a light map set the ambient term stands in, and it may be null, so callers must test the
// result. The precomputed ambient factor applies to light maps only.
SL::CNode* CMaterialBase::buildLightMapNode(CSceneRenderContext& context) {
  const CMaterialDesc& desc = getMaterialDesc(context);
  if (lightMapTexCoordSet == -1) return desc.ambient.get();
  SL::CNode* l0 = makeTextureNode(lightMaps[0].get(), lightMapTexCoordSet);
  SL::CNode* t = l0;
  // Directional light maps need a normal term and all three maps; otherwise the first map is used
  // alone, unweighted.
  if (desc.normal && lightMaps[1] && lightMaps[2]) {
    SL::CNode* w[3];
    for (int i = 0; i < 3; ++i)
      w[i] = SL::dp3(desc.normal, SL::constantNode(LightMapBasis[i][0], LightMapBasis[i][1],
                                                   LightMapBasis[i][2], 1.0f));
    SL::CNode* l1 = makeTextureNode(lightMaps[1].get(), lightMapTexCoordSet);
    SL::CNode* l2 = makeTextureNode(lightMaps[2].get(), lightMapTexCoordSet);
    // Adds up w0*l0 + w1*l1 + w2*l2. A flat normal (0, 0, 1) weights each map by about 0.577, the
    // third component of each basis row.
    t = SL::mad(w[2], l2, SL::mad(w[1], l1, SL::mul(w[0], l0)));
  }
  if (desc.precomputed_ambient_factor) t = SL::mul(t, desc.precomputed_ambient_factor);
  return t;
}

// Gives the vertex normal, or the mapped normal carried out of tangent space as red*tangent +
// green*bitangent + blue*normal. Null is returned only when normal mapping is wanted, the material
// has a normal term and the geometry does not support it.
SL::CNode* CMaterialBase::buildNormalNode(CSceneRenderContext& context, bool supportsNormalMapping,
                                          bool normalMapping) {
  const CMaterialDesc& desc = getMaterialDesc(context);
  SL::CNode* normal;
  if (desc.normal && normalMapping) {
    if (!supportsNormalMapping) return nullptr;
    SL::CNode* n = SL::vertexNormal(nullptr);
    SL::CNode* t = SL::vertexTangent(nullptr);
    // The bitangent is not read from the vertex; it is the cross product of normal and tangent, in
    // that order. Swapping the two would flip the green direction.
    SL::CNode* b = SL::binaryOpNode(SL::OpCross, SL::CNodeOperand(n, SL::SwizzleAuto),
                                    SL::CNodeOperand(t, SL::SwizzleAuto), false);
    normal = SL::mad(SL::green(desc.normal), b,
                     SL::mad(SL::red(desc.normal), t, SL::mul(SL::blue(desc.normal), n)));
  } else {
    normal = SL::vertexNormal(nullptr);
  }
  // Interpolation and blending change the vector's length, so it is normalised per pixel. Below
  // shader model 2.0 a cube map lookup does this, and biasX2 spreads the stored 0 to 1 range back
  // to -1 to 1.
  if (context.getPixelShaderModel() >= CSceneRenderContext::PixelShader20)
    return SL::normalize(normal);
  Util::CSmartPtr<Driver3D::CTexture> cube(Driver3D::normalizerCubeMap(128));
  return SL::biasX2(SL::dependentTexLookup(normal, new SL::CShaderTextureFromPtr(cube.get())));
}

// Builds diffuse * light + emissive on the first request and returns the cached pass after that.
// Only the bone slot picks the cache entry, so the vertex format of the first call shapes the pass
// until clearPassCaches.
SL::CShader* CMaterialBase::getAmbientPass(CSceneRenderContext& context, uint32_t vertexFormat,
                                           int boneMode) {
  Util::CSmartPtr<SL::CShader>& slot = basePasses[boneSlot(boneMode)];
  if (slot) return slot.get();
  const CMaterialDesc& desc = getMaterialDesc(context);
  SL::CNode* node = buildLightMapNode(context);
  if (node) {
    if (desc.diffuse) node = SL::mul(desc.diffuse, node);
    if (desc.emissive) node = SL::add(node, desc.emissive);
  } else {
    // With no light term the diffuse colour has nothing to multiply, so only emission is left, or
    // black.
    node = desc.emissive ? desc.emissive.get() : SL::constantNode(0.0f);
  }
  compileInto(slot, node, context, defaultPassOptions(context, vertexFormat, boneMode, *this),
              boneMode);
  setBasePassStates(*slot, desc);
  return slot.get();
}

// Cached like the ambient pass, but draws the emissive term alone, without light or diffuse.
SL::CShader* CMaterialBase::getEmissivePass(CSceneRenderContext& context, uint32_t vertexFormat,
                                            int boneMode) {
  Util::CSmartPtr<SL::CShader>& slot = emissivePasses[boneSlot(boneMode)];
  if (slot) return slot.get();
  const CMaterialDesc& desc = getMaterialDesc(context);
  // Nothing emitted: the pass adds nothing.
  SL::CNode* node = desc.emissive ? desc.emissive.get() : SL::constantNode(0.0f);
  compileInto(slot, node, context, defaultPassOptions(context, vertexFormat, boneMode, *this),
              boneMode);
  setBasePassStates(*slot, desc);
  return slot.get();
}

SL::CShader* CMaterialBase::getIndirectLitPass(CSceneRenderContext& context, uint32_t vertexFormat,
                                               int boneMode, bool supportsNormalMapping,
                                               bool normalMapping) {
  Util::CSmartPtr<SL::CShader>& slot = indirectPasses[boneSlot(boneMode)];
  const CMaterialDesc& desc = getMaterialDesc(context);
  if (!slot) {
    SL::CNode* node = buildIndirectLightNode(*this, context, supportsNormalMapping, normalMapping);
    // Geometry without a tangent frame cannot bend the normal: it shows its base pass.
    if (!node) return getAmbientPass(context, vertexFormat, boneMode);
    if (desc.diffuse) node = SL::mul(node, desc.diffuse);
    if (desc.emissive) node = SL::add(node, desc.emissive);
    compileInto(slot, node, context, defaultPassOptions(context, vertexFormat, boneMode, *this),
                boneMode);
  }
  // Set on each call, also for a cached pass, so a change of double_sided in the description shows
  // without a rebuild.
  setBasePassStates(*slot, desc);
  return slot.get();
}

// Blend states are fixed when the pass is built, while culling and z writes are refreshed on each
// call. A changed blend mode therefore needs clearPassCaches, a changed double_sided or
// force_z_write does not.
SL::CShader* CMaterialBase::getTransparentPass(CSceneRenderContext& context, uint32_t vertexFormat,
                                               int boneMode) {
  Util::CSmartPtr<SL::CShader>& slot = transparentPasses[boneSlot(boneMode)];
  const CMaterialDesc& desc = getMaterialDesc(context);
  if (!slot) {
    SL::CNode* node = desc.diffuse ? desc.diffuse.get() : SL::buildNullShadeTree();
    compileInto(slot, node, context, defaultPassOptions(context, vertexFormat, boneMode, *this),
                boneMode);
    onBothVariants(*slot, [&](Driver3D::CStateBlock& block) {
      block.setBlend(true);
      block.setSrcBlend(desc.src_blend);
      block.setDstBlend(desc.dest_blend);
      block.setBlendOp(desc.blendOp);
      block.setZWrite(false);
    });
  }
  // Runs after the build step and so has the last word on z writes: force_z_write replaces the
  // false set there.
  onBothVariants(*slot, [&](Driver3D::CStateBlock& block) {
    block.setCullMode(cullBySides(desc));
    block.setZWrite(desc.force_z_write);
  });
  return slot.get();
}

// Returns the plain unlit pass, or one whose diffuse tree has its placeholders filled with the
// terms of another surface. The second kind is cached per set of terms actually used, then per
// bone slot.
SL::CShader* CMaterialBase::getUnlitPass(CSceneRenderContext& context, uint32_t vertexFormat,
                                         int boneMode, CMaterialBase* surface) {
  const int bone = boneSlot(boneMode);
  const CMaterialDesc& desc = getMaterialDesc(context);
  if (!surface || !desc.diffuse) {
    Util::CSmartPtr<SL::CShader>& slot = unlitPasses[bone];
    return slot ? slot.get()
                : buildUnlitPass(context, vertexFormat, boneMode, slot, nullptr, nullptr);
  }
  // Override renders ask for every draw: the found pass is returned before anything a build
  // needs is made.
  const CMaterialDesc& terms = surface->getMaterialDesc(context);
  // The mask is remembered with the tree it was taken from, so it is asked for again only when the
  // diffuse tree changes.
  if (placeholderTree != desc.diffuse) {
    placeholderMask = desc.diffuse->getPlaceholderMask();
    placeholderTree = desc.diffuse;
  }
  // Keeps the terms that the tree asks for and the surface offers. Everything else stays null in
  // the key, so surfaces that differ only in terms the tree does not use share one pass.
  const uint32_t u = placeholderMask & terms.getProvidedTerms();
  CPassKey key;
  // The alpha and colour uses of the diffuse term have separate entries, since a tree may ask for
  // one without the other.
  key.nodes[0] = (u & CMaterialDesc::ProvidesDiffuseAlpha) ? terms.diffuse.get() : nullptr;
  key.nodes[1] = (u & CMaterialDesc::ProvidesDiffuse) ? terms.diffuse.get() : nullptr;
  key.nodes[2] = (u & CMaterialDesc::ProvidesAmbient) ? terms.ambient.get() : nullptr;
  key.nodes[3] = (u & CMaterialDesc::ProvidesNormal) ? terms.normal.get() : nullptr;
  COverrideEntry& entry = overridePasses[key];
  Util::CSmartPtr<SL::CShader>& slot = entry.passes[bone];
  if (slot) return slot.get();
  for (int i = 0; i < 4; ++i) entry.nodes[i] = key.nodes[i];
  return buildUnlitPass(context, vertexFormat, boneMode, slot, &terms, &key);
}

// Fills the given slot. The terms and the key come together or are both null, and placeholderMask
// must already belong to the current diffuse tree, which getUnlitPass sees to before it passes
// terms.
SL::CShader* CMaterialBase::buildUnlitPass(CSceneRenderContext& context, uint32_t vertexFormat,
                                           int boneMode, Util::CSmartPtr<SL::CShader>& slot,
                                           const CMaterialDesc* terms, const CPassKey* key) {
  const CMaterialDesc& desc = getMaterialDesc(context);
  Util::CSmartPtr<SL::CNode> tree = desc.diffuse;
  SL::CShaderBuildOptions options = defaultPassOptions(context, vertexFormat, boneMode, *this);
  // Alpha testing starts off here and comes back only through the surface's alpha term below.
  options.alphaTest = false;
  if (terms) {
    const uint32_t m = placeholderMask;
    SL::CNode* const alphaTerm = key->nodes[0];
    SL::CNode* const diffuseTerm = key->nodes[1];
    SL::CNode* const ambientTerm = key->nodes[2];
    SL::CNode* const normalTerm = key->nodes[3];
    SL::CNode::TCloneMap copies;
    // Replacing placeholders edits the tree, so it is done on a clone; the description's own tree
    // keeps its placeholders for the next surface.
    tree = desc.diffuse->clone(copies);
    // A placeholder the surface cannot fill gets a neutral constant: 1 for alpha and diffuse, 0
    // for ambient and (0, 0, 1) for the normal.
    if (m & CMaterialDesc::ProvidesDiffuseAlpha)
      tree->replacePlaceholders(SL::KindDiffuseAlphaPlaceholder,
                                alphaTerm ? SL::alpha(alphaTerm) : SL::constantNode(1.0f));
    if (m & CMaterialDesc::ProvidesDiffuse)
      tree->replacePlaceholders(SL::KindDiffusePlaceholder,
                                diffuseTerm ? diffuseTerm : SL::constantNode(1.0f));
    if (m & CMaterialDesc::ProvidesAmbient)
      tree->replacePlaceholders(SL::KindAmbientPlaceholder,
                                ambientTerm ? ambientTerm : SL::constantNode(0.0f));
    if (m & CMaterialDesc::ProvidesNormal)
      tree->replacePlaceholders(SL::KindNormalPlaceholder,
                                normalTerm ? normalTerm : SL::constantNode(0, 0, 1, 1));
    // Cut-outs of the surface stay cut out under the override.
    if ((m & CMaterialDesc::ProvidesDiffuseAlpha) && alphaTerm) {
      options.alphaTest = terms->alpha_test;
      options.alphaRef = terms->alpha_test_threshold;
    }
  }
  const int bone = boneSlot(boneMode);
  // A transparent material uses its transparent pass here as well. The caller's slot and the plain
  // unlit slot then share that one shader, and the tree and options prepared above are not
  // compiled.
  if (desc.transparent) {
    slot = getTransparentPass(context, vertexFormat, boneMode);
    unlitPasses[bone] = slot;
    return slot.get();
  }
  // Without a diffuse tree the surface is drawn in a constant colour of full red and blue with no
  // green.
  SL::CNode* root =
      tree ? tree.get() : SL::paramNode(new SL::CShaderParamConstant(1.0f, 0.0f, 1.0f, 1.0f));
  compileInto(slot, root, context, options, boneMode);
  onBothVariants(*slot,
                 [&](Driver3D::CStateBlock& block) { block.setCullMode(cullBySides(desc)); });
  return slot.get();
}

// Emission is not counted here; prepare tests for it separately.
bool CMaterialBase::needsBasePass(CSceneRenderContext& context) {
  return getMaterialDesc(context).ambient || lightMapTexCoordSet != -1;
}

// Compiles passes and readies textures ahead of drawing. The indirect and unlit passes are not
// requested here and are built when first asked for.
void CMaterialBase::prepare(CSceneRenderContext& context, uint32_t vertexFormat, int boneMode) {
  const CMaterialDesc& desc = getMaterialDesc(context);
  Driver3D::IDriver& driver = *context.getDriver();
  // Emission alone is also a reason, because getAmbientPass adds it to its result.
  if (needsBasePass(context) || desc.emissive)
    getAmbientPass(context, vertexFormat, boneMode)->compile(driver);
  if (desc.transparent) getTransparentPass(context, vertexFormat, boneMode)->compile(driver);
  if (desc.emissive) getEmissivePass(context, vertexFormat, boneMode)->compile(driver);
  for (const CMaterialDesc::CEnvBlock* block : {&desc.reflection, &desc.refraction}) {
    // An environment block that is switched off has none of its textures prepared.
    if (!block->on) continue;
    if (block->glossmap) block->glossmap->prepareTextures(driver);
    if (block->color) block->color->prepareTextures(driver);
  }
  if (desc.custom_envmap) getCustomEnvMapPass(context, vertexFormat, boneMode)->compile(driver);
  for (SL::CNode* node : {desc.normal.get(), desc.diffuse.get(), desc.dudv.get(), desc.gloss.get(),
                          desc.specularity_map.get()})
    if (node) node->prepareTextures(driver);
  if (desc.aniso_tex) driver.uploadTexture(desc.aniso_tex.get());
  if (lightMaskMap) driver.uploadTexture(lightMaskMap.get());
}

// Drops the cached shaders, so a pointer returned earlier by a pass getter must not be used after
// this unless something else holds the shader. The next request builds from the current
// description.
void CMaterialBase::clearPassCaches() {
  for (TPassPair* pair :
       {&unlitPasses, &basePasses, &emissivePasses, &indirectPasses, &transparentPasses,
        &reflectionPasses, &refractionPasses, &customEnvMapPasses})
    for (Util::CSmartPtr<SL::CShader>& pass : *pair) pass = nullptr;
  overridePasses.clear();
  // Forces the placeholder mask to be read again on the next override request, even for the same
  // tree.
  placeholderTree = nullptr;
  for (auto& records : litMaterials) records.clear();
  // Lets the next refusal be logged again.
  programRefusalTold = false;
}

std::string CMaterialBase::describe() const {
  std::string className;
  getClassName(className);
  return "material of class '" + className + "'";
}

// Logs only the first reason until clearPassCaches, so a refusal repeated for each draw does not
// flood the log.
void CMaterialBase::tellProgramRefused(const std::string& reason) {
  if (programRefusalTold) return;
  programRefusalTold = true;
  // The string from describe lives until the end of this statement, which is long enough for the
  // pointer into it.
  Util::debugLog("%s draws the error material: %s", describe().c_str(), reason.c_str());
}

}  // namespace Engine
