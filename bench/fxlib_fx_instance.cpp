// One frame of an FX instance holding 100,000 camera-facing particles (two locateds of 50,000
// with size and colour makers, no element dies): the instance's afterRender, against the
// system's own simulation step followed by its blended draw pass on an identical system. The
// bridge should cost nothing per particle.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "driver3d/driver.h"
#include "driver3d/texture_fn.h"
#include "driver3d/texture_proc.h"
#include "engine/frustum.h"
#include "engine/scene_render_context.h"
#include "fxlib/fx_instance.h"
#include "fxlib/particle_system.h"
#include "fxlib/ps_color_makers.h"
#include "fxlib/ps_face_look_at.h"
#include "fxlib/ps_float_makers.h"
#include "fxlib/ps_located.h"
#include "fxlib/register.h"
#include "headless_driver.h"

namespace {

using Util::CRGBA;
using Util::CVector;

// Two locateds of this size make the 100,000 particles of a frame, which is why run() counts 2 *
// PerLocated items.
constexpr uint32_t PerLocated = 50000;
// The scene clock counts in milliseconds. The plain arm scales the same constant to 20 * 0.001 =
// 0.02 for its step, so both arms move on by the same time per frame.
constexpr double FrameMilliseconds = 20.0;

class CWhite : public Driver3D::I2DTexFn {
 public:
  CRGBA getTexel(float, float) override { return CRGBA::White; }
};

// Called once per arm, so that both start from identical systems and neither inherits particles
// the other has aged.
Util::CSmartPtr<FXLIB::CParticleSystem> makeSystem() {
  Util::CSmartPtr<FXLIB::CParticleSystem> system(new FXLIB::CParticleSystem);
  for (int l = 0; l < 2; ++l) {
    auto* located = new FXLIB::CPSLocated;
    located->setMaxSize(PerLocated);
    // At steps of 0.02 a life of 1.0e6 lasts 50 million frames, so the particle count stays fixed
    // for the run.
    located->setInitialLife(1.0e6f);
    system->attach(located);
    auto* faces =
        new FXLIB::CPSFaceLookAt(new Driver3D::CTexture2DProc(new CWhite, 4, 4, "bench white"));
    located->bind(faces);
    faces->setSizeMaker(new FXLIB::CPSFloatBlender(0.1f, 1.0f));
    faces->setColorMaker(new FXLIB::CPSColorBlender(CRGBA(255, 128, 0), CRGBA(0, 64, 255)));
    // Particles fill a grid of 100 columns by 500 rows in the xz plane: i = 12,345 lands at x =
    // 45, z = 123. Both locateds use the same places.
    for (uint32_t i = 0; i < PerLocated; ++i)
      located->createElement(CVector(float(i % 100), 0.0f, float(i / 100)), CVector(0, 0, 0.1f),
                             nullptr, 0, 0, false);
  }
  return system;
}

struct CFrameSet {
  std::unique_ptr<Driver3D::IDriver> driver;
  Engine::CFrustum frustum;
  Engine::CSceneRenderContext context;

  // The order matters: the video driver choice must be in the environment before the driver is
  // made, and the library's resources need that driver. The final 0 of setenv keeps a value the
  // user has already set.
  CFrameSet() {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    driver = Bench::makeDriver("fx instance");
    FXLIB::initDriverResources(driver.get());
    Util::CMatrix34 camera;
    camera.t = CVector(50, 250, -300);
    frustum.setMatrix(camera);
    context.setDriver(driver.get());
    // The context is given the address of a member, so the frustum has to live as long as the
    // context is used.
    context.setFrustum(&frustum);
  }
  // Tears down in reverse: the library's resources go while their driver still exists, and the
  // context lets go of its pointer before the driver is released.
  ~CFrameSet() {
    FXLIB::releaseDriverResources();
    context.setDriver(nullptr);
    Bench::releaseDriver(driver);
  }
  template <class TDraw>
  void run(benchmark::State& state, TDraw draw) {
    double now = 0.0;
    for (auto _ : state) {
      // The clock moves before the draw, so the first frame is at 20 ms and successive frames are
      // 20 ms apart.
      now += FrameMilliseconds;
      context.setCurrentTime(now);
      driver->beginScene();
      draw();
      driver->endScene();
      driver->present();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2 * PerLocated);
  }
};

void BM_FXInstanceAfterRender(benchmark::State& state) {
  CFrameSet frames;
  // Declared after frames and so destroyed before it, while the driver is still alive. The
  // temporary smart pointer ends with this statement; from then on the system lives by the hold
  // the instance has on it.
  Engine::CFXInstance instance(nullptr, makeSystem().get());
  frames.run(state, [&] { instance.afterRender(frames.context); });
}

void BM_SystemStepThenDraw(benchmark::State& state) {
  CFrameSet frames;
  Util::CSmartPtr<FXLIB::CParticleSystem> system = makeSystem();
  system->setDriver(frames.driver.get());
  // Set once, outside the timed loop, because the camera does not move between frames.
  system->setViewMatrix(frames.frustum.getViewMatrix());
  const float dt = float(FrameMilliseconds * 0.001);
  frames.run(state, [&] {
    // Pass 0 simulates and pass 2 draws, in that order, so that the frame shows the particles as
    // just moved.
    system->step(0, dt, nullptr);
    system->step(2, dt, nullptr);
  });
}

BENCHMARK(BM_FXInstanceAfterRender)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SystemStepThenDraw)->Unit(benchmark::kMillisecond);

}  // namespace
