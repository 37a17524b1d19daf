// 10,000 ribbons of 8 segments, one history update and one draw per frame: the ribbon kind,
// and a plain loop that shifts the same per-particle samples, writes the same slices into the
// same cached buffer and issues the same draws.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "driver3d/driver.h"
#include "driver3d/vertex_data.h"
#include "fxlib/particle_system.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_quad.h"
#include "fxlib/ps_ribbon.h"
#include "fxlib/ps_step_state.h"
#include "fxlib/ps_util.h"
#include "headless_driver.h"

namespace {

using Util::CVector;

constexpr uint32_t Ribbons = 10000;
constexpr uint32_t Segments = 8;

struct CScene {
  std::unique_ptr<Driver3D::IDriver> driver;
  std::unique_ptr<FXLIB::CParticleSystem> system;
  FXLIB::CPSLocated* located = nullptr;
  FXLIB::CPSRibbon* ribbon = nullptr;

  CScene() {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    driver = Bench::makeDriver("fxlib ribbons");
    system = std::make_unique<FXLIB::CParticleSystem>();
    system->setDriver(driver.get());
    located = new FXLIB::CPSLocated;
    located->setMaxSize(Ribbons);
    system->attach(located);
    ribbon = new FXLIB::CPSRibbon;
    located->bind(ribbon);
    for (uint32_t i = 0; i < Ribbons; ++i)
      located->createElement(CVector(float(i % 100), float(i / 100), 0.0f), CVector(), nullptr, 0,
                             0, false);
  }
  ~CScene() {
    FXLIB::releaseRibbonVertexBuffers();
    FXLIB::CPSQuad::releaseVertexBufferPool();
    system.reset();
    Bench::releaseDriver(driver);
  }
  void moveParticles() {
    for (CVector& p : located->getPos()) p.z += 0.1f;
  }
};

void BM_RibbonUpdateAndDraw(benchmark::State& state) {
  CScene scene;
  FXLIB::getStepState().realStepTime = 0.06f;
  for (auto _ : state) {
    scene.moveParticles();
    scene.ribbon->step(0);
    scene.driver->beginScene();
    scene.ribbon->draw(false);
    scene.driver->endScene();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * Ribbons);
}

void BM_PlainRibbonLoop(benchmark::State& state) {
  CScene scene;
  Driver3D::IDriver* driver = scene.driver.get();
  scene.ribbon->refreshDetailLevel();
  const FXLIB::CRibbonConfig config = scene.ribbon->getConfig();
  const FXLIB::CRibbonCacheEntry* entry = FXLIB::getRibbonVertexBuffer(config, driver);
  Driver3D::CVertexData& vertices = *entry->vertices;
  const uint32_t vertexSize = vertices.getVertexSize();
  const uint32_t batch = FXLIB::getRibbonBatchSize(config);
  const uint32_t perRibbon = (Segments + 1) * 3;
  std::vector<CVector> samples(size_t(Ribbons) * (Segments + 1));
  const CVector section[3] = {CVector(0, 1, 0), CVector(1, -1, 0), CVector(-1, -1, 0)};
  for (auto _ : state) {
    scene.moveParticles();
    const CVector* positions = scene.located->getPos().data();
    for (uint32_t i = 0; i < Ribbons; ++i) {
      CVector* run = samples.data() + size_t(i) * (Segments + 1);
      std::copy_backward(run, run + Segments, run + Segments + 1);
      run[0] = positions[i];
    }
    driver->beginScene();
    driver->setModelMatrix(Util::CMatrix34());
    driver->setVertexShader(FXLIB::CPSQuad::getStaticShader(1, 0));
    driver->setVertexShaderConstantMVP(0);
    driver->setVertexShaderConstant4f(4, 1, 1, 1, 1);
    for (uint32_t first = 0; first < Ribbons; first += batch) {
      const uint32_t n = std::min(Ribbons - first, batch);
      auto* out = static_cast<uint8_t*>(vertices.lock(perRibbon * n));
      for (uint32_t r = 0; r < n; ++r) {
        const CVector* run = samples.data() + size_t(first + r) * (Segments + 1);
        Util::CMatrix34 turn;
        for (uint32_t k = 0; k <= Segments; ++k) {
          const float s = k == Segments ? 0.0f : 1.0f - float(k) / float(Segments - 1);
          if (k < Segments) FXLIB::makeMatrixFromNormal(run[k] - run[k + 1], turn);
          for (const CVector& v : section) {
            const CVector scaled = s * v;
            const CVector p =
                run[k] + scaled.x * turn.getI() + scaled.y * turn.getJ() + scaled.z * turn.getK();
            std::memcpy(out, &p, sizeof(CVector));
            out += vertexSize;
          }
        }
      }
      vertices.unlock();
      vertices.activate(driver);
      driver->setupStateBlock(scene.ribbon->getStateBlock());
      driver->drawIndexedTriangles(entry->indices->getDriverIndexBuffer(driver), 0,
                                   6 * Segments * n, 0);
    }
    driver->endScene();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * Ribbons);
}

BENCHMARK(BM_RibbonUpdateAndDraw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRibbonLoop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
