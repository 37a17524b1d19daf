// One frame of the base viewer on a scene of 1,000 single-material squares (frame time, gate,
// the scene's traversal, bloom, statistics, present, heap and file watches, keys), against the
// same draws (a depth pre-pass and a colour pass per square) with the same shader set-ups issued
// straight to the driver.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "driver3d/vertex_buffer.h"
#include "driver3d/vertex_format.h"
#include "engine/frustum.h"
#include "engine/linear_layout.h"
#include "engine/material.h"
#include "engine/scene.h"
#include "engine/single_material_instance.h"
#include "headless_driver.h"
#include "sl/shader.h"
#include "sl/sl_util.h"
#include "util/lua_math.h"
#include "util/lua_state.h"
#include "util/matrix34.h"
#include "util/matrix4.h"
#include "util/timer.h"
#include "viewer/scene_viewer.h"

namespace {

constexpr int Columns = 40, Rows = 25;  // 1,000 squares
constexpr float Spacing = 0.4f;
constexpr float HalfSize = 0.15f;
// The viewer's camera looks from (0, 0, -10) at the origin with these settings.
constexpr float FieldOfView = 75.0f * 3.14159265f / 180.0f;
constexpr float AspectRatio = 4.0f / 3.0f;
constexpr float ZNear = 1.0f, ZFar = 1000.0f;
const char* const BenchConfig =
    "windowWidth = 64; windowHeight = 48; writeShaderCache = false; fov = 75; ZNear = 1";

// The squares' one vertex buffer, made on whichever driver draws them.
struct CSharedSquare {
  std::unique_ptr<Driver3D::IVertexBuffer> vertices;

  void make(Driver3D::IDriver& driver) {
    const float h = HalfSize;
    const float corners[6][3] = {{-h, h, 0}, {h, h, 0},  {h, -h, 0},
                                 {-h, h, 0}, {h, -h, 0}, {-h, -h, 0}};
    vertices.reset(
        driver.createVertexBuffer(Driver3D::VertexPosition, 6, Driver3D::BufferUsageStatic));
    auto* out = static_cast<float*>(vertices->lock(Driver3D::LockNormal));
    for (const auto& corner : corners)
      for (float v : corner) *out++ = v;
    vertices->unlock();
  }
};

class CBenchSquare : public Engine::CSingleMaterialInstance {
 public:
  explicit CBenchSquare(CSharedSquare& shared) : square(shared) {}
  void computeAABBox(Util::CAABBox& box) override {
    box.setCenterHalfSize(getWorldMatrix().getTrans(), Util::CVector(HalfSize, HalfSize, 0.01f));
  }
  uint32_t getVertexFormat() const override { return Driver3D::VertexPosition; }
  void render(Engine::CSceneRenderContext& context) override {
    Driver3D::IDriver& driver = *context.getDriver();
    driver.setVertexBuffer(square.vertices.get());
    driver.drawTriangles(0, 2);
  }

 private:
  CSharedSquare& square;
};

Util::CSmartPtr<Engine::CMaterial> makeMaterial() {
  Engine::CMaterialDesc desc;
  desc.lighted = false;
  desc.diffuse = SL::constantNode(0.2f, 0.6f, 0.9f, 1.0f);
  return new Engine::CMaterial(desc);
}

std::vector<Util::CMatrix34> placements() {
  std::vector<Util::CMatrix34> out;
  for (int row = 0; row < Rows; ++row)
    for (int column = 0; column < Columns; ++column) {
      Util::CMatrix34 world = Util::CMatrix34::Identity;
      world.setTrans(Spacing * float(2 * column - Columns + 1) * 0.5f,
                     Spacing * float(2 * row - Rows + 1) * 0.5f, 0.0f);
      out.push_back(world);
    }
  return out;
}

Engine::CScene* buildScene(CSharedSquare& square) {
  auto* scene = new Engine::CScene;
  scene->setInstanceLayout(new Engine::CLinearLayout);
  scene->setLightLayout(new Engine::CLinearLayout);
  Util::CSmartPtr<Engine::CMaterial> material = makeMaterial();
  for (const Util::CMatrix34& world : placements()) {
    auto* instance = new CBenchSquare(square);
    instance->setMaterial(material.get());
    instance->setLocalMatrix(world);
    scene->addInstance(instance);
  }
  return scene;
}

class CBenchViewer : public Viewer::CSceneViewer {
 public:
  explicit CBenchViewer(benchmark::State& benchState) : state(benchState) {
    setPresetConfig(BenchConfig);
  }

  int mainLoop() override {
    square.make(*getDriver());
    previousCount = Util::getPerformanceCounter();
    getDriver()->enableStats(true);
    for (auto _ : state) runOnePass();
    state.counters["draws"] = driverStats.drawCalls;
    square.vertices.reset();
    shutdown();
    return 0;
  }

  CSharedSquare square;

 private:
  benchmark::State& state;
};

void BM_ViewerFrame1000Instances(benchmark::State& state) {
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  CBenchViewer viewer(state);
  viewer.runWithScene(nullptr, buildScene(viewer.square), nullptr);
  state.SetItemsProcessed(state.iterations() * Columns * Rows);
}
BENCHMARK(BM_ViewerFrame1000Instances)->Unit(benchmark::kMillisecond);

// The same squares, the same pass and the same frame around them, straight through a driver.
class CDirectWorld {
 public:
  CDirectWorld() : driver(Bench::makeDriver("viewer frame bench")), placed(placements()) {
    Util::registerLuaMathAPI(lua);
    lua.openStandardLibraries();
    context.setDriver(driver.get());
    context.setLuaState(&lua);
    context.init();
    const float t = std::tan(FieldOfView * 0.5f);
    frustum.setParams(-t * ZNear * AspectRatio, t * ZNear * AspectRatio, t * ZNear, -t * ZNear,
                      ZNear, ZFar);
    Util::CMatrix34 eye = Util::CMatrix34::Identity;
    eye.setTrans(0.0f, 0.0f, -10.0f);
    frustum.setMatrix(eye);
    context.setFrustum(&frustum);
    square.make(*driver);
    material = makeMaterial();
    prePass = context.getUtilityMaterial(Engine::CSceneRenderContext::DepthPrePassMaterial)
                  ->getUnlitPass(context, Driver3D::VertexPosition, 0, material.get());
    pass = material->getUnlitPass(context, Driver3D::VertexPosition, 0, nullptr);
    driver->enableStats(true);
  }
  ~CDirectWorld() {
    prePass = pass = nullptr;
    material = nullptr;
    square.vertices.reset();
    context.release();
    context.setDriver(nullptr);
    Bench::releaseDriver(driver);
  }

  void frame() {
    driver->beginScene();
    driver->setViewport(Driver3D::CViewport());
    driver->clear(Driver3D::IDriver::ClearColour | Driver3D::IDriver::ClearStencil |
                      Driver3D::IDriver::ClearDepth,
                  Util::CRGBA(0, 0, 0, 255), 1.0f, 0);
    context.applyCamera();
    // A depth pre-pass, then the colour pass: the two draws the traversal makes of each square.
    drawSquares(prePass);
    drawSquares(pass);
    driver->endScene();
    driver->getStats(stats);
    driver->present();
  }

  Driver3D::CDriverStats stats;

 private:
  void drawSquares(SL::CShader* with) {
    SL::CShadingContext& shading = context.getShadingContext();
    for (const Util::CMatrix34& world : placed) {
      driver->setModelMatrix(world);
      Util::CMatrix4 mvp;
      driver->getModelViewProjMatrix(mvp);
      for (int r = 0; r < 4; ++r)
        shading.MVPRows[r].set(mvp(r, 0), mvp(r, 1), mvp(r, 2), mvp(r, 3));
      with->setup(*driver, shading);
      driver->setVertexBuffer(square.vertices.get());
      driver->drawTriangles(0, 2);
    }
  }

  Util::CLuaState lua;
  std::unique_ptr<Driver3D::IDriver> driver;
  Engine::CSceneRenderContext context;
  Engine::CFrustum frustum;
  CSharedSquare square;
  Util::CSmartPtr<Engine::CMaterial> material;
  SL::CShader* prePass = nullptr;
  SL::CShader* pass = nullptr;
  std::vector<Util::CMatrix34> placed;
};

void BM_SameDrawsThroughTheDriver(benchmark::State& state) {
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  CDirectWorld world;
  for (auto _ : state) world.frame();
  state.counters["draws"] = world.stats.drawCalls;
  state.SetItemsProcessed(state.iterations() * Columns * Rows);
}
BENCHMARK(BM_SameDrawsThroughTheDriver)->Unit(benchmark::kMillisecond);

}  // namespace
