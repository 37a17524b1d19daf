// One frame of the base viewer drawing 1,000 instances' worth of draws, against the same draws
// made straight through the driver: the cost of the viewer's loop around the scene (frame time,
// gate, statistics, heap and file watches, keys) per frame.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "driver3d/state_block.h"
#include "driver3d/vertex_buffer.h"
#include "driver3d/vertex_format.h"
#include "engine/scene.h"
#include "util/matrix34.h"
#include "viewer/scene_viewer.h"

namespace {

using namespace Driver3D;

constexpr int Instances = 1000;
constexpr uint32_t Triangles = 12;

// The draws of one scene frame: one small mesh per instance, each with its own model matrix.
struct CSceneDraws {
  std::unique_ptr<IVertexBuffer> vertices;
  CStateBlock block;

  bool open(IDriver& driver) {
    vertices.reset(driver.createVertexBuffer(VertexPosition | VertexDiffuse, 3 * Triangles,
                                             BufferUsageStatic));
    if (!vertices) return false;
    auto* data = static_cast<float*>(vertices->lock(LockNormal));
    for (uint32_t t = 0; t < 3 * Triangles; ++t) {
      data[0] = static_cast<float>(t % 3);
      data[1] = static_cast<float>((t / 3) % 2);
      data[2] = 0.5f;
      reinterpret_cast<uint32_t&>(data[3]) = 0xFFFFFFFFu;
      data += 4;
    }
    vertices->unlock();
    block.setCullMode(CullNone);
    block.setColorStage(0, TextureArgTexture, TextureArgDiffuse, TextureOpSelectArg2);
    return true;
  }

  void draw(IDriver& driver) {
    driver.setupStateBlock(block);
    driver.setVertexBuffer(vertices.get());
    for (int i = 0; i < Instances; ++i) {
      Util::CMatrix34 model = Util::CMatrix34::Identity;
      model.setTrans(static_cast<float>(i % 40), static_cast<float>(i / 40), 0);
      driver.setModelMatrix(model);
      driver.drawTriangles(0, Triangles);
    }
  }
};

class CBenchViewer : public Viewer::CSceneViewer {
 public:
  explicit CBenchViewer(benchmark::State& benchState) : state(benchState) {
    setPresetConfig("windowWidth = 64; windowHeight = 48; writeShaderCache = false");
  }

  int mainLoop() override {
    if (!draws.open(*getDriver())) {
      state.SkipWithError("no vertex buffer");
    } else {
      getDriver()->setOrtho2D(64, 64, true);
      for (auto _ : state) runOnePass();
    }
    draws.vertices.reset();
    shutdown();
    return 0;
  }

 protected:
  void drawScene(Engine::CScene&) override { draws.draw(*getDriver()); }

 private:
  benchmark::State& state;
  CSceneDraws draws;
};

void BM_ViewerFrame(benchmark::State& state) {
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  CBenchViewer viewer(state);
  viewer.runWithScene(nullptr, new Engine::CScene, nullptr);
  state.SetItemsProcessed(state.iterations() * Instances);
}

void BM_SameDrawsThroughTheDriver(benchmark::State& state) {
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  std::unique_ptr<IDriver> driver(createDriver());
  CDisplayMode mode;
  mode.width = 64;
  mode.height = 48;
  driver->create(mode, "viewer frame", true, 0);
  CSceneDraws draws;
  if (!draws.open(*driver)) {
    state.SkipWithError("no vertex buffer");
    return;
  }
  driver->setOrtho2D(64, 64, true);
  for (auto _ : state) {
    driver->beginScene();
    driver->setViewport(CViewport());
    driver->clear(IDriver::ClearColour | IDriver::ClearStencil | IDriver::ClearDepth,
                  Util::CRGBA(0, 0, 0), 1.0f, 0);
    draws.draw(*driver);
    driver->endScene();
    driver->beginScene();
    driver->endScene();
    driver->present();
  }
  state.SetItemsProcessed(state.iterations() * Instances);
  draws.vertices.reset();
  driver->release();
}

BENCHMARK(BM_ViewerFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SameDrawsThroughTheDriver)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
