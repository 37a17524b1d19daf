// Frames of client-memory draws, as the GUI and the fonts send them: 2,000 small quads of
// pre-transformed vertices per frame, plain and indexed, then present.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "platform/gfx/device.h"
#include "platform/gfx/direct3d.h"
#include "platform/gfx/vertex_format.h"

namespace {

using namespace gfx;

// Times frames in which quads are drawn one call at a time from an array on the stack, so the
// vertices go with every call. The benchmark argument chooses between a four-vertex strip and the
// same corners with six indices. Device creation and render states stay outside the timed loop.
constexpr int kQuads = 2000;

// Field order and size must match the format given to setFVF: four position floats, then the
// diffuse color, 20 bytes in all, passed as the stride.
struct Vertex {
  float x, y, z, rhw;
  uint32_t color;
};

void BM_ClientMemoryQuadsPerFrame(benchmark::State& state) {
  const bool indexed = state.range(0) != 0;
  Direct3D* d3d = createDirect3D();
  Device* device = nullptr;
  PresentParameters pp;
  pp.backBufferWidth = pp.backBufferHeight = 64;
  if (!d3d || failed(d3d->createDevice(0, DeviceType::Hal, nullptr,
                                       CreateFlags::HardwareVertexProcessing, &pp, &device))) {
    safeRelease(d3d);
    state.SkipWithError("no device");
    return;
  }
  device->setRenderState(RenderState::Lighting, 0);
  device->setRenderState(RenderState::ZEnable, 0);
  device->setFVF(Fvf::XyzRhw | Fvf::Diffuse);
  // Same two triangles as the strip: 0-1-2, then 1-3-2, which keeps the winding.
  const uint16_t indices[6] = {0, 1, 2, 1, 3, 2};
  for (auto _ : state) {
    device->clear(0, nullptr, ClearFlags::Target, 0, 1, 0);
    for (int i = 0; i < kQuads; ++i) {
      // Quad 61 lands at (1, 1). The largest x is 59, so with its width of 4 a quad stays inside
      // the 64-pixel target.
      const float x = static_cast<float>(i % 60), y = static_cast<float>(i / 60 % 60);
      const uint32_t color = 0xFF000000u | static_cast<uint32_t>(i) * 2654435761u >> 8;
      const Vertex quad[4] = {{x, y, 0.5f, 1, color},
                              {x + 4, y, 0.5f, 1, color},
                              {x, y + 4, 0.5f, 1, color},
                              {x + 4, y + 4, 0.5f, 1, color}};
      if (indexed)
        device->drawIndexedPrimitiveUP(PrimitiveType::TriangleList, 0, 4, 2, indices,
                                       Format::Index16, quad, sizeof(Vertex));
      else
        device->drawPrimitiveUP(PrimitiveType::TriangleStrip, 2, quad, sizeof(Vertex));
    }
    device->present();
  }
  state.SetItemsProcessed(state.iterations() * kQuads);
  safeRelease(device);
  safeRelease(d3d);
}
BENCHMARK(BM_ClientMemoryQuadsPerFrame)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("indexed")
    ->Unit(benchmark::kMillisecond);

}  // namespace
