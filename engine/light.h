#pragma once
// The base of every light: its relations to the instances it lights, its shadow-mode settings
// and its precomputed light maps. A light lives in its scene's light layout.
#include <cstdint>
#include <vector>

#include "engine/instance.h"
#include "engine/light_map.h"

namespace Driver3D {
class CTexture;
}

namespace Engine {

class CLight : public CInstance {
 public:
  enum EShadowMode : int32_t {
    ShadowNone = 0,
    ShadowStencil = 1,
    ShadowPenumbraWedges = 2,
    ShadowSceneDefault = 3,
    ShadowMap1 = 4,
    ShadowMap21 = 8,
  };

  CLight();
  ~CLight() override;

  bool isLight() const override { return true; }
  int prepare(CSceneRenderContext& context) override;
  // The 'ligh' record; derived lights write their own tag first.
  void serial(Util::IMStream& stream) override;
  // The instance's extra data, then the light maps (read once every instance exists).
  void serialExtra(Util::IMStream& stream) override;
  bool isRenderable() const override { return false; }
  bool isLightable() const override { return false; }
  void updateWorldMatrix() override;

  virtual void renderDebug(CSceneRenderContext&) {}
  virtual void renderVolume(CSceneRenderContext&) {}
  virtual void updateLitInstances(CSceneRenderContext& context);
  virtual bool isOmniKind() const { return false; }
  virtual void idleLightHook() {}
  virtual void getLitShadowCasters(std::vector<CInstance*>& list) const;
  virtual void getLitInstances(std::vector<CInstance*>& list) const;
  virtual uint32_t getLightMaterialTextureCount(CSceneRenderContext&) { return 0; }
  virtual Driver3D::CTexture* getProjectedTexture() const { return nullptr; }
  virtual bool intersects(const Util::CAABBox& box);
  virtual void getLightBox(Util::CAABBox& box);
  virtual void collectInstancesInBox(std::vector<CInstance*>& list);
  virtual void onInstanceStillLit(CLightInfo*) {}
  virtual void onInstanceAdded(CLightInfo*) {}
  virtual void onInstanceRemoved(CLightInfo*) {}
  virtual bool needsLitList() const { return false; }
  // Sets the classification flags from the related instances and acknowledges the changes.
  virtual void classifyLitInstances(CSceneRenderContext& context);

  // The effective technique through the given context: the scene default replaces 3, and
  // techniques the context cannot run fall back to ones it can.
  int resolveShadowMode(CSceneRenderContext& context) const;
  int resolveSecondShadowMode(CSceneRenderContext& context) const;
  static bool isSilhouetteShadowMode(int mode) { return mode == 1 || mode == 2; }
  static bool isShadowMapMode(int mode) { return mode >= 4 && mode <= 8; }
  int32_t getShadowMode() const { return shadowMode; }
  void setShadowMode(int32_t mode) { shadowMode = mode; }
  int32_t getSecondShadowMode() const { return staticShadowMode; }
  void setSecondShadowMode(int32_t mode) { staticShadowMode = mode; }

  const std::vector<Util::CSmartPtr<CLightMap>>& getLightMaps() const { return lightMaps; }
  std::vector<Util::CSmartPtr<CLightMap>>& getLightMaps() { return lightMaps; }

  // Set for a frame in which the light draws stencil shadows.
  bool isStencilShadowsUsed() const { return stencilShadowsUsed; }
  bool litsStaticCaster() const { return staticCasterLit; }
  bool litsDynamicCaster() const { return dynamicCasterLit; }
  bool litsDynamicInstance() const { return dynamicInstanceLit; }
  bool litsNonStaticInstance() const { return nonStaticInstanceLit; }

  bool needsLitInstancesUpdate() const { return litListDirty; }
  bool hasLitInstancesChanged() const { return relationsChanged; }
  void setLitInstancesChanged() { relationsChanged = true; }

  CLightInfo* getRelations() const { return relations; }
  CLightInfo*& getRelationsHead() { return relations; }
  bool wasRelatedMark() const { return wasRelated; }
  void setWasRelatedMark(bool mark) { wasRelated = mark; }
  bool stillTouchingMark() const { return stillTouching; }
  void setStillTouchingMark(bool mark) { stillTouching = mark; }

 private:
  // Moving (animated in its hierarchy) or skinned.
  static bool isDynamic(const CInstance& instance);
  void noteCaster(const CInstance& instance);

  int32_t shadowMode = ShadowSceneDefault;
  int32_t staticShadowMode = ShadowSceneDefault;
  std::vector<Util::CSmartPtr<CLightMap>> lightMaps;
  bool litListDirty = true;
  bool wasRelated = false;
  bool stillTouching = false;
  bool relationsChanged = true;
  bool stencilShadowsUsed = false;
  bool staticCasterLit = false;
  bool dynamicCasterLit = false;
  bool dynamicInstanceLit = false;
  bool nonStaticInstanceLit = false;
  CLightInfo* relations = nullptr;
};

}  // namespace Engine
