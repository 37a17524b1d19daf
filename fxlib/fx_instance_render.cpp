// The per-frame run of an FX instance, called by the render traversal once the scene has drawn
// the instance.
#include <algorithm>

#include "driver3d/driver.h"
#include "engine/frustum.h"
#include "engine/scene_render_context.h"
#include "fxlib/fx_instance.h"
#include "fxlib/particle_system.h"
#include "fxlib/ps_util.h"

namespace Engine {

namespace {

// The particle system counts in seconds, the render context's clock in milliseconds.
constexpr double SecondsPerMillisecond = 0.001;

}  // namespace

void CFXInstance::afterRender(CSceneRenderContext& context) {
  Driver3D::IDriver* driver = context.getDriver();
  if (!driver) return;
  FXLIB::CParticleSystemShape* shape = getShape();
  const double now = context.getCurrentTime() * SecondsPerMillisecond;
  // Waiting; a timeline rewound to before the start begins again with a fresh system.
  if (double(startDate) > now) {
    if (started) {
      started = false;
      restartSystem();
    }
    return;
  }
  float dt = float(context.getElapsedTime() * SecondsPerMillisecond);
  // The first step after the start covers the whole time since the start date.
  if (!started) dt += float(std::max(0.0, (now - double(dt)) - double(startDate)));
  started = true;
  lastDate = now;

  FXLIB::CParticleSystem& running = theSystem();
  running.setSystemJumped(false);
  running.setDriver(driver);
  if (CFrustum* camera = context.getFrustum())
    running.setViewMatrix(FXLIB::swapFrameYZ(camera->getViewMatrix()));
  // An instance drawn several times in one frame (mirrors, several views) moves once.
  const uint64_t frame = driver->getFrameCount();
  if (frame != lastFrame) {
    running.step(0, dt, shape);
    lastFrame = frame;
  }
  invalidateAABBox();
  running.step(2, dt, shape);
  driver->setVertexShader(nullptr);
}

}  // namespace Engine
