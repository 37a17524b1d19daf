#pragma once
// Lens flares: a glow at a bright point of the scene and a string of glares along the line from
// it through the screen centre, faded in and out by an occlusion query on the point, with a
// fade state of its own for every view that renders the scene.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

#include "driver3d/texture.h"
#include "engine/instance.h"
#include "engine/model.h"
#include "util/base/obs_ptr.h"
#include "util/base/smart_ptr.h"
#include "util/math/rgba.h"

namespace Driver3D {
class IDriver;
class IOcclusionQuery;
}  // namespace Driver3D

namespace Engine {

class CLensFlare : public IModel {
 public:
  static constexpr int NumElements = 10;

  explicit CLensFlare(const std::string& flareName = "");
  void getClassName(std::string& className) const override { className = "CLensFlare"; }
  void serial(Util::IMStream& stream) override;
  CInstance* createInstance() override;
  int uploadTextures(CSceneRenderContext& context) override;
  const std::string& getKey() const override { return name; }

  std::array<Util::CSmartPtr<Driver3D::CTexture>, NumElements> textures;
  Util::CRGBA color{255, 255, 255, 255};
  Util::CRGBA auxColor{0, 0, 0, 255};
  std::array<float, NumElements> sizes;
  float fadedSize = 0.0f;
  bool blendSizeWithIntensity = false;
  float rotationDegrees = 0.0f;
  std::array<float, NumElements> positions;
  float fadeTime = 1.0f;
  float spread = 1.0f;
  bool fadeWithScreenDistance = false;
  float maxScreenDistance = 1.0f;
  bool scaleWithDepth = false;
  bool auxColorEnabled = false;
  float auxValue = 0.0f;
  bool cameraFacing = true;
  std::string name;
};

class CLensFlareInstance : public CInstance {
 public:
  struct CViewState {
    float intensity = 0.0f;
    Driver3D::IOcclusionQuery* queries[2] = {nullptr, nullptr};
    int64_t runStartFrame = -2;
    int64_t lastFrame = -2;
    int64_t framesSinceResult = 1;
  };
  // Asks the previous frame's query for its status without flushing.
  using TPoll = std::function<int()>;

  explicit CLensFlareInstance(CLensFlare* flareModel = nullptr) : CInstance(flareModel) {}
  ~CLensFlareInstance() override;
  void getClassName(std::string& className) const override { className = "CLensFlareInstance"; }
  void computeAABBox(Util::CAABBox& box) override;
  bool isRenderable() const override { return true; }
  bool isLightable() const override { return false; }
  bool isDrawnLast() const override { return true; }
  void testOcclusion(CSceneRenderContext& context) override;
  void renderLate(CSceneRenderContext& context) override;

  // What occlusion tests after late draws expect: no vertex shader, identity model matrix.
  static void resetDriverState(CSceneRenderContext& context);

  // One frame's bookkeeping of a view state at driver frame `frame`: polls the previous query
  // when the flare was drawn in the frame before within one run, starts a new run after a
  // skipped frame and fades towards the result. Returns whether a new query is to be issued.
  static bool advanceFrame(CViewState& state, int64_t frame, const TPoll& poll, float fadeTime,
                           double elapsedMilliseconds);

  // The state of the scene's current view, made on first use.
  CViewState& getViewState();
  const std::unordered_map<int, CViewState>& getViews() const { return views; }

 private:
  // Forgets queries of a driver that is gone or replaced, releasing them while it lives.
  void dropQueries(bool release);
  void draw(CSceneRenderContext& context, CViewState& state, const CLensFlare& m, int px, int py);

  Util::CObsPtr<Driver3D::IDriver> driver;
  std::unordered_map<int, CViewState> views;
};

}  // namespace Engine
