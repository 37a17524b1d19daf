// A 640 x 480 frame of 100 boxes on a floor under an omni light, after the depth pre-pass:
// with stencil shadow volumes against the same frame with shadow mode 0, caches warm; and the
// cold first frame (lit shader builds, silhouettes) apart. Under a spot looking down, the
// shadow techniques side by side: stencil volumes, penumbra wedges and shadow maps of 1 and 21
// samples.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "driver3d/driver.h"
#include "engine/frustum.h"
#include "engine/linear_layout.h"
#include "engine/omni_light.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "engine/static_shaders.h"
#include "headless_driver.h"
#include "bench_scene.h"
#include "lit_box_scene.h"
#include "util/image/bitmap.h"
#include "util/lua/math.h"
#include "util/lua/state.h"

namespace {

constexpr int Width = 640, Height = 480;
constexpr int BoxesPerSide = 10;

class CLitWorld {
 public:
  CLitWorld(int shadowMode, float lightHeight, bool spot = false)
      : driver(Bench::makeDriver("lighting pass bench", Width, Height)) {
    Bench::setUpSceneRender(context, *driver, lua, frustum, scene);
    Engine::initStaticShaders(*driver);
    setUpScreenTargets();
    placeCamera();
    scene.setDefaultShadowModes(shadowMode, 1);
    addFloor();
    addBoxes();
    light = new Engine::COmniLight;
    light->setColor(Util::CRGBA(255, 230, 200, 255));
    light->setRadius(40.0f);
    Util::CMatrix34 placement = Util::CMatrix34::Identity;
    placement.setTrans(2.0f, lightHeight, 12.0f);
    light->setLocalMatrix(placement);
    if (spot) makeSpot(placement);
    scene.addInstance(light);
  }
  ~CLitWorld() {
    scene.clear();
    context.viewBuffer = nullptr;
    context.viewSpaceCoordTex = nullptr;
    std::filesystem::current_path(previousDirectory);
    floorMesh = nullptr;
    boxMesh = nullptr;
    context.release();
    context.setDriver(nullptr);
    Bench::releaseDriver(driver);
  }

  void renderFrame() {
    Bench::renderClearedFrame(*driver, scene, context);
    // Reading the frame back makes its time include the drawing, not only its submission.
    Util::CBitmap frame;
    driver->grabBackBuffer(frame);
  }

 private:
  // What penumbra wedges render through: the visibility buffer, the view-space coordinates and
  // the coverage shaders' files.
  void setUpScreenTargets() {
    previousDirectory = std::filesystem::current_path();
    std::filesystem::current_path(QARVEL_ENGINE_DATA);
    context.viewBuffer = driver->createRenderableTexture2D(1, Width, Height, "vbuffer", false);
    context.viewSpaceCoordTex =
        driver->createRenderableTexture2D(2, Width, Height, "view_space_coord_tex", false);
  }

  // Looking straight down, its frustum wide enough to hold the whole floor: the shadow map
  // covers no more, and a spot without a texture lights beyond it.
  void makeSpot(Util::CMatrix34 placement) {
    light->setSpotMode(Engine::COmniLight::SpotOn);
    const float slope = 24.0f / placement.getTrans().y;
    Engine::CFrustum::CParams params;
    params.set(-slope, slope, slope, -slope, 1.0f, 60.0f);
    light->setSpotParams(params);
    light->setShadowMapSize(512);
    placement.setRot(Util::CVector(1, 0, 0), Util::CVector(0, 0, 1), Util::CVector(0, -1, 0));
    light->setLocalMatrix(placement);
  }

  void placeCamera() {
    frustum.setParams(-4.0f / 3.0f, 4.0f / 3.0f, 1, -1, 1, 1000);
    const Util::CVector eye(0, 16, -10), target(0, 0, 12);
    const Util::CVector k = (target - eye).normed();
    const Util::CVector i = Util::crossProduct(Util::CVector(0, 1, 0), k).normed();
    Util::CMatrix34 placement = Util::CMatrix34::Identity;
    placement.setRot(i, Util::crossProduct(k, i), k);
    placement.setTrans(eye);
    frustum.setMatrix(placement);
  }

  // The wall mesh laid flat, facing up.
  void addFloor() {
    floorMesh =
        LitScene::makeWallMesh(LitScene::litMaterial({0.7f, 0.7f, 0.6f}, 0.2f).get(), 20.0f, 20);
    Engine::CMeshInstance* floor =
        LitScene::placeInstance(scene, *floorMesh, Util::CVector(0, 0, 12));
    Util::CMatrix34 placement = Util::CMatrix34::Identity;
    placement.setRot(Util::CVector(1, 0, 0), Util::CVector(0, 0, 1), Util::CVector(0, -1, 0));
    placement.setTrans(0, 0, 12);
    floor->setLocalMatrix(placement);
    floor->setReceivesShadows(true);
  }

  void addBoxes() {
    boxMesh = LitScene::makeBoxMesh(LitScene::litMaterial({0.5f, 0.6f, 0.9f}, 0.2f).get());
    for (int row = 0; row < BoxesPerSide; ++row)
      for (int column = 0; column < BoxesPerSide; ++column) {
        const Util::CVector at(2.5f * float(column) - 11.25f, 0.5f, 2.5f * float(row) + 1.0f);
        Engine::CMeshInstance* box = LitScene::placeInstance(scene, *boxMesh, at);
        box->setCastsShadows(true);
        box->setReceivesShadows(true);
      }
  }

  Util::CLuaState lua;
  std::unique_ptr<Driver3D::IDriver> driver;
  Engine::CSceneRenderContext context;
  Engine::CFrustum frustum;
  Engine::CScene scene;
  Util::CSmartPtr<Engine::CMesh> floorMesh, boxMesh;
  Engine::COmniLight* light = nullptr;
  std::filesystem::path previousDirectory;
};

// The argument is the light's height over the floor: the lower the light, the longer the
// shadows and the more pixels the volumes cover.
void warmFrames(benchmark::State& state, int shadowMode) {
  CLitWorld world(shadowMode, float(state.range(0)));
  world.renderFrame();  // builds the lit shaders and the silhouettes
  for (auto _ : state) world.renderFrame();
}

void BM_LitFrameStencilShadows(benchmark::State& state) { warmFrames(state, 1); }
BENCHMARK(BM_LitFrameStencilShadows)->Unit(benchmark::kMillisecond)->Arg(20)->Arg(9);

void BM_LitFrameNoShadows(benchmark::State& state) { warmFrames(state, 0); }
BENCHMARK(BM_LitFrameNoShadows)->Unit(benchmark::kMillisecond)->Arg(20)->Arg(9);

// Arguments: the shadow mode (0 none, 1 stencil volumes, 2 penumbra wedges, 4 and 8 shadow
// maps of 1 and 21 samples), then the spot's height.
void BM_SpotLitFrame(benchmark::State& state) {
  CLitWorld world(int(state.range(0)), float(state.range(1)), true);
  world.renderFrame();
  for (auto _ : state) world.renderFrame();
}
BENCHMARK(BM_SpotLitFrame)->Unit(benchmark::kMillisecond)->ArgsProduct({{0, 1, 2, 4, 8}, {20, 9}});

// A new device and scene each time: the first frame's shader builds and silhouettes.
void BM_LitFirstFrameStencilShadows(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto world = std::make_unique<CLitWorld>(1, 20.0f);
    state.ResumeTiming();
    world->renderFrame();
    state.PauseTiming();
    world.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LitFirstFrameStencilShadows)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
