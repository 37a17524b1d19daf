#pragma once
// The engine's point light; with its spot mode set, a spot light whose frustum at the light's
// placement limits the lit region and through which a texture may be projected.
#include <cstdint>
#include <memory>
#include <vector>

#include "anim/animable.h"
#include "driver3d/texture.h"
#include "engine/frustum.h"
#include "engine/light.h"
#include "engine/light_material.h"
#include "engine/look_at_animable.h"
#include "engine/screen_rect.h"
#include "util/math/rgba.h"

namespace SL {
class CShader;
}

namespace Engine {

class CLightInfo;
class CMaterialBase;

// The relations one shadow or light pass works on.
using TLightInfoList = std::vector<CLightInfo*>;

class COmniLight : public CLight {
 public:
  enum ESpotMode : int32_t { SpotOff = 0, SpotOn = 1 };

  // Tracks place a spot by "Pos" and "TargetPos" and roll it by "Roll"; "FOV" drives nothing.
  class CAnimSpot : public CAnimLookAt {
   public:
    explicit CAnimSpot(COmniLight& light) : CAnimLookAt(light) {}
  };

  // The lookup table of the specular response, addressed by (N·H, specularity).
  static constexpr const char* SpecularTableFile = "nhk.tga";

  COmniLight();
  ~COmniLight() override;

  // Makes the four lighting textures the lit shaders share, in the context's shared slots,
  // and uploads each at once: the attenuation volume, the specular table, the normaliser cube
  // map and the specular cube map of exponent 1.
  static void initSharedTextures(CSceneRenderContext& context);

  void getClassName(std::string& className) const override { className = "COmniLight"; }
  // The 'omni' tag, the light base, then the light's own fields. Reading refuses a light
  // material of another kind and a spot frustum of zero width or height.
  void serial(Util::IMStream& stream) override;

  void computeAABBox(Util::CAABBox& box) override;
  void updateWorldMatrix() override;
  bool isOmniKind() const override { return true; }
  uint32_t getLightMaterialTextureCount(CSceneRenderContext& context) override;
  bool intersects(const Util::CAABBox& box) override;
  void getLightBox(Util::CAABBox& box) override;
  void collectInstancesInBox(std::vector<CInstance*>& list) override;
  bool needsLitList() const override { return volumetric; }
  Driver3D::CTexture* getProjectedTexture() const override { return spotTexture.get(); }
  int32_t getVolumeFlags() const { return volumeFlags; }

  // ---- per-frame lighting (omni_light_lighting.cpp) ----
  // Sorts the relations, renders the shadows of the light's technique and draws the lit
  // geometry additively; with shadowsOnly, the shadow geometry alone.
  void renderShadowedLighting(CSceneRenderContext& context, bool shadowsOnly);
  void render(CSceneRenderContext& context) override;
  // The shadow geometry alone: the shadow-volume debug view.
  void renderShadows(CSceneRenderContext& context);
  // Files the entries of the light maps whose instances are visible and need no real-time
  // shadow; true when the light maps light everything this light reaches.
  bool collectRenderEntries(CSceneRenderContext& context, CRenderEntryStore& store,
                            CRenderEntryLists& tables) override;
  // The light's box (static light) or view-space cube and screen rectangle, and the spot's
  // frustum, when the context shows light boxes.
  void drawLightDebug(CSceneRenderContext& context);
  // Set once the light has traced why it draws no shadows or nothing at all.
  bool shadowModeTraced = false;

  // ---- lit materials (omni_light_lit_material.cpp) ----
  // The shader that draws the material part under this light, built once and cached in the
  // material; without lightPass, the part's unlit base pass.
  SL::CShader* getLitMaterial(CMaterialBase* part, CSceneRenderContext& context, bool basePass,
                              bool lightPass, bool hasTangentSpace, bool shadowed, bool hasIndirect,
                              Driver3D::CVertexData* vertexData, int skinVariant);
  // Builds the lit shader into entry; when a shadow-map mode's combined shader does not
  // compile, puts a multi-pass shader there instead (light, shadow term and base terms in
  // their own variants), but only when every one of its parts compiled.
  static void buildLitMaterial(Util::CSmartPtr<SL::CShader>& entry, CSceneRenderContext& context,
                               const struct CLitMaterialBuild& build);
  // The shadow term of the build's shadow mode: the penumbra-wedge visibility buffer, or the
  // filtered shadow-map comparison; null for any other mode.
  static SL::CNode* buildShadowShadeTree(CSceneRenderContext& context,
                                         const struct CLitMaterialBuild& build);

  // ---- stencil shadow volumes (omni_light_stencil.cpp) ----
  // Counts the casters' shadow volumes into the stencil buffer inside rect (non-zero where
  // shadowed); with shadowsOnly, shows them in the context's debug colours instead.
  void renderStencilShadows(CSceneRenderContext& context, const CScreenRect& rect,
                            const TLightInfoList& casters, bool shadowsOnly);

 private:
  // The light's dynamic buffers and scratch lists of shadow volumes and wedges.
  struct CShadowGeometry& getShadowGeometry();
  std::shared_ptr<struct CShadowGeometry> shadowGeometry;

 public:

  // ---- penumbra wedges (omni_light_wedges.cpp) ----
  // Accumulates the casters' soft shadow in the context's visibility buffer inside rect: the
  // hard shadow of the volumes, then the light each edge's penumbra hides or lets through.
  // first starts the buffer fully lit. A light without a source radius casts the hard shadow.
  void renderWedges(CSceneRenderContext& context, const CScreenRect& rect,
                    const TLightInfoList& casters, bool first);

 private:
  void renderFrontAndBackShadowWedges(CSceneRenderContext& context, const TLightInfoList& casters);
  // One half of every edge's wedge: the half outside the hard shadow takes the hidden light
  // away, the half inside adds the light that reaches past the edge.
  void drawWedges(CSceneRenderContext& context, const TLightInfoList& casters, bool front);
  // Writes the wedges of one half into the light's buffers; false when there is no edge.
  bool writeWedges(CSceneRenderContext& context, const TLightInfoList& casters, bool front);

 public:

  // ---- spot shadow maps (omni_light_shadow_map.cpp) ----
  // Draws the casters' depth from the spot into the light's shadow map, leasing its targets
  // first when the light holds none, and makes the map the shading context's shadow map.
  // False when no map is in place (the pool had no target, or the light is no spot): the set
  // must then be lit unshadowed, and the shading context holds no shadow map.
  bool renderShadowMap(CSceneRenderContext& context, const TLightInfoList& casters, bool first);
  // One depth render from the spot into the given targets, cleared to clearColour (depth 1,
  // stencil 0) when first. Moving casters draw with depthMaterial one by one, static ones
  // through the scene's render-entry tables.
  void renderDepthPass(CSceneRenderContext& context, const TLightInfoList& casters, bool first,
                       CMaterialBase* depthMaterial, Driver3D::CTexture* colourTarget,
                       Driver3D::CTexture* depthTarget, Util::CRGBA clearColour);
  // Gives both shadow-map targets back to the context's pool.
  void releaseShadowMap(CSceneRenderContext& context);
  bool hasShadowMap() const { return shadowColorTarget != nullptr; }
  Driver3D::CTexture* getShadowColorTarget() const { return shadowColorTarget.get(); }
  Driver3D::CTexture* getShadowDepthTarget() const { return shadowDepthTarget.get(); }
  // Depth textures compared by the sampler: the context's switch, the driver's answer and a
  // pixel-shader model above 1.4 must all agree.
  static bool usesHardwareShadowMaps(CSceneRenderContext& context);
  static bool usesHardwareShadowMaps(bool switchOn, bool driverReportsHardwareMaps,
                                     int32_t pixelShaderModel);

 private:
  Util::CSmartPtr<Driver3D::CTexture> shadowColorTarget;
  Util::CSmartPtr<Driver3D::CTexture> shadowDepthTarget;

 public:
  // ---- volumetric spot (omni_light_volume.cpp) ----
  // After the scene's lighting: the light scattered in the air of the spot's cone, marched per
  // pixel and added to the frame. Gives the shadow map back in every case.
  void renderVolume(CSceneRenderContext& context) override;
  // The cone in the light's space (apex at the origin, looking along +z) into
  // volumeOuterVertices, then its part on the positive side of nearPlane (light space) into
  // volumeInnerVertices, three vertices per triangle. Sliced cones split the far cap of an
  // elliptical cone into `rings` bands. Returns the number of triangles left.
  uint32_t buildVolumeGeometry(const Util::CPlane& nearPlane, bool sliced, uint32_t rings);
  // The camera's near plane, pushed 0.01 into the view and carried into the light's space.
  Util::CPlane computeVolumeNearPlane(CSceneRenderContext& context);
  // Passes the last march took (0 when it drew nothing).
  uint32_t getVolumePassCount() const { return volumePassCount; }

 private:
  uint32_t volumePassCount = 0;

 public:
  // ---- settings ----
  int32_t getSpotMode() const { return spotMode; }
  // Creates or deletes the spot frustum to match.
  void setSpotMode(int32_t mode);
  const CFrustum::CParams& getSpotParams() const { return spotParams; }
  // Throws std::invalid_argument for a frustum of zero width or height.
  void setSpotParams(const CFrustum::CParams& params);
  CFrustum* getSpotFrustum() const { return spotFrustum.get(); }
  const Util::CMatrix34& getSpotMatrix() const { return spotMatrix; }
  void setSpotTexture(Driver3D::CTexture* texture) { spotTexture = texture; }

  Util::CRGBA getColor() const { return color; }
  void setColor(Util::CRGBA newColor) { color = newColor; }
  float getRadius() const { return radius; }
  void setRadius(float newRadius);
  float getSourceRadius() const { return sourceRadius; }
  void setSourceRadius(float newRadius) { sourceRadius = newRadius; }
  CLightMaterialBase* getLightMaterial() const { return lightMaterial.get(); }
  void setLightMaterial(CLightMaterialBase* material);
  // The light material's switch when there is one.
  bool isAttenuationOn() const;
  void setAttenuationOn(bool on) { attenuationOn = on; }
  const Util::CAABBox& getStaticBox() const { return staticBox; }
  void setStaticBox(const Util::CAABBox& box);
  float getShadowBias() const { return shadowBias; }
  void setShadowBias(float bias) { shadowBias = bias; }
  bool getShadowCullFlip() const { return shadowCullFlip; }
  void setShadowCullFlip(bool flip) { shadowCullFlip = flip; }
  int32_t getShadowMapSize() const { return shadowMapSize; }
  void setShadowMapSize(int32_t size) { shadowMapSize = size; }
  bool isVolumetric() const { return volumetric; }
  void setVolumetric(bool on) { volumetric = on; }
  float getVolumeColorScale() const { return volumeColorScale; }
  void setVolumeColorScale(float scale) { volumeColorScale = scale; }

  // Filled each frame by the lighting pass.
  float viewNear = 0.0f, viewFar = 0.0f;
  Util::CVector viewPosition;
  Util::CSmartPtr<Driver3D::CTexture> volumeGoboTexture;
  float volumeColorBias = 0.0f;
  int32_t goboResolution = 64;
  int32_t volumeFlags = 0;
  int32_t volumeSubdivisions = 4;
  std::vector<Util::CVector> volumeOuterVertices, volumeInnerVertices;

 protected:
  std::unique_ptr<Anim::IAnimable> createAnimable() override;

 private:
  void serialSpot(Util::IMStream& stream);
  void updateSpotFrustum();
  void updateSpotMatrix();
  static void checkSpotParams(const CFrustum::CParams& params);

  int32_t spotMode = SpotOff;
  Util::CRGBA color;
  float radius = 1.0f;
  float sourceRadius = 1.0f;
  Util::CSmartPtr<CLightMaterialBase> lightMaterial;
  int32_t lightMaterialTextureCount = -1;
  bool attenuationOn = true;
  Util::CAABBox staticBox;
  Util::CSmartPtr<Driver3D::CTexture> spotTexture;
  std::unique_ptr<CFrustum> spotFrustum;
  CFrustum::CParams spotParams;
  Util::CMatrix34 spotMatrix = Util::CMatrix34::Identity;
  float shadowBias = 0.01f;
  bool shadowCullFlip = true;
  int32_t shadowMapSize = 256;
  bool volumetric = false;
  float volumeColorScale = 0.03f;
};

}  // namespace Engine
