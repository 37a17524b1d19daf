#pragma once
// Environment probes: the cube-map and planar (mirror) probe models, and the instances through
// which the render traversal collects and renders them.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "driver3d/driver.h"
#include "driver3d/render_target_pool.h"
#include "driver3d/texture.h"
#include "engine/instance.h"
#include "engine/light.h"
#include "engine/model.h"
#include "util/base/obs_ptr.h"
#include "util/math/vector.h"

namespace Engine {

class CCubicProbe : public IModel {
 public:
  static constexpr int32_t DefaultFaceSize = 128;

  explicit CCubicProbe(const std::string& probeName = "") : name(probeName) {}
  void getClassName(std::string& className) const override { className = "CCubicProbe"; }
  // pooled, size, blur passes, name; no tag, no version.
  void serial(Util::IMStream& stream) override;
  CInstance* createInstance() override;
  // A pooled probe leaves one cube target of its size in the pool before the first frame.
  int uploadTextures(CSceneRenderContext& context) override;
  const std::string& getKey() const override { return name; }

  bool isPooled() const { return pooled; }
  int32_t getFaceSize() const { return size; }
  int32_t getBlurPasses() const { return blurPasses; }
  void setPooled(bool isPooled) { pooled = isPooled; }
  void setFaceSize(int32_t faceSize) { size = faceSize; }
  void setBlurPasses(int32_t passes) { blurPasses = passes; }

 private:
  bool pooled = false;
  int32_t size = DefaultFaceSize;
  int32_t blurPasses = 0;
  std::string name;
};

class CPlanarProbe : public IModel {
 public:
  explicit CPlanarProbe(const std::string& probeName = "") : name(probeName) {}
  void getClassName(std::string& className) const override { className = "CPlanarProbe"; }
  // width, height, name; no tag, no version.
  void serial(Util::IMStream& stream) override;
  CInstance* createInstance() override;
  const std::string& getKey() const override { return name; }

  float getWidth() const { return width; }
  float getHeight() const { return height; }
  void setSize(float mirrorWidth, float mirrorHeight) {
    width = mirrorWidth;
    height = mirrorHeight;
  }

 private:
  float width = 0.0f;
  float height = 0.0f;
  std::string name;
};

class CProbeInstanceBase : public CInstance {
 public:
  enum EKind : int32_t { KindPlanar = 0, KindCubic = 1, KindBase = 2 };
  using TUser = std::pair<CInstance*, uint32_t>;  // holder instance, probe index

  CProbeInstanceBase(IModel* probeModel, int32_t probeKind)
      : CInstance(probeModel), kind(probeKind) {}
  bool isRenderable() const override { return false; }
  // A probe occupies its position only.
  void computeAABBox(Util::CAABBox& box) override;
  // The 'inst' record, then the light-mask flag.
  void serial(Util::IMStream& stream) override;

  // Hides or shows the instances that use the probe, so they stay out of its own render.
  void hideUsers(bool hide);
  // Of every user: the largest probe projection scale (0 without users).
  float getLargestProjectionScale(CSceneRenderContext& context, bool planar, bool flag);

  CProbeInstanceBase* getNextInChain() const { return nextInChain; }
  void setNextInChain(CProbeInstanceBase* next) { nextInChain = next; }
  std::vector<TUser>& getUsers() { return users; }
  int32_t getKind() const { return kind; }
  bool isDistorted() const { return distorted; }
  bool isLightMaskEnabled() const { return lightMaskEnabled; }
  void setLightMaskEnabled(bool enabled) { lightMaskEnabled = enabled; }

 private:
  CProbeInstanceBase* nextInChain = nullptr;
  std::vector<TUser> users;
  int32_t kind;
  bool lightMaskEnabled = false;
  bool distorted = false;
};

class CCubicProbeInstance : public CProbeInstanceBase {
 public:
  explicit CCubicProbeInstance(IModel* probeModel = nullptr)
      : CProbeInstanceBase(probeModel, KindCubic) {}
  void getClassName(std::string& className) const override { className = "CCubicProbeInstance"; }
  // Tag 'cbpr', then the base part.
  void serial(Util::IMStream& stream) override;
  // The instance extra data, version 1, then the light of the light mask.
  void serialExtra(Util::IMStream& stream) override;
  // Renders the environment map (and the light mask) and redraws the users with them.
  void render(CSceneRenderContext& context) override;

  Driver3D::CTexture* getEnvMap() const { return envMap.get(); }
  CLight* getLight() const { return light.get(); }
  void setLight(CLight* maskLight) { light = maskLight; }

 private:
  // The map of this frame: leased from the pool, or the owned one made on first use (null when
  // the driver cannot make it).
  Driver3D::CTexture* acquireEnvMap(CSceneRenderContext& context, const CCubicProbe& probe,
                                    Driver3D::CRenderTargetLease& lease);
  // False when the blur cannot run; the caller's state record puts the frame back then.
  bool renderFaces(CSceneRenderContext& context, const CCubicProbe& probe, Driver3D::CTexture* map);
  // The second probe texture: the light's screen-space mask, or null.
  Driver3D::CTexture* renderLightMask(CSceneRenderContext& context,
                                      const Driver3D::CViewport& savedViewport,
                                      Driver3D::CRenderTargetLease& colour);

  Util::CSmartPtr<Driver3D::CTexture> envMap;
  // The owned map's faces must be rendered: it is new, or its contents were lost.
  bool envMapStale = false;
  Util::CObsPtr<CLight> light;
};

class CPlanarProbeInstance : public CProbeInstanceBase {
 public:
  explicit CPlanarProbeInstance(IModel* probeModel = nullptr)
      : CProbeInstanceBase(probeModel, KindPlanar), corners(4) {}
  void getClassName(std::string& className) const override { className = "CPlanarProbeInstance"; }
  // Tag 'pprb', version 0, then the base part.
  void serial(Util::IMStream& stream) override;

  // The mirror rectangle in the local XZ plane, 2a wide along X and 2b along Z.
  void setCorners(float a, float b);
  const std::vector<Util::CVector>& getCorners() const { return corners; }
  // The scene view id under which the probe renders, taken from the scene at first use.
  int32_t getViewId();
  // Renders the reflection and refraction seen in the mirror and redraws the users with them.
  void render(CSceneRenderContext& context) override;

 private:
  int32_t viewId = -1;
  std::vector<Util::CVector> corners;
};

}  // namespace Engine
