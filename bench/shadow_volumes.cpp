// A 640 x 480 frame of 100 boxes on a floor under an omni light: the depth and ambient pass
// alone, with the boxes' stencil shadow volumes, and with their penumbra wedges (the view-space
// pass, the hard shadow and the wedges into the visibility buffer); warm caches, and the first
// frame of a new light apart.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "driver3d/driver.h"
#include "driver3d/shader.h"
#include "driver3d/state_block.h"
#include "engine/frustum.h"
#include "engine/light_info.h"
#include "engine/omni_light.h"
#include "engine/scene_render_context.h"
#include "engine/static_shaders.h"
#include "shadow_caster.h"
#include "util/image/bitmap.h"
#include "util/lua/math.h"
#include "util/lua/state.h"

namespace {

using ShadowTest::CCaster;
using Util::CMatrix34;
using Util::CVector;

// A small world owns the driver, the render context, the light and the boxes, and draws one frame
// in the shadow mode it is asked for. The steady benchmarks draw one frame untimed and then repeat
// it; the first-frame ones replace the light before every timed frame. In both, the frame is read
// back inside the timed part. A light is usable only once it has been related to the boxes, so
// newLight and relate go together.
constexpr int Width = 640, Height = 480;

// Construction sets up everything a frame needs and destruction takes it down in a fixed order, so
// each benchmark can hold one world as a local and leave its set-up and teardown outside the timed
// loop.
class CShadowWorld {
 public:
  enum EShadows { NoShadows, StencilVolumes, PenumbraWedges };

  CShadowWorld() {
    // The working directory belongs to the whole process, so the old one is kept here and put back
    // by the destructor for whichever benchmark runs next.
    previousDirectory = std::filesystem::current_path();
    std::filesystem::current_path(QARVEL_ENGINE_DATA);
    driver.reset(Driver3D::createDriver());
    Driver3D::CDisplayMode mode;
    mode.width = Width;
    mode.height = Height;
    driver->create(mode, "shadow volume bench", false, 0);
    Util::registerLuaMathAPI(lua);
    lua.openStandardLibraries();
    // The context receives its driver, shader model and Lua state before init.
    context.setDriver(driver.get());
    context.setPixelShaderModel(Engine::CSceneRenderContext::PixelShader20);
    context.setLuaState(&lua);
    context.init();
    Engine::initStaticShaders(*driver);
    context.viewBuffer = driver->createRenderableTexture2D(1, Width, Height, "vbuffer", false);
    context.viewSpaceCoordTex = driver->createRenderableTexture2D(
        Driver3D::CTexture::ColorBufferFP16, Width, Height, "view_space_coord_tex", false);
    // The window is 2 wide and 1.5 high, the same 4:3 shape as 640 x 480, so boxes are not
    // stretched. Change it together with Width and Height.
    frustum.setParams(-1, 1, 0.75f, -0.75f, 1, 1000);
    placeCamera(CVector(0, 14, -16), CVector(0, 0, 2));
    context.setFrustum(&frustum);
    makeBlocks();
    floor =
        std::make_unique<CCaster>(ShadowTest::makeBox(CVector(0, -0.1f, 0), CVector(14, 0.1f, 14)));
    floor->setMotionType(Engine::CInstance::MotionStatic);
    light = std::make_unique<Engine::COmniLight>();
    newLight();
    // Rows are made from the far side towards the camera, which stands at z = -16: j = 9 gives z =
    // 9.9 and j = 0 gives z = -9.9. Since drawing follows the order of the vector, nearer boxes
    // come after those they may cover.
    for (int j = 9; j >= 0; --j)
      for (int i = 0; i < 10; ++i) {
        auto box = std::make_unique<CCaster>(
            ShadowTest::makeBox(CVector(0, 0, 0), CVector(0.4f, 0.6f, 0.4f)));
        CMatrix34 placement = CMatrix34::Identity;
        // The offset centres the grid on the origin: i = 0 gives x = -9.9 and i = 9 gives 19.8 -
        // 9.9 = 9.9.
        placement.setTrans(float(i) * 2.2f - 9.9f, 0.6f, float(j) * 2.2f - 9.9f);
        box->setLocalMatrix(placement);
        box->updateWorldMatrix();
        boxes.push_back(std::move(box));
      }
    // Needs both the light and the filled box list, so it comes last.
    relate();
  }
  // The light goes first, while the boxes it is linked to still exist. Device data, the view-space
  // pass and the context follow while the driver is alive, and only then is the driver itself
  // released.
  ~CShadowWorld() {
    light.reset();
    for (auto& box : boxes) box->releaseDeviceData();
    floor->releaseDeviceData();
    viewSpacePass.reset();
    context.release();
    context.setDriver(nullptr);
    driver->release();
    driver.reset();
    std::filesystem::current_path(previousDirectory);
  }

  // A light whose relations and silhouettes are still to be made.
  void newLight() {
    light = std::make_unique<Engine::COmniLight>();
    CMatrix34 placement = CMatrix34::Identity;
    placement.setTrans(1, 9, -1);
    light->setLocalMatrix(placement);
    light->updateWorldMatrix();
    light->setSourceRadius(0.5f);
    // The entries were linked to the light just replaced, so they must not reach a frame drawn
    // with the new one.
    casters.clear();
  }
  // Makes one relation per box and none for the floor, which therefore is not among the casters
  // handed to the light. It appends, so a second call without newLight would leave 200 entries for
  // 100 boxes and draw each shadow twice.
  void relate() {
    for (auto& box : boxes) {
      auto* info = new Engine::CLightInfo;
      Engine::CLightInfo::link(info, box.get(), static_cast<Engine::CLight*>(light.get()),
                               box->getLightRelationsHead(), light->getRelationsHead());
      casters.push_back(info);
    }
  }

  // The ambient pass runs in every mode and comes first, so the shadow passes find the scene's
  // depth already in place. Without shadows the frame ends there, which makes that mode the base
  // to subtract from the other two.
  void renderFrame(EShadows shadows) {
    driver->beginScene();
    driver->clear(Driver3D::IDriver::ClearColour | Driver3D::IDriver::ClearDepth |
                      Driver3D::IDriver::ClearStencil,
                  Util::CRGBA(0, 0, 0, 255), 1.0f, 0);
    driver->setViewport(Driver3D::CViewport());
    driver->setViewMatrix(frustum.getViewMatrix());
    context.applyCamera();
    drawAll(ambientBlock, &Engine::getStaticTransformShader());
    // Spans 0 to 1 on both axes, so the shadow work is not narrowed to a part of the screen.
    Engine::CScreenRect all;
    all.setCorners(0, 0, 1, 1);
    if (shadows == StencilVolumes) {
      light->renderStencilShadows(context, all, casters, false);
    } else if (shadows == PenumbraWedges) {
      // Has to run before the wedges in every frame, as they work from the coordinates it draws.
      drawViewSpaceCoordinates();
      light->renderWedges(context, all, casters, true);
    }
    driver->endScene();
  }

  Driver3D::IDriver& getDriver() { return *driver; }

 private:
  // Builds a right, up, forward basis from two cross products. For the camera used here, forward
  // is (0, -14, 18) normed, about (0, -0.61, 0.79), which gives right (1, 0, 0) and up about (0,
  // 0.79, 0.61). Up needs no norming because its two factors are perpendicular unit vectors. Eye
  // and target must differ and must not lie on one vertical line, or a zero vector would be
  // normed.
  void placeCamera(const CVector& eye, const CVector& target) {
    const CVector forward = (target - eye).normed();
    const CVector right = Util::crossProduct(CVector(0, 1, 0), forward).normed();
    CMatrix34 placement = CMatrix34::Identity;
    placement.setRot(right, Util::crossProduct(forward, right), forward);
    placement.setTrans(eye);
    frustum.setMatrix(placement);
  }

  void makeBlocks() {
    ambientBlock.setConstantColor(Util::CRGBA(40, 40, 40, 255));
    viewSpacePass = std::make_unique<ShadowTest::CViewSpacePass>();
  }

  void drawAll(const Driver3D::CStateBlock& block, Driver3D::CVertexShader* shader) {
    driver->setupStateBlock(block);
    driver->setVertexShader(shader);
    floor->drawSolid(*driver);
    for (auto& box : boxes) box->drawSolid(*driver);
  }

  void drawViewSpaceCoordinates() {
    // The floor is included although it casts nothing, because shadows fall on it. The list is
    // rebuilt per frame, so this small cost counts towards the wedge times.
    std::vector<CCaster*> drawn = {floor.get()};
    for (auto& box : boxes) drawn.push_back(box.get());
    viewSpacePass->draw(context, drawn);
  }

  std::filesystem::path previousDirectory;
  // Declared ahead of the context, which holds a pointer to it, so it is destroyed after the
  // context.
  Util::CLuaState lua;
  std::unique_ptr<Driver3D::IDriver> driver;
  Engine::CSceneRenderContext context;
  Engine::CFrustum frustum;
  Driver3D::CStateBlock ambientBlock;
  std::unique_ptr<ShadowTest::CViewSpacePass> viewSpacePass;
  std::unique_ptr<CCaster> floor;
  std::vector<std::unique_ptr<CCaster>> boxes;
  std::unique_ptr<Engine::COmniLight> light;
  Engine::TLightInfoList casters;
};

// Reads the frame back, so that its time includes the drawing, not only its issue.
void finish(Driver3D::IDriver& driver) {
  Util::CBitmap frame;
  driver.grabBackBuffer(frame);
}

void runFrames(benchmark::State& state, CShadowWorld::EShadows shadows) {
  CShadowWorld world;
  world.renderFrame(shadows);  // builds the shaders and silhouettes the frame uses
  for (auto _ : state) {
    world.renderFrame(shadows);
    finish(world.getDriver());
  }
}

void BM_FrameWithoutShadows(benchmark::State& state) { runFrames(state, CShadowWorld::NoShadows); }
BENCHMARK(BM_FrameWithoutShadows)->Unit(benchmark::kMillisecond);

void BM_FrameWithStencilVolumes(benchmark::State& state) {
  runFrames(state, CShadowWorld::StencilVolumes);
}
BENCHMARK(BM_FrameWithStencilVolumes)->Unit(benchmark::kMillisecond);

void BM_FrameWithPenumbraWedges(benchmark::State& state) {
  runFrames(state, CShadowWorld::PenumbraWedges);
}
BENCHMARK(BM_FrameWithPenumbraWedges)->Unit(benchmark::kMillisecond);

// The first frame of a new light: its silhouettes, and for wedges the light's buffers; the
// shaders stay built in the driver.
void runFirstFrames(benchmark::State& state, CShadowWorld::EShadows shadows) {
  CShadowWorld world;
  world.renderFrame(shadows);
  for (auto _ : state) {
    // Making the light and its relations is kept out of the time; what the light builds on first
    // use falls inside renderFrame and is measured.
    state.PauseTiming();
    world.newLight();
    world.relate();
    state.ResumeTiming();
    world.renderFrame(shadows);
    finish(world.getDriver());
  }
}

void BM_FirstFrameWithStencilVolumes(benchmark::State& state) {
  runFirstFrames(state, CShadowWorld::StencilVolumes);
}
BENCHMARK(BM_FirstFrameWithStencilVolumes)->Unit(benchmark::kMillisecond);

void BM_FirstFrameWithPenumbraWedges(benchmark::State& state) {
  runFirstFrames(state, CShadowWorld::PenumbraWedges);
}
BENCHMARK(BM_FirstFrameWithPenumbraWedges)->Unit(benchmark::kMillisecond);

}  // namespace
