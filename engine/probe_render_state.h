#pragma once
// What a probe render changes on the render context and the driver while it renders the scene
// from its own view, taken as found so that a render that leaves early (a pool out of targets,
// a buffer the device refuses, a failing draw) hands the frame back as it got it. The frame's
// render goes on after the probe: a camera left pointing at the probe's local frustum, hidden
// users or a probe's target still bound would spoil it or crash it.
#include <cstdint>
#include <vector>

#include "driver3d/driver.h"
#include "util/math/plane.h"
#include "util/base/obs_ptr.h"
#include "util/math/vector.h"

namespace Engine {

class CFrustum;
class CProbeInstanceBase;
class CSceneRenderContext;

// The context's viewport rectangle (x, y, width, height) as a driver viewport, and back.
Driver3D::CViewport toDriverViewport(const Util::CVector4& rect);
Util::CVector4 toContextViewport(const Driver3D::CViewport& viewport);

class CProbeRenderState {
 public:
  CProbeRenderState(CSceneRenderContext& context, CProbeInstanceBase& probe);
  CProbeRenderState(const CProbeRenderState&) = delete;
  CProbeRenderState& operator=(const CProbeRenderState&) = delete;
  // Puts everything back unless the render finished its own restoring.
  ~CProbeRenderState();
  void finished() { armed = false; }

 private:
  void restore();

  CSceneRenderContext& context;
  CProbeInstanceBase& probe;
  Driver3D::IDriver& driver;
  bool armed = true;
  uint32_t probeDepth;
  CFrustum* camera;
  Util::CVector4 viewport;
  Driver3D::CViewport driverViewport;
  uint8_t cullFlip;
  bool driverCullFlip;
  bool clipPlaneEnabled;
  Util::CPlane clipPlane;
  Driver3D::CRenderTargets targets;
  bool sceneEnded;
  int viewId;
  std::vector<uint8_t> usersHidden;
};

// Hands the probe's textures to the shading context for the users' redraw, and the previous
// ones back at the end of the scope.
class CProbeTextureSlots {
 public:
  CProbeTextureSlots(CSceneRenderContext& context, Driver3D::CTexture* reflection,
                     Driver3D::CTexture* refraction);
  CProbeTextureSlots(const CProbeTextureSlots&) = delete;
  CProbeTextureSlots& operator=(const CProbeTextureSlots&) = delete;
  ~CProbeTextureSlots();

 private:
  CSceneRenderContext& context;
  Util::CObsPtr<Driver3D::CTexture> savedReflection;
  Util::CObsPtr<Driver3D::CTexture> savedRefraction;
};

}  // namespace Engine
