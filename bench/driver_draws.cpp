// 10,000 draws per frame, each with a state-block change and a new model matrix: through the
// driver's interface, and the same frame issued to the graphics device directly. The driver's
// caches should leave only the blend switch and the world transform per draw, as the direct
// frame sends, and allocate nothing.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "driver3d/driver.h"
#include "driver3d/dx9/driver_dx9.h"
#include "driver3d/state_block.h"
#include "driver3d/vertex_buffer.h"
#include "driver3d/vertex_format.h"
#include "platform/gfx/device.h"
#include "util/math/matrix34.h"

namespace {

using namespace Driver3D;

// Times the same 10,000 small draws a frame through the driver and on the graphics device beneath
// it, so that the difference is what the driver adds. CFrame gives each benchmark its own
// off-screen driver, one buffer of eight triangles and two state blocks, and modelOf gives both
// loops the same positions. The parity of the draw's number picks the blend state in either loop.
// A CFrame must be opened before use, and close releases the driver before deleting it.
constexpr int Draws = 10000;
constexpr uint32_t Triangles = 8;

struct CFrame {
  std::unique_ptr<IDriver> driver;
  std::unique_ptr<IVertexBuffer> vertices;
  CStateBlock blocks[2];

  bool open() {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    driver.reset(createDriver());
    CDisplayMode mode;
    mode.width = mode.height = 64;
    driver->create(mode, "driver draws", false, 0);
    // 24 vertices of 16 bytes: three floats of position and a packed four-byte colour, so the fill
    // below steps by four floats. Triangle 5 has its corner at x = 1, y = 1.
    vertices.reset(driver->createVertexBuffer(VertexPosition | VertexDiffuse, 3 * Triangles,
                                              BufferUsageStatic));
    if (!vertices) return false;
    auto* data = static_cast<float*>(vertices->lock(LockNormal));
    for (uint32_t t = 0; t < Triangles; ++t) {
      const float x = static_cast<float>(t % 4), y = static_cast<float>(t / 4);
      const float corners[3][2] = {{x, y}, {x + 1, y}, {x, y + 1}};
      for (const auto& corner : corners) {
        data[0] = corner[0];
        data[1] = corner[1];
        data[2] = 0.5f;
        reinterpret_cast<uint32_t&>(data[3]) = 0xFFFFFFFFu;
        data += 4;
      }
    }
    vertices->unlock();
    // Both blocks get the same settings here and the second alone adds blending, so switching
    // between them changes nothing else. SelectArg2 takes the vertex colour, so no texture is
    // needed.
    for (CStateBlock& block : blocks) {
      block.setCullMode(CullNone);
      block.setZTest(false);
      block.setColorStage(0, TextureArgTexture, TextureArgDiffuse, TextureOpSelectArg2);
    }
    blocks[1].setAdditiveBlend();
    driver->setOrtho2D(64, 64, true);
    return true;
  }

  void close() {
    vertices.reset();
    if (driver) driver->release();
    driver.reset();
  }
};

// 37 and 31 share no factor, so a position comes back only after 1147 draws and two draws in a row
// differ: a cache of the last matrix can't skip one. Draw 40 gives (3, 9).
Util::CMatrix34 modelOf(int i) {
  Util::CMatrix34 model;
  model.setTrans(static_cast<float>(i % 37), static_cast<float>(i % 31), 0);
  return model;
}

void BM_DrawsThroughTheDriver(benchmark::State& state) {
  CFrame frame;
  if (!frame.open()) {
    state.SkipWithError("no driver");
    return;
  }
  IDriver& driver = *frame.driver;
  for (auto _ : state) {
    driver.beginScene();
    driver.clear(IDriver::ClearColour, Util::CRGBA(0, 0, 0), 1.0f, 0);
    for (int i = 0; i < Draws; ++i) {
      driver.setupStateBlock(frame.blocks[i & 1]);
      driver.setModelMatrix(modelOf(i));
      driver.setVertexBuffer(frame.vertices.get());
      driver.drawTriangles(0, Triangles);
    }
    driver.endScene();
    driver.present();
  }
  state.SetItemsProcessed(state.iterations() * Draws);
  frame.close();
}

void BM_SameDrawsOnTheDevice(benchmark::State& state) {
  CFrame frame;
  if (!frame.open()) {
    state.SkipWithError("no driver");
    return;
  }
  // The driver sets the device up once (states, stream, format); then only the device is used.
  IDriver& driver = *frame.driver;
  // The device loop toggles blending but sets no blend factors, so it relies on those of the
  // additive block, applied here first, staying on the device.
  driver.setupStateBlock(frame.blocks[1]);
  driver.setupStateBlock(frame.blocks[0]);
  driver.setVertexBuffer(frame.vertices.get());
  driver.drawTriangles(0, Triangles);
  gfx::Device* device = static_cast<CDriverDX9&>(driver).getDevice();
  for (auto _ : state) {
    device->beginScene();
    device->clear(0, nullptr, gfx::ClearFlags::Target, 0xFF000000u, 1.0f, 0);
    for (int i = 0; i < Draws; ++i) {
      device->setRenderState(gfx::RenderState::AlphaBlendEnable, static_cast<uint32_t>(i & 1));
      const Util::CMatrix34 model = modelOf(i);
      // The device multiplies row vectors, so the translation goes in the fourth row; x and y are
      // enough because modelOf leaves z at 0.
      gfx::Matrix world = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
      world.m[3][0] = model.t.x;
      world.m[3][1] = model.t.y;
      device->setTransform(gfx::TransformType::World, &world);
      device->drawPrimitive(gfx::PrimitiveType::TriangleList, 0, Triangles);
    }
    device->endScene();
    device->present();
  }
  state.SetItemsProcessed(state.iterations() * Draws);
  frame.close();
}

BENCHMARK(BM_DrawsThroughTheDriver)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SameDrawsOnTheDevice)->Unit(benchmark::kMillisecond);

}  // namespace
