// One frame of the base viewer on a scene of 1,000 single-material squares (frame time, gate,
// the scene's traversal, bloom, statistics, present, heap and file watches, keys), against the
// same draws (a depth pre-pass and a colour pass per square) with the same shader set-ups issued
// straight to the same driver: side by side in one run, alternated, best of three.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "driver3d/vertex_buffer.h"
#include "driver3d/vertex_format.h"
#include "engine/frustum.h"
#include "engine/linear_layout.h"
#include "engine/material.h"
#include "engine/scene.h"
#include "engine/single_material_instance.h"
#include "side_by_side.h"
#include "sl/shader.h"
#include "sl/sl_util.h"
#include "util/matrix34.h"
#include "util/matrix4.h"
#include "util/timer.h"
#include "viewer/scene_viewer.h"

namespace {

constexpr int Columns = 40, Rows = 25;  // 1,000 squares
constexpr float Spacing = 0.4f;
constexpr float HalfSize = 0.15f;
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

Engine::CScene* buildScene(CSharedSquare& square,
                           const Util::CSmartPtr<Engine::CMaterial>& material) {
  auto* scene = new Engine::CScene;
  scene->setInstanceLayout(new Engine::CLinearLayout);
  scene->setLightLayout(new Engine::CLinearLayout);
  for (const Util::CMatrix34& world : placements()) {
    auto* instance = new CBenchSquare(square);
    instance->setMaterial(material.get());
    instance->setLocalMatrix(world);
    scene->addInstance(instance);
  }
  return scene;
}

// The same squares, the same passes and the same frame around them (begin, clear, end,
// present), issued straight to the viewer's own driver with the viewer's shaders.
class CDirectDraws {
 public:
  CDirectDraws(Driver3D::IDriver& drawer, Engine::CSceneRenderContext& renderContext,
               Engine::CMaterialBase& material, CSharedSquare& shared)
      : driver(drawer), context(renderContext), square(shared), placed(placements()) {
    prePass = context.getUtilityMaterial(Engine::CSceneRenderContext::DepthPrePassMaterial)
                  ->getUnlitPass(context, Driver3D::VertexPosition, 0, &material);
    pass = material.getUnlitPass(context, Driver3D::VertexPosition, 0, nullptr);
  }

  void frame() {
    driver.beginScene();
    driver.setViewport(Driver3D::CViewport());
    driver.clear(Driver3D::IDriver::ClearColour | Driver3D::IDriver::ClearStencil |
                     Driver3D::IDriver::ClearDepth,
                 Util::CRGBA(0, 0, 0, 255), 1.0f, 0);
    driver.setViewMatrix(context.getFrustum()->getViewMatrix());
    context.applyCamera();
    // A depth pre-pass, then the colour pass: the two draws the traversal makes of each square.
    drawSquares(prePass);
    drawSquares(pass);
    driver.endScene();
    driver.getStats(stats);
    driver.present();
  }

  Driver3D::CDriverStats stats;

 private:
  void drawSquares(SL::CShader* with) {
    SL::CShadingContext& shading = context.getShadingContext();
    for (const Util::CMatrix34& world : placed) {
      driver.setModelMatrix(world);
      Util::CMatrix4 mvp;
      driver.getModelViewProjMatrix(mvp);
      for (int r = 0; r < 4; ++r)
        shading.MVPRows[r].set(mvp(r, 0), mvp(r, 1), mvp(r, 2), mvp(r, 3));
      with->setup(driver, shading);
      driver.setVertexBuffer(square.vertices.get());
      driver.drawTriangles(0, 2);
    }
  }

  Driver3D::IDriver& driver;
  Engine::CSceneRenderContext& context;
  CSharedSquare& square;
  std::vector<Util::CMatrix34> placed;
  SL::CShader* prePass = nullptr;
  SL::CShader* pass = nullptr;
};

constexpr int WarmUpFrames = 3;
constexpr int Rounds = 3;
constexpr int FramesPerBatch = 20;

class CBenchViewer : public Viewer::CSceneViewer {
 public:
  CBenchViewer(benchmark::State& benchState, Util::CSmartPtr<Engine::CMaterial> squaresMaterial,
               bool bloom)
      : state(benchState), material(std::move(squaresMaterial)) {
    setPresetConfig(std::string(BenchConfig) + (bloom ? "" : "; bloom_filter_pre_scale = 0"));
  }

  int mainLoop() override {
    square.make(*getDriver());
    CDirectDraws direct(*getDriver(), getRenderContext(), *material, square);
    previousCount = Util::getPerformanceCounter();
    // The first frames compile the programs and make the targets: not what a frame costs.
    for (int i = 0; i < WarmUpFrames; ++i) {
      runOnePass();
      direct.frame();
    }
    for (auto _ : state) {
      const Bench::CSideBySide result =
          Bench::runSideBySide(Rounds, FramesPerBatch, {[&] { runOnePass(); }},
                               {[&] { direct.frame(); }});
      Bench::reportSideBySide(state, result);
    }
    // One frame of each, counted: both arms make the same draws.
    getDriver()->enableStats(true);
    runOnePass();
    state.counters["viewer_draws"] = driverStats.drawCalls;
    direct.frame();
    state.counters["direct_draws"] = direct.stats.drawCalls;
    square.vertices.reset();
    shutdown();
    return 0;
  }

  CSharedSquare square;

 private:
  benchmark::State& state;
  Util::CSmartPtr<Engine::CMaterial> material;
};

// The project: the viewer's frame. The floor: the same draws straight to the driver.
// Argument bloom 1: the viewer as it starts, its bloom post-process on. On the software
// rasteriser the bloom's copy of the frame waits for the frame's pixels, so that the viewer's
// wall-clock time holds the fill the floor leaves running behind it; bloom 0 (the post-process
// off) shows the two frames' own costs side by side.
void BM_ViewerFrame1000InstancesAgainstDirectDraws(benchmark::State& state) {
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  Util::CSmartPtr<Engine::CMaterial> material = makeMaterial();
  CBenchViewer viewer(state, material, state.range(0) != 0);
  viewer.runWithScene(nullptr, buildScene(viewer.square, material), nullptr);
}
BENCHMARK(BM_ViewerFrame1000InstancesAgainstDirectDraws)
    ->ArgName("bloom")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
