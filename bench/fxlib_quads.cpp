// Drawing 100,000 camera-facing particles with size and colour makers (two locateds of 50,000):
// the particle kind's draw pass, and a plain loop that computes the same sizes and colours from
// the ages, writes the same vertex layout into the same buffer and issues the same 125 draws.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "driver3d/driver.h"
#include "driver3d/texture_fn.h"
#include "driver3d/texture_proc.h"
#include "driver3d/vertex_data.h"
#include "fxlib/particle_system.h"
#include "fxlib/ps_color_makers.h"
#include "fxlib/ps_face_look_at.h"
#include "fxlib/ps_float_makers.h"
#include "fxlib/ps_located.h"
#include "headless_driver.h"

namespace {

using Util::CRGBA;
using Util::CVector;

constexpr uint32_t PerLocated = 50000;

class CWhite : public Driver3D::I2DTexFn {
 public:
  CRGBA getTexel(float, float) override { return CRGBA::White; }
};

struct CScene {
  std::unique_ptr<Driver3D::IDriver> driver;
  std::unique_ptr<FXLIB::CParticleSystem> system;
  FXLIB::CPSFaceLookAt* faces[2] = {};
  FXLIB::CPSLocated* locateds[2] = {};

  CScene() {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    driver = Bench::makeDriver("fxlib quads");
    system = std::make_unique<FXLIB::CParticleSystem>();
    system->setDriver(driver.get());
    for (int l = 0; l < 2; ++l) {
      locateds[l] = new FXLIB::CPSLocated;
      locateds[l]->setMaxSize(PerLocated);
      system->attach(locateds[l]);
      faces[l] =
          new FXLIB::CPSFaceLookAt(new Driver3D::CTexture2DProc(new CWhite, 4, 4, "bench white"));
      locateds[l]->bind(faces[l]);
      faces[l]->setSizeMaker(new FXLIB::CPSFloatBlender(0.1f, 1.0f));
      faces[l]->setColorMaker(new FXLIB::CPSColorBlender(CRGBA(255, 128, 0), CRGBA(0, 64, 255)));
      for (uint32_t i = 0; i < PerLocated; ++i)
        locateds[l]->createElement(CVector(float(i % 100), float(i / 100), 0.0f), CVector(),
                                   nullptr, 0, 0, false);
      auto& ages = locateds[l]->getTime();
      for (uint32_t i = 0; i < PerLocated; ++i) ages[i] = float(i) / PerLocated;
    }
  }
  ~CScene() {
    FXLIB::CPSQuad::releaseVertexBufferPool();
    system.reset();
    Bench::releaseDriver(driver);
  }
};

void BM_LookAtDraw(benchmark::State& state) {
  CScene scene;
  for (auto _ : state) {
    scene.driver->beginScene();
    for (FXLIB::CPSFaceLookAt* face : scene.faces) face->draw(false);
    scene.driver->endScene();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 2 * PerLocated);
}

void BM_PlainQuadLoop(benchmark::State& state) {
  CScene scene;
  Driver3D::IDriver* driver = scene.driver.get();
  FXLIB::CPSQuad::initVertexBufferPool(driver);
  Driver3D::CVertexData* vertices = FXLIB::CPSQuad::getPoolEntry(3);
  const uint32_t vertexSize = vertices->getVertexSize();
  const int colourOffset = vertices->getComponentOffset(Driver3D::ComponentDiffuse);
  const CVector I(1, 0, 0), K(0, 0, 1);
  for (auto _ : state) {
    driver->beginScene();
    for (int l = 0; l < 2; ++l) {
      FXLIB::CPSLocated& located = *scene.locateds[l];
      const CVector* positions = located.getPos().data();
      const float* ages = located.getTime().data();
      driver->setModelMatrix(Util::CMatrix34());
      driver->setVertexShader(FXLIB::CPSQuad::getStaticShader(1, 1));
      driver->setVertexShaderConstantMVP(0);
      driver->setVertexShaderConstant4f(4, 1, 1, 1, 1);
      for (uint32_t first = 0; first < PerLocated; first += FXLIB::CPSQuad::BatchSize) {
        const uint32_t n = std::min(FXLIB::CPSQuad::BatchSize, PerLocated - first);
        auto* out = static_cast<uint8_t*>(vertices->lock(4 * n));
        for (uint32_t k = 0; k < n; ++k) {
          const float age = ages[first + k];
          const float s = 0.1f + 0.9f * age;
          const CRGBA colour(uint8_t(255 * (1 - age)), uint8_t(128 - 64 * age), uint8_t(255 * age),
                             255);
          const CVector& p = positions[first + k];
          const CVector corners[4] = {p - s * I + s * K, p + s * I + s * K, p + s * I - s * K,
                                      p - s * I - s * K};
          for (const CVector& corner : corners) {
            std::memcpy(out, &corner, sizeof(CVector));
            std::memcpy(out + colourOffset, &colour, 4);
            out += vertexSize;
          }
        }
        vertices->unlock();
        vertices->activate(driver);
        driver->setupStateBlock(scene.faces[l]->getStateBlock());
        driver->drawQuads(0, n);
      }
    }
    driver->endScene();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 2 * PerLocated);
}

BENCHMARK(BM_LookAtDraw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainQuadLoop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
