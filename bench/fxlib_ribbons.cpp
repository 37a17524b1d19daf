// 10,000 ribbons of 8 segments, one history update and one draw per frame: the ribbon kind, and
// a plain loop that keeps the same per-particle samples (shifted at each whole sample interval
// of the particle's age, the newest ones placed along its last move), writes the same slices
// into the same cached buffer and issues the same draws with the same transform, shader and
// states. The set-up checks that both arms hand the driver the same vertices.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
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
#include "checked_arms.h"
#include "headless_driver.h"

namespace {

using Util::CVector;

constexpr uint32_t Ribbons = 10000;
constexpr uint32_t Segments = 8;
constexpr float StepTime = 0.06f;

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
      located->createElement(gridPlace(i), CVector(), nullptr, 0, 0, false);
    FXLIB::getStepState().realStepTime = StepTime;
  }
  ~CScene() {
    FXLIB::releaseRibbonVertexBuffers();
    FXLIB::CPSQuad::releaseVertexBufferPool();
    system.reset();
    Bench::releaseDriver(driver);
  }
  // Each particle circles its place on the grid, a step of the turn each frame: every frame
  // asks the same work of the driver, however many an arm runs.
  void moveParticles() {
    const float angle = 0.5f * float(frame++);
    const CVector offset(0.2f * std::cos(angle), 0.0f, 0.2f * std::sin(angle));
    auto& positions = located->getPos();
    for (uint32_t i = 0; i < Ribbons; ++i) positions[i] = gridPlace(i) + offset;
  }
  static CVector gridPlace(uint32_t i) { return CVector(float(i % 100), float(i / 100), 0.0f); }

  uint32_t frame = 0;

  void ribbonFrame() {
    moveParticles();
    ribbon->step(0);
    driver->beginScene();
    ribbon->draw(false);
    driver->endScene();
  }
};

// The plain loop's own copy of the per-particle history: the last two samples with their ages,
// the count of whole intervals, the part of the current one, and the sample run.
struct CPlainHistory {
  struct CKey {
    CVector position;
    float date;
  };
  struct CRecord {
    CKey previous, latest;
    uint32_t elapsed;
    float tailFraction;
  };
  std::vector<CRecord> records;
  std::vector<CVector> samples;  // Segments + 1 per particle, newest first
  float interval = 0.0f;
  float size = 0.0f;
  Util::CMatrix34 model;

  // Starts from the ribbon's history as it stands, so that both arms draw the same.
  explicit CPlainHistory(CScene& scene) {
    const FXLIB::CPSRibbon& ribbon = *scene.ribbon;
    for (const auto& r : ribbon.getKeyRecords())
      records.push_back({{r.keys[2].position, r.keys[2].date},
                         {r.keys[3].position, r.keys[3].date},
                         r.elapsedSegments,
                         r.tailFraction});
    samples = ribbon.getSamplePositions();
    interval = ribbon.getSampleInterval();
    size = ribbon.getSize();
    model = FXLIB::toEngineModelMatrix(
        scene.system->getConversionMatrix(1, scene.located->getMatrixMode()));
  }

  void update(const CVector* positions) {
    for (uint32_t i = 0; i < Ribbons; ++i) {
      CRecord& r = records[i];
      CVector* run = samples.data() + size_t(i) * (Segments + 1);
      const float age = r.latest.date + StepTime;
      const uint32_t q = uint32_t(std::floor(age / interval));
      const float e = age - float(q) * interval;
      r.tailFraction = std::clamp(e / interval, 0.0f, 1.0f);
      if (q != r.elapsed) {
        const uint32_t shift = std::min(q - r.elapsed, Segments);
        r.previous = r.latest;
        std::copy_backward(run, run + (Segments - shift + 1), run + Segments + 1);
        r.elapsed = q;
      }
      r.latest = {positions[i], age};
      run[0] = positions[i];
      float v = age - e;
      for (uint32_t k = 1; r.previous.date < v && k <= Segments; ++k, v -= interval) {
        const float t = (v - r.previous.date) / (r.latest.date - r.previous.date);
        run[k] = r.previous.position + t * (r.latest.position - r.previous.position);
      }
    }
  }

  // One ribbon's slices: the section turned to each segment's direction, shrinking to the tail.
  uint8_t* writeRibbon(uint32_t i, uint8_t* out, uint32_t vertexSize) const {
    static const CVector section[3] = {CVector(0, 1, 0), CVector(1, -1, 0), CVector(-1, -1, 0)};
    const CVector* run = samples.data() + size_t(i) * (Segments + 1);
    const float phi = records[i].tailFraction;
    CVector points[Segments + 1];
    std::copy(run, run + Segments, points);
    points[Segments] = phi * run[Segments - 1] + (1.0f - phi) * run[Segments];
    const float sizeStep = size / float(Segments - 1);
    CVector axisI, axisJ, axisK;
    float s = size;
    for (uint32_t k = 0; k < Segments; ++k) {
      const CVector d = points[k] - points[k + 1];
      if (std::fabs(d.x) > 1e-4f || std::fabs(d.y) > 1e-4f || std::fabs(d.z) > 1e-4f) {
        Util::CMatrix34 turn;
        FXLIB::makeMatrixFromNormal(d, turn);
        axisI = turn.getI();
        axisJ = turn.getJ();
        axisK = turn.getK();
      }
      for (const CVector& v : section) {
        const CVector scaled = s * v;
        const CVector p = scaled.x * axisI + scaled.y * axisJ + scaled.z * axisK + points[k];
        std::memcpy(out, &p, sizeof(CVector));
        out += vertexSize;
      }
      s = k == 0 ? size - phi * sizeStep : s - sizeStep;
    }
    for (int v = 0; v < 3; ++v, out += vertexSize)
      std::memcpy(out, &points[Segments], sizeof(CVector));
    return out;
  }

  void draw(CScene& scene) const {
    Driver3D::IDriver* driver = scene.driver.get();
    const FXLIB::CRibbonConfig config = scene.ribbon->getConfig();
    const FXLIB::CRibbonCacheEntry* entry = FXLIB::getRibbonVertexBuffer(config, driver);
    Driver3D::CVertexData& vertices = *entry->vertices;
    const uint32_t vertexSize = vertices.getVertexSize();
    const uint32_t batch = FXLIB::getRibbonBatchSize(config);
    const uint32_t perRibbon = (Segments + 1) * 3;
    driver->beginScene();
    driver->setModelMatrix(model);
    driver->setVertexShader(FXLIB::CPSQuad::getStaticShader(1, 0));
    driver->setVertexShaderConstantMVP(0);
    driver->setVertexShaderConstant4f(4, 1, 1, 1, 1);
    for (uint32_t first = 0; first < Ribbons; first += batch) {
      const uint32_t n = std::min(Ribbons - first, batch);
      auto* out = static_cast<uint8_t*>(vertices.lock(perRibbon * n));
      for (uint32_t r = 0; r < n; ++r) out = writeRibbon(first + r, out, vertexSize);
      vertices.unlock();
      vertices.activate(driver);
      driver->setupStateBlock(scene.ribbon->getStateBlock());
      driver->drawIndexedTriangles(entry->indices->getDriverIndexBuffer(driver), 0,
                                   6 * Segments * n, 0);
    }
    driver->endScene();
  }

  void frame(CScene& scene) {
    scene.moveParticles();
    update(scene.located->getPos().data());
    draw(scene);
  }
};

// Frames of the ribbon before the timing: the first draws make the shaders and buffers, and by
// then every trail has its full length.
constexpr int WarmUpFrames = 2 * Segments;

void BM_RibbonUpdateAndDraw(benchmark::State& state) {
  CScene scene;
  for (int frame = 0; frame < WarmUpFrames; ++frame) scene.ribbonFrame();
  for (auto _ : state) Bench::timedStep([&] { scene.ribbonFrame(); });
  state.SetItemsProcessed(int64_t(state.iterations()) * Ribbons);
}

void BM_PlainRibbonLoop(benchmark::State& state) {
  CScene scene;
  for (int frame = 0; frame < WarmUpFrames; ++frame) scene.ribbonFrame();
  CPlainHistory plain(scene);
  plain.frame(scene);
  for (auto _ : state) Bench::timedStep([&] { plain.frame(scene); });
  state.SetItemsProcessed(int64_t(state.iterations()) * Ribbons);
}

Bench::CDrawnBatch lastBatch(CScene& scene) {
  const FXLIB::CRibbonCacheEntry* entry =
      FXLIB::getRibbonVertexBuffer(scene.ribbon->getConfig(), scene.driver.get());
  return Bench::lastBatch(*entry->vertices, *scene.driver);
}

// From the same history and the same frame, one frame of each arm.
bool sameDraws() {
  CScene scene;
  for (int frame = 0; frame < WarmUpFrames; ++frame) scene.ribbonFrame();
  CPlainHistory plain(scene);
  scene.ribbonFrame();
  const Bench::CDrawnBatch ribbon = lastBatch(scene);
  --scene.frame;
  plain.frame(scene);
  const Bench::CDrawnBatch loop = lastBatch(scene);
  return !ribbon.bytes.empty() && ribbon.bytes == loop.bytes && ribbon.sameModel(loop);
}

}  // namespace

BENCHMARK(BM_RibbonUpdateAndDraw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRibbonLoop)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  return Bench::runCheckedBenchmarks(argc, argv, sameDraws,
                                     "the ribbon kind and the plain loop draw different vertices");
}
