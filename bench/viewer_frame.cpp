// One frame of the base viewer on a scene of 1,000, 5,000 or 20,000 single-material squares
// (frame time, gate, the scene's traversal, bloom, GUI and statistics, present, heap and file
// watches, keys), against the same draws issued straight to the same driver: a depth pre-pass
// and a colour pass per square with the same shader set-ups, the bloom's copy, blurs and
// combine, and the same dialog. Side by side in one run, alternated, best of three.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "driver3d/render_target_pool.h"
#include "driver3d/texture.h"
#include "driver3d/util3d.h"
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
#include "util/base/timer.h"
#include "util/image/bitmap.h"
#include "util/math/matrix34.h"
#include "util/math/matrix4.h"
#include "viewer/scene_viewer.h"

namespace {

constexpr float Spacing = 0.4f;
constexpr float HalfSize = 0.15f;
// The camera's distance from the squares' plane for a grid 40 squares wide; wider grids are
// seen from proportionally farther, so that every square lies in the view.
constexpr float ViewDistance = 10.0f;

// A grid twice as wide as it is high for each size (40 x 25 for 1,000 squares).
struct CGrid {
  int columns = 40, rows = 25;
  explicit CGrid(int squares) {
    if (squares == 1000) return;
    rows = 1;
    while (2 * (rows + 1) * (rows + 1) <= squares) ++rows;
    columns = squares / rows;
  }
  int count() const { return columns * rows; }
  float viewDistance() const { return ViewDistance * float(columns) / 40.0f; }
};
// The bloom as the viewer starts, given here so that the floor's bloom draws the same.
constexpr uint32_t BloomSize = 256;
const char* const BenchConfig =
    "windowWidth = 64; windowHeight = 48; writeShaderCache = false; fov = 75; ZNear = 1; "
    "bloom_filter_texture_size = 256; bloom_filter_pre_threshold = 0; "
    "bloom_filter_post_threshold = 0; bloom_filter_post_scale = 1; bloom_modulate_factor = 1";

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

std::vector<Util::CMatrix34> placements(const CGrid& grid) {
  std::vector<Util::CMatrix34> out;
  for (int row = 0; row < grid.rows; ++row)
    for (int column = 0; column < grid.columns; ++column) {
      Util::CMatrix34 world = Util::CMatrix34::Identity;
      world.setTrans(Spacing * float(2 * column - grid.columns + 1) * 0.5f,
                     Spacing * float(2 * row - grid.rows + 1) * 0.5f, 0.0f);
      out.push_back(world);
    }
  return out;
}

Engine::CScene* buildScene(const CGrid& grid, CSharedSquare& square,
                           const Util::CSmartPtr<Engine::CMaterial>& material) {
  auto* scene = new Engine::CScene;
  scene->setInstanceLayout(new Engine::CLinearLayout);
  scene->setLightLayout(new Engine::CLinearLayout);
  for (const Util::CMatrix34& world : placements(grid)) {
    auto* instance = new CBenchSquare(square);
    instance->setMaterial(material.get());
    instance->setLocalMatrix(world);
    scene->addInstance(instance);
  }
  return scene;
}

// The bloom's draws as the render context makes them (a copy of the frame into a small
// square, a blur across and one down, the blur laid over the frame), on targets leased once.
class CDirectBloom {
 public:
  CDirectBloom(Driver3D::IDriver& drawer, Engine::CSceneRenderContext& context)
      : driver(drawer),
        combine(context.getBloomCombineBlock()),
        a(&context.getRenderTargetPool(),
          context.getRenderTargetPool().allocPow2RT2D(Driver3D::CTexture::ColorBuffer, BloomSize)),
        b(&context.getRenderTargetPool(),
          context.getRenderTargetPool().allocPow2RT2D(Driver3D::CTexture::ColorBuffer, BloomSize)),
        depth(&context.getRenderTargetPool(),
              context.getRenderTargetPool().allocPow2RT2D(Driver3D::CTexture::DepthStencilBuffer,
                                                          BloomSize)) {
    combine.setTexture(0, a.get());
    combine.setBlend(true);
  }
  ~CDirectBloom() { combine.setTexture(0, nullptr); }

  void draw() {
    constexpr int Whole = Driver3D::CRenderTargets::NoFace;
    Driver3D::CRenderTargets frame;
    driver.getRenderTargets(frame);
    const int frameRect[4] = {0, 0, int(driver.getBackBufferWidth()),
                              int(driver.getBackBufferHeight())};
    const int squareRect[4] = {0, 0, int(BloomSize), int(BloomSize)};
    driver.stretchTextureRect(frame.colour[0].get(), a.get(), frameRect, squareRect, Whole, Whole);
    driver.setRenderTarget(b.get(), depth.get(), 0);
    driver.clear(Driver3D::IDriver::ClearDepth, Util::CRGBA(0, 0, 0, 0), 1.0f, 0);
    Driver3D::CUtil3D* util = driver.getUtil3D();
    const int spread[Driver3D::CUtil3D::FilterTaps] = {-2, -1, 0, 1, 2};
    const int still[Driver3D::CUtil3D::FilterTaps] = {0, 0, 0, 0, 0};
    util->filterTexture(a.get(), b.get(), BloomSize, depth.get(), spread, still, 1.0f, 0.0f);
    util->filterTexture(b.get(), a.get(), BloomSize, depth.get(), still, spread, 1.0f, 0.0f);
    driver.setRenderTargets(frame);
    driver.beginScene();
    // The blurs sample their sources point by point; the blur is laid over the frame smoothly.
    a.get()->setMinFilter(Driver3D::CTexture::FilterLinear);
    a.get()->setMagFilter(Driver3D::CTexture::FilterLinear);
    a.get()->setMipFilter(Driver3D::CTexture::FilterLinear);
    driver.setupStateBlock(combine);
    driver.setPixelShaderConstant4f(0, 0.25f, 0.0f, 1.0f, 0.0f);
    driver.setVertexShader(nullptr);
    util->drawTexturedRect(0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f);
    driver.endScene();
  }

 private:
  Driver3D::IDriver& driver;
  Driver3D::CStateBlock combine;
  Driver3D::CRenderTargetLease a, b, depth;
};

// The same squares, the same passes and the same frame around them (begin, clear, end, the
// bloom when the viewer draws it, the dialog, present), issued straight to the viewer's own
// driver with the viewer's shaders.
class CDirectDraws {
 public:
  CDirectDraws(Viewer::CSceneViewer& viewer, Engine::CMaterialBase& material, CSharedSquare& shared,
               const CGrid& grid, bool withBloom)
      : driver(*viewer.getDriver()),
        context(viewer.getRenderContext()),
        dialog(viewer),
        square(shared),
        placed(placements(grid)) {
    prePass = context.getUtilityMaterial(Engine::CSceneRenderContext::DepthPrePassMaterial)
                  ->getUnlitPass(context, Driver3D::VertexPosition, 0, &material);
    pass = material.getUnlitPass(context, Driver3D::VertexPosition, 0, nullptr);
    if (withBloom) bloom = std::make_unique<CDirectBloom>(driver, context);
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
    if (bloom) bloom->draw();
    driver.beginScene();
    driver.setViewport(Driver3D::CViewport());
    dialog.updateGui();
    driver.endScene();
    if (picture) {
      driver.getStats(stats);
      driver.grabBackBuffer(*picture);
    }
    driver.present();
  }

  // Where the next frame's picture goes (and its statistics), or null.
  Util::CBitmap* picture = nullptr;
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
  Viewer::CSceneViewer& dialog;
  CSharedSquare& square;
  std::vector<Util::CMatrix34> placed;
  SL::CShader* prePass = nullptr;
  SL::CShader* pass = nullptr;
  std::unique_ptr<CDirectBloom> bloom;
};

double differingPixels(const Util::CBitmap& x, const Util::CBitmap& y) {
  if (x.getWidth() != y.getWidth() || x.getHeight() != y.getHeight())
    return double(std::max(x.getWidth() * x.getHeight(), y.getWidth() * y.getHeight()));
  int count = 0;
  for (uint32_t row = 0; row < x.getHeight(); ++row)
    for (uint32_t column = 0; column < x.getWidth(); ++column)
      count += !(x.getPixel(column, row) == y.getPixel(column, row));
  return count;
}

constexpr int WarmUpFrames = 3;
constexpr int Rounds = 3;
constexpr int FramesPerBatch = 20;

class CBenchViewer : public Viewer::CSceneViewer {
 public:
  CBenchViewer(benchmark::State& benchState, Util::CSmartPtr<Engine::CMaterial> squaresMaterial,
               const CGrid& squaresGrid, bool bloom)
      : state(benchState), material(std::move(squaresMaterial)), grid(squaresGrid), bloomOn(bloom) {
    setPresetConfig(std::string(BenchConfig) + "; bloom_filter_pre_scale = " + (bloom ? "1" : "0"));
  }

  int mainLoop() override {
    square.make(*getDriver());
    setCameraView(Util::CVector(0.0f, 0.0f, -grid.viewDistance()), Util::CVector(0.0f, 0.0f, 0.0f));
    auto direct = std::make_unique<CDirectDraws>(*this, *material, square, grid, bloomOn);
    previousCount = Util::getPerformanceCounter();
    // The first frames compile the programs and make the targets: not what a frame costs.
    for (int i = 0; i < WarmUpFrames; ++i) {
      runOnePass();
      direct->frame();
    }
    for (auto _ : state) {
      const Bench::CSideBySide result = Bench::runSideBySide(
          Rounds, FramesPerBatch, {[&] { runOnePass(); }}, {[&] { direct->frame(); }});
      Bench::reportSideBySide(state, result);
    }
    // One frame of each, counted and kept: both arms make the same draws, the same picture.
    getDriver()->enableStats(true);
    Util::CBitmap viewerPicture, directPicture;
    picture = &viewerPicture;
    runOnePass();
    picture = nullptr;
    state.counters["viewer_draws"] = frameStats.drawCalls;
    direct->picture = &directPicture;
    direct->frame();
    state.counters["direct_draws"] = direct->stats.drawCalls;
    state.counters["differing_pixels"] = differingPixels(viewerPicture, directPicture);
    direct.reset();
    square.vertices.reset();
    shutdown();
    return 0;
  }

  void onBeforePresent() override {
    if (!picture) return;
    getDriver()->getStats(frameStats);
    getDriver()->grabBackBuffer(*picture);
  }

  CSharedSquare square;

 private:
  benchmark::State& state;
  Util::CBitmap* picture = nullptr;
  Driver3D::CDriverStats frameStats;
  Util::CSmartPtr<Engine::CMaterial> material;
  CGrid grid;
  bool bloomOn;
};

// The project: the viewer's frame. The floor: the same draws straight to the driver.
// Argument instances: the number of squares. Argument bloom 1: the viewer as it starts, its
// bloom post-process on, in both arms; bloom 0: the post-process off in both.
void BM_ViewerFrameAgainstDirectDraws(benchmark::State& state) {
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  const CGrid grid(int(state.range(0)));
  Util::CSmartPtr<Engine::CMaterial> material = makeMaterial();
  CBenchViewer viewer(state, material, grid, state.range(1) != 0);
  viewer.runWithScene(nullptr, buildScene(grid, viewer.square, material), nullptr);
  state.counters["instances"] = grid.count();
}
BENCHMARK(BM_ViewerFrameAgainstDirectDraws)
    ->ArgNames({"instances", "bloom"})
    ->ArgsProduct({{1000, 5000, 20000}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
