// The shade tree of a material under the omni light. Pixel shaders 2.0 compute the vectors and
// the highlight; pixel shaders 1.4 look them up in normaliser and specular cube maps and tables.
#include "driver3d/driver.h"
#include "driver3d/driver_textures.h"
#include "driver3d/texture_file.h"
#include "engine/light_material.h"
#include "engine/lit_material_build.h"
#include "engine/material.h"
#include "engine/material_pass_terms.h"
#include "engine/omni_light.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "sl/light_shader_params.h"
#include "sl/shader_params.h"
#include "sl/shader_texture.h"
#include "sl/sl_util.h"
#include "sl/tex_coord_gen.h"
#include "util/base/trace.h"

namespace Engine {

namespace {

using TNode = Util::CSmartPtr<SL::CNode>;

constexpr unsigned CubeSize = 128;
// Generator mode of the light-relative position scaled per axis.
constexpr unsigned ScaledDeltaMode = 2;

TLitTreeCompiler litTreeCompiler = compileLitTree;

// Looked up in a new normaliser cube map and expanded from [0, 1] to [-1, 1].
SL::CNode* expanded(SL::CNode* lookup) {
  lookup->biasX2 = true;
  return lookup;
}

Driver3D::CTexture* normalizer() { return Driver3D::normalizerCubeMap(CubeSize); }
Driver3D::CTexture* lobeCubeMap() { return SL::specularCubeMap(CubeSize, 1.0f); }

Driver3D::CTexture* specularTable() {
  auto* table = new Driver3D::CTexture2DFile(COmniLight::SpecularTableFile,
                                             Driver3D::CTexture2DFile::ConvertRGBA);
  table->setWrapU(Driver3D::CTexture::AddressClamp);
  table->setWrapV(Driver3D::CTexture::AddressClamp);
  // A lookup table: compression would blur its steps.
  table->setCompressible(false);
  return table;
}

// The vectors of the lighting model, each made on first use.
class CLitVectors {
 public:
  CLitVectors(CSceneRenderContext& context, const CLitMaterialBuild& build, bool normalMap)
      : ps2(context.getPixelShaderModel() > CSceneRenderContext::PixelShader14) {
    n = build.material->buildNormalNode(context, build.hasTangentSpace, normalMap);
    // Geometry that cannot carry the normal map is lit along its interpolated normal.
    if (!n) n = build.material->buildNormalNode(context, false, false);
  }

  const bool ps2;

  // Object space on pixel shaders 2.0 (the normal map bent into it).
  SL::CNode* normal() { return n.get(); }
  SL::CNode* light() {
    if (!l) l = SL::normalize(toVertex(new SL::CShaderParamLocalLight));
    return l.get();
  }
  SL::CNode* viewer() {
    if (!v) v = SL::normalize(toVertex(new SL::CShaderParamLocalViewer));
    return v.get();
  }
  // Pixel shaders 2.0: normalised in object space; 1.4: looked up in tangent space.
  SL::CNode* half() {
    if (!h)
      h = ps2 ? SL::normalize(SL::add(light(), viewer()))
              : expanded(SL::tangentSpaceHalfVector(normalizer()));
    return h.get();
  }

 private:
  static SL::CNode* toVertex(SL::CShaderParam* point) {
    return SL::sub(SL::paramNode(point), SL::vertexPosition());
  }

  TNode n, l, v, h;
};

// Geometry without a tangent frame: object-space light and normal (pixel shaders 1.4 through
// the normaliser).
SL::CNode* objectSpaceDiffuse(bool ps2) {
  if (ps2)
    return SL::dp3Sat(SL::normalize(SL::lightVector(nullptr)),
                      SL::normalize(SL::vertexNormal(nullptr)));
  return SL::dp3Sat(expanded(SL::lightVector(normalizer())),
                    expanded(SL::vertexNormal(normalizer())));
}

SL::CNode* buildDiffuse(const CMaterialDesc& desc, const CLitMaterialBuild& build, bool normalMap,
                        CLitVectors& vectors) {
  const bool ps2 = vectors.ps2;
  Driver3D::CTexture* table = desc.aniso_tex.get();
  SL::CNode* d;
  if (desc.normal && build.hasTangentSpace && normalMap) {
    d = ps2 ? SL::dp3Sat(vectors.light(), vectors.normal())
            : SL::dp3Sat(desc.normal, expanded(SL::tangentSpaceLightVector(normalizer())));
    if (table)
      d = SL::lookupTable2D(
          d, SL::dp3Sat(ps2 ? vectors.normal() : desc.normal.get(), vectors.half()), table);
  } else if (build.hasTangentSpace) {
    if (!table)
      d = ps2 ? SL::dp3Sat(vectors.normal(), vectors.light())
              : SL::tangentSpaceLightVector(lobeCubeMap());
    else if (ps2)
      d = SL::lookupTable2D(SL::dp3Sat(vectors.normal(), vectors.light()),
                            SL::dp3Sat(vectors.normal(), vectors.half()), table);
    else
      d = SL::lightingLookup(table);
  } else {
    // Also with an anisotropic table: its second coordinate needs the tangent frame.
    d = objectSpaceDiffuse(ps2);
  }
  return desc.diffuse ? SL::mul(d, desc.diffuse) : d;
}

SL::CNode* buildSpecular(const CMaterialDesc& desc, const CLitMaterialBuild& build, bool normalMap,
                         CLitVectors& vectors) {
  const bool ps2 = vectors.ps2;
  const Util::CSmartPtr<Driver3D::CTexture> table(specularTable());
  const TNode s(desc.specularity_map ? desc.specularity_map.get()
                                     : SL::paramNode(new SL::CShaderParamSpecularity));
  SL::CNode* highlight;
  if (desc.normal && build.hasTangentSpace && normalMap) {
    highlight = SL::lookupTable2D(
        SL::dp3Sat(ps2 ? vectors.normal() : desc.normal.get(), vectors.half()), s, table);
  } else if (build.hasTangentSpace) {
    if (ps2)
      highlight = SL::lookupTable2D(SL::dp3Sat(vectors.normal(), vectors.half()), s, table);
    else if (desc.specularity_map)
      highlight =
          SL::lookupTable2D(SL::tangentSpaceHalfVector(lobeCubeMap()), desc.specularity_map, table);
    else
      highlight = SL::tangentSpaceHalfVector(new SL::CShaderTextureSpecularCubeMap);
  } else if (ps2) {
    highlight = SL::lookupTable2D(SL::dp3Sat(vectors.half(), vectors.normal()), s, table);
  } else {
    highlight = SL::lookupTable2D(SL::dp3Sat(expanded(SL::halfVector(normalizer())),
                                             expanded(SL::vertexNormal(normalizer()))),
                                  s, table);
  }
  return desc.gloss ? SL::mul(highlight, desc.gloss) : highlight;
}

// 1 - |A|² of the light-relative position over the radius.
SL::CNode* attenuation() {
  TNode a(recordLitNode(
      SL::generatorNode(0, SL::KindInterpolant, SL::TypeFloat3, nullptr, ScaledDeltaMode, 0,
                        {new SL::CShaderParamLightPos, new SL::CShaderParamLightAtten}),
      __LINE__));
  return SL::complement(SL::dp3Sat(a, a));
}

SL::CNode* spotProjection() {
  SL::CNode* spot =
      recordLitNode(SL::generatorNode(0, SL::KindLookup, SL::TypeFloat4, new SL::CShaderTextureSpot,
                                      PositionGeneratorMode, 0, {}),
                    __LINE__);
  spot->generator->matrix = new SL::CShaderParamLocalToSpotCubeMap;
  return spot;
}

// The light map's coordinates on one set of the format: looked up in the texture when one is
// given, else interpolated; null when a lit program cannot read the set. Shade trees number the
// sets from the first lit set; set 0 below it reaches the vertex program only as the tangent
// input (TEXCOORD0), which geometry without a tangent frame leaves to other data.
SL::CNode* onLightMapSet(const CLitMaterialBuild& build, int32_t set, Driver3D::CTexture* texture) {
  if (!litShaderReadsSet(set, build.hasTangentSpace)) return nullptr;
  if (set < LitFirstTexCoordSet) return SL::vertexTangent(texture);
  const int32_t channel = set - LitFirstTexCoordSet;
  return texture ? makeTextureNode(texture, channel) : SL::vertexTexCoord(unsigned(channel));
}

// The light map on its coordinates, or null when there is none to read.
SL::CNode* lightMapLookup(const CLitMaterialBuild& build) {
  if (!build.lightMapTexture || build.numLightMapSets == 0) return nullptr;
  const int32_t* sets = build.lightMapSets;
  if (build.numLightMapSets == 1) {
    if (SL::CNode* lookup = onLightMapSet(build, sets[0], build.lightMapTexture)) return lookup;
    Util::debugLog("lit shader: no light map: set %d of its coordinates is unreadable",
                   int(sets[0]));
    return nullptr;
  }
  TNode u(onLightMapSet(build, sets[0], nullptr));
  TNode v(onLightMapSet(build, sets[1], nullptr));
  if (u && v)
    return SL::dependentTexLookup(SL::combineXYZW(SL::red(u.get()), SL::red(v.get())),
                                  build.lightMapTexture);
  Util::debugLog("lit shader: no light map: sets %d and %d of its coordinates are unreadable",
                 int(sets[0]), int(sets[1]));
  return nullptr;
}

// The light a light map holds already carries the light's colour, distance and projection;
// the surface takes it as it takes any light, through its diffuse colour.
TNode bakedLight(const CMaterialDesc& desc, const CLitMaterialBuild& build) {
  SL::CNode* light = lightMapLookup(build);
  if (!light) return SL::constantNode(0.0f);
  return desc.diffuse ? SL::mul(light, desc.diffuse) : light;
}

// The light worked out per pixel from the light's position: diffuse and specular response,
// in the light's colour unless its light material turns that off.
TNode liveLight(CSceneRenderContext& context, const CMaterialDesc& desc,
                const CLitMaterialBuild& build, uint32_t flags) {
  const bool normalMap = (flags & RenderNoNormalMaps) == 0;
  CLitVectors vectors(context, build, normalMap);
  if (desc.aniso_tex) {
    desc.aniso_tex->setWrapU(Driver3D::CTexture::AddressClamp);
    desc.aniso_tex->setWrapV(Driver3D::CTexture::AddressClamp);
  }
  TNode d = buildDiffuse(desc, build, normalMap, vectors);
  if (desc.specular_on && (flags & RenderNoSpecular) == 0)
    d = SL::add(d, buildSpecular(desc, build, normalMap, vectors));
  if (!build.lightMaterial || build.lightMaterial->colorOn)
    d = SL::mul(d, SL::paramNode(new SL::CShaderParamLightColor));
  return d;
}

// The unlit terms the instance's first pass adds: indirect light or light map, and emission.
SL::CNode* addBaseTerms(SL::CNode* d, CSceneRenderContext& context, const CMaterialDesc& desc,
                        const CLitMaterialBuild& build, bool normalMap) {
  TNode indirect = build.hasIndirect ? buildIndirectLightNode(*build.material, context,
                                                              build.hasTangentSpace, normalMap)
                                     : build.lightMapNode.get();
  if (indirect) d = SL::add(d, desc.diffuse ? SL::mul(desc.diffuse, indirect) : indirect.get());
  if (build.emissiveNode) d = SL::add(d, build.emissiveNode);
  return d;
}

}  // namespace

SL::CNode* recordLitNode(SL::CNode* node, int line) {
  node->sourceFile = "omni_light_r200";
  node->sourceLine = line;
  return node;
}

uint32_t currentRenderFlags(CSceneRenderContext& context) {
  CScene* scene = context.getCurrentScene();
  return scene ? scene->getPassFlags() : 0;
}

SL::CShaderBuildOptions litBuildOptions(CSceneRenderContext& context,
                                        const CLitMaterialBuild& build) {
  const CMaterialDesc& desc = build.material->getMaterialDesc(context);
  SL::CShaderBuildOptions options;
  options.ps20 = context.getPixelShaderModel() > CSceneRenderContext::PixelShader14;
  options.vertexFormat = build.vertexData ? build.vertexData->getFormat() : 0;
  options.firstTexCoordSet = LitFirstTexCoordSet;
  options.colorWriteMask = desc.colorWriteMask;
  options.alphaTest = desc.alpha_test;
  options.alphaRef = desc.alpha_test_threshold;
  options.skinning = build.skinVariant == 1;
  options.owner = build.material;
  // Lighting reads the normal and the tangent frame, so they are skinned too.
  return addSkinningCode(build.skinVariant, options, true);
}

void setLitPassStates(Driver3D::CStateBlock& block, bool doubleSided) {
  block.setCullMode(doubleSided ? Driver3D::CullNone : Driver3D::CullCounterClockwise);
  block.setZWrite(false);
}

bool compileLitTree(SL::CNode& root, Util::CSmartPtr<SL::CShader>& entry, Driver3D::IDriver& driver,
                    const SL::CShaderBuildOptions& options, const CLitMaterialBuild&) {
  return root.buildShader(entry, driver, options);
}

TLitTreeCompiler setLitTreeCompiler(TLitTreeCompiler compiler) {
  TLitTreeCompiler previous = litTreeCompiler;
  litTreeCompiler = compiler ? compiler : compileLitTree;
  return previous;
}

bool buildLitShader(Util::CSmartPtr<SL::CShader>& entry, CSceneRenderContext& context,
                    const CLitMaterialBuild& build) {
  CMaterialBase& material = *build.material;
  const CMaterialDesc& desc = material.getMaterialDesc(context);
  const uint32_t flags = currentRenderFlags(context);
  CLightMaterialBase* lightMaterial = build.lightMaterial;
  TNode lightFactor =
      lightMaterial ? lightMaterial->getProgramNode(context, build.lightName) : nullptr;
  const bool normalMap = (flags & RenderNoNormalMaps) == 0;

  TNode d =
      build.lightFromLightMap ? bakedLight(desc, build) : liveLight(context, desc, build, flags);
  TNode shadow = COmniLight::buildShadowShadeTree(context, build);
  if (shadow) d = SL::mul(d, shadow);
  // A light map holds the light's fall-off and projection already.
  const bool live = !build.lightFromLightMap;
  if (live && build.attenuationOn) d = SL::mul(d, attenuation());
  if (live && build.spotMode == COmniLight::SpotOn) d = SL::mul(d, spotProjection());
  if (material.lightMaskMap && material.lightMaskTexCoordSet >= 0)
    d = SL::mul(d, makeTextureNode(material.lightMaskMap.get(), material.lightMaskTexCoordSet));
  if (desc.direct_lighting_factor) d = SL::mul(d, desc.direct_lighting_factor);
  if (lightFactor) d = SL::mul(d, lightFactor);
  if ((flags & RenderNoLightMaps) == 0) d = addBaseTerms(d, context, desc, build, normalMap);
  if (desc.alpha_test && desc.alpha_test_threshold > 0 && desc.diffuse)
    d = SL::separateAlpha(d, SL::alpha(desc.diffuse));

  const bool compiled =
      litTreeCompiler(*d, entry, *context.getDriver(), litBuildOptions(context, build), build);
  if (entry)
    for (bool unfogged : {false, true})
      setLitPassStates(entry->getStateBlock(unfogged), desc.double_sided);
  return compiled;
}

}  // namespace Engine
