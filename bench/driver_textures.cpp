// Device textures and the render-target pool: a 2048 x 2048 mip-mapped bitmap uploaded as a
// device texture through the driver, against the same upload through the graphics device
// directly; and a pool lease and return per frame, with the heap allocations it costs.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "driver3d/dx9/d3d9_texture.h"
#include "driver3d/dx9/driver_dx9.h"
#include "driver3d/render_target_pool.h"
#include "driver3d/texture.h"
#include "platform/gfx/device.h"
#include "platform/gfx/resource.h"
#include "util/image/bitmap.h"

namespace {

std::atomic<uint64_t> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  ++allocations;
  if (void* memory = std::malloc(size ? size : 1)) return memory;
  throw std::bad_alloc();
}

// The replaced operator new takes its memory from malloc, so free is the matching release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

namespace {

using namespace Driver3D;

constexpr uint32_t Side = 2048;

// A 2D texture whose texels are built once and kept, so that every iteration uploads the same
// bitmap and nothing else.
class CKeptTexture : public CTexture2D {
 public:
  CKeptTexture() {
    bitmap.init(Side, Side, Util::CBitmap::FormatRGBA);
    for (size_t i = 0; i < bitmap.getLevel(0).pixels.size(); ++i)
      bitmap.getPixels(0)[i] = uint8_t(i * 31 + i / 4096);
    bitmap.buildMipmaps();
    setCompressible(false);
  }
  bool isSharable() const override { return false; }
  void releaseTexels() override {}
  const std::string& getShareName() const override { return name; }
  Util::CBitmap* buildTexels() override { return &bitmap; }

  Util::CBitmap bitmap;
  std::string name;
};

struct CBenchDriver {
  CBenchDriver() {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    driver.reset(static_cast<CDriverDX9*>(createDriver()));
    CDisplayMode mode;
    mode.width = 64;
    mode.height = 48;
    driver->create(mode, "bench", false, 0);
  }
  ~CBenchDriver() { driver->release(); }
  std::unique_ptr<CDriverDX9> driver;
};

CBenchDriver& bench() {
  static CBenchDriver instance;
  return instance;
}

void dropDeviceTexture(CTexture& texture) {
  CTextureDrvInfo* info = texture.getDriverInfo();
  texture.setDriverInfo(nullptr);
  delete info;
}

void uploadThroughDriver(benchmark::State& state, bool mipMapOn) {
  CDriverDX9& driver = *bench().driver;
  Util::CSmartPtr<CKeptTexture> texture = new CKeptTexture;
  texture->setMipMapOn(mipMapOn);
  for (auto _ : state) {
    driver.uploadTexture(texture);
    dropDeviceTexture(*texture);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Side) * Side * 4 * 4 / 3);
}

// The bitmap already holds its mip chain: the driver uploads every level as it is.
void BM_UploadThroughDriver(benchmark::State& state) { uploadThroughDriver(state, false); }

// With mip-mapping on, the driver first rebuilds the chain of a 4-byte bitmap from level 0.
void BM_UploadThroughDriverRebuildingMips(benchmark::State& state) {
  uploadThroughDriver(state, true);
}

void BM_UploadThroughDevice(benchmark::State& state) {
  gfx::Device* device = bench().driver->getDevice();
  CKeptTexture source;
  const Util::CBitmap& bitmap = source.bitmap;
  for (auto _ : state) {
    gfx::Texture* texture = nullptr;
    device->createTexture(Side, Side, bitmap.getNumLevels(), 0, gfx::Format::A8R8G8B8,
                          gfx::Pool::Managed, &texture);
    for (uint32_t level = 0; level < bitmap.getNumLevels(); ++level) {
      gfx::LockedRect locked{};
      texture->lockRect(level, &locked, nullptr, 0);
      const uint32_t rowBytes = bitmap.getWidth(level) * 4;
      for (uint32_t y = 0; y < bitmap.getHeight(level); ++y)
        std::memcpy(static_cast<uint8_t*>(locked.bits) + size_t(y) * size_t(locked.pitch),
                    bitmap.getPixels(level) + size_t(y) * rowBytes, rowBytes);
      texture->unlockRect(level);
    }
    texture->release();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Side) * Side * 4 * 4 / 3);
}

void BM_PoolLeaseAndReturn(benchmark::State& state) {
  CRenderTargetPool pool;
  pool.setDriver(bench().driver.get());
  pool.setScreenSize(64, 48);
  // The first lease of each kind makes the target; the frames after it only reuse it.
  pool.freeRT(pool.allocPow2RT2D(1, 256));
  pool.freeRT(pool.allocScreenSizedRT(1, 1, false));
  const uint64_t before = allocations;
  for (auto _ : state) {
    CRenderTargetLease square(&pool, pool.allocPow2RT2D(1, 256));
    CRenderTargetLease screen(&pool, pool.allocScreenSizedRT(1, 1, false));
    benchmark::DoNotOptimize(square.get());
    benchmark::DoNotOptimize(screen.get());
  }
  state.counters["allocations_per_frame"] =
      double(allocations - before) / double(state.iterations());
  pool.clear();
}

}  // namespace

BENCHMARK(BM_UploadThroughDriver)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadThroughDriverRebuildingMips)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadThroughDevice)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PoolLeaseAndReturn);
