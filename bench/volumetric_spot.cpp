// A 640 x 480 frame of a room's floor and a few boxes' tops under a spot light, with and without
// the light's volumetric pass (64 steps a pass, shadowed by the boxes), in one pass and
// marched in stencil steps; and the spot's shadow map alone.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "driver3d/driver.h"
#include "driver3d/vertex_format.h"
#include "engine/frustum.h"
#include "engine/light_info.h"
#include "engine/material.h"
#include "engine/omni_light.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "engine/single_material_instance.h"
#include "sl/sl_util.h"
#include "bench_scene.h"
#include "headless_driver.h"
#include "util/image/bitmap.h"
#include "util/lua/state.h"

namespace {

constexpr int Width = 640, Height = 480;

// A square of the given half size in its local xy plane.
class CBenchSquare : public Engine::CSingleMaterialInstance {
 public:
  CBenchSquare(Driver3D::IVertexBuffer* shared, float halfSize)
      : vertices(shared), half(halfSize) {}
  void computeAABBox(Util::CAABBox& box) override {
    box.setCenterHalfSize(getWorldMatrix().getTrans(), Util::CVector(half, half, half));
  }
  uint32_t getVertexFormat() const override { return Driver3D::VertexPosition; }
  void render(Engine::CSceneRenderContext& context) override {
    Driver3D::IDriver& driver = *context.getDriver();
    driver.setVertexBuffer(vertices);
    driver.drawTriangles(0, 2);
  }

 private:
  Driver3D::IVertexBuffer* vertices;
  float half;
};

class CVolumeWorld {
 public:
  CVolumeWorld() : driver(Bench::makeDriver("volumetric spot bench", Width, Height)) {
    previousDirectory = std::filesystem::current_path();
    std::filesystem::current_path(QARVEL_ENGINE_DATA);
    Bench::setUpSceneRender(context, *driver, lua, frustum, scene,
                            Engine::CSceneRenderContext::PixelShader30);
    frustum.setParams(-1, 1, 0.75f, -0.75f, 1, 1000);
    coordinates = driver->createRenderableTexture2D(Driver3D::CTexture::ColorBufferFP16, Width,
                                                    Height, "view_space_coord_tex", false);
    context.viewSpaceCoordTex = coordinates;
    vertices = Bench::makeSquareVertices(*driver, 1.0f);
    Engine::CMaterialDesc desc;
    desc.lighted = false;
    desc.diffuse = SL::constantNode(0.3f, 0.3f, 0.3f, 1.0f);
    material = new Engine::CMaterial(desc);
    // The floor faces up, 5 below the eye; four boxes' tops float over it.
    addSquare(0, -5, 15, 12);
    for (float x : {-4.0f, 4.0f})
      for (float z : {10.0f, 18.0f}) addSquare(x, -1, z, 1)->setCastsShadows(true);
    light = new Engine::COmniLight;
    light->setSpotMode(Engine::COmniLight::SpotOn);
    Engine::CFrustum::CParams params;
    params.set(-0.6f, 0.6f, 0.6f, -0.6f, 1, 14);
    light->setSpotParams(params);
    light->setRadius(20);
    light->setShadowMode(0);
    light->setShadowMapSize(256);
    light->setShadowCullFlip(false);
    light->setVolumeColorScale(0.03f);
    Util::CMatrix34 placement = Util::CMatrix34::Identity;
    placement.setRot(Util::CVector(1, 0, 0), Util::CVector(0, 0, 1), Util::CVector(0, -1, 0));
    placement.setTrans(0, 7, 14);
    light->setLocalMatrix(placement);
    scene.addInstance(light);
    scene.updateWorldMatrices();
    for (CBenchSquare* square : squares) square->updateLightRelations(context);
  }
  ~CVolumeWorld() {
    scene.clear();
    material = nullptr;
    vertices.reset();
    context.viewSpaceCoordTex = nullptr;
    coordinates = nullptr;
    context.release();
    context.setDriver(nullptr);
    Bench::releaseDriver(driver);
    std::filesystem::current_path(previousDirectory);
  }

  void setVolume(bool on, int32_t flags) {
    light->setVolumetric(on);
    light->volumeFlags = flags;
  }

  void renderFrame() { Bench::renderClearedFrame(*driver, scene, context); }

  void renderShadowMap() {
    Engine::TLightInfoList casters;
    for (Engine::CLightInfo* info = light->getRelations(); info; info = info->getNextOfLight())
      if (info->getInstance()->castsShadows()) casters.push_back(info);
    driver->beginScene();
    light->renderShadowMap(context, casters, true);
    light->releaseShadowMap(context);
    driver->endScene();
  }

  Driver3D::IDriver& getDriver() { return *driver; }

 private:
  // Lying flat and facing up; the placement scales the unit square.
  CBenchSquare* addSquare(float x, float y, float z, float half) {
    auto* square = new CBenchSquare(vertices.get(), half);
    square->setMaterial(material.get());
    Util::CMatrix34 placement = Util::CMatrix34::Identity;
    placement.setRot(Util::CVector(half, 0, 0), Util::CVector(0, 0, half), Util::CVector(0, -1, 0));
    placement.setTrans(x, y, z);
    square->setLocalMatrix(placement);
    scene.addInstance(square);
    squares.push_back(square);
    return square;
  }

  std::filesystem::path previousDirectory;
  Util::CLuaState lua;
  std::unique_ptr<Driver3D::IDriver> driver;
  Engine::CSceneRenderContext context;
  Engine::CFrustum frustum;
  Engine::CScene scene;
  std::unique_ptr<Driver3D::IVertexBuffer> vertices;
  Util::CSmartPtr<Engine::CMaterial> material;
  Util::CSmartPtr<Driver3D::CTexture> coordinates;
  std::vector<CBenchSquare*> squares;
  Engine::COmniLight* light = nullptr;
};

// Reads the frame back, so that its time includes the drawing, not only its issue.
void finish(Driver3D::IDriver& driver) {
  Util::CBitmap frame;
  driver.grabBackBuffer(frame);
}

void runFrames(benchmark::State& state, bool volume, int32_t flags) {
  CVolumeWorld world;
  world.setVolume(volume, flags);
  world.renderFrame();  // compiles what the frame uses
  for (auto _ : state) {
    world.renderFrame();
    finish(world.getDriver());
  }
}

void BM_FrameWithoutVolume(benchmark::State& state) { runFrames(state, false, 0); }
BENCHMARK(BM_FrameWithoutVolume)->Unit(benchmark::kMillisecond);

// Attenuation along the axis, 64 steps over the whole ray, shadowed.
void BM_FrameWithVolume64Steps(benchmark::State& state) { runFrames(state, true, 0x80 | 0x60 | 1); }
BENCHMARK(BM_FrameWithVolume64Steps)->Unit(benchmark::kMillisecond);

// The same marched 64 steps a pass with stencil steps until a query finds no pixel left.
void BM_FrameWithVolumeStencilSteps(benchmark::State& state) {
  runFrames(state, true, 0x80 | 0x60 | 0x08 | 1);
}
BENCHMARK(BM_FrameWithVolumeStencilSteps)->Unit(benchmark::kMillisecond);

void BM_SpotShadowMap256(benchmark::State& state) {
  CVolumeWorld world;
  world.renderShadowMap();
  for (auto _ : state) {
    world.renderShadowMap();
    finish(world.getDriver());
  }
}
BENCHMARK(BM_SpotShadowMap256)->Unit(benchmark::kMillisecond);

}  // namespace
