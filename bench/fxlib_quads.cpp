// Drawing 100,000 camera-facing particles with size and colour makers (two locateds of 50,000):
// the particle kind's draw pass, and a plain loop that computes the same sizes and colours from
// the ages, writes the same vertices into the same buffer and issues the same 125 draws with
// the same transform, shader and states. The set-up checks that both arms hand the driver the
// same vertices (positions to the last place, which the sizes' rounding may move).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "driver3d/driver.h"
#include "driver3d/texture_fn.h"
#include "driver3d/texture_proc.h"
#include "driver3d/vertex_data.h"
#include "fxlib/particle_system.h"
#include "fxlib/ps_color_makers.h"
#include "fxlib/ps_face_look_at.h"
#include "fxlib/ps_float_makers.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_util.h"
#include "checked_arms.h"
#include "headless_driver.h"

namespace {

using Util::CRGBA;
using Util::CVector;

constexpr uint32_t PerLocated = 50000;
constexpr float SizeAtBirth = 0.1f, SizeAtDeath = 1.0f;

class CWhite : public Driver3D::I2DTexFn {
 public:
  CRGBA getTexel(float, float) override { return CRGBA::White; }
};

// The scene both arms draw. The raw pointers are kept for reaching the parts directly; nothing
// here deletes them, and they are used only while the system lives.
struct CScene {
  std::unique_ptr<Driver3D::IDriver> driver;
  std::unique_ptr<FXLIB::CParticleSystem> system;
  FXLIB::CPSFaceLookAt* faces[2] = {};
  FXLIB::CPSLocated* locateds[2] = {};
  FXLIB::CPSColorBlender* colours[2] = {};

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
      faces[l]->setSizeMaker(new FXLIB::CPSFloatBlender(SizeAtBirth, SizeAtDeath));
      colours[l] = new FXLIB::CPSColorBlender(CRGBA(255, 128, 0), CRGBA(0, 64, 255));
      faces[l]->setColorMaker(colours[l]);
      for (uint32_t i = 0; i < PerLocated; ++i)
        locateds[l]->createElement(CVector(float(i % 100), float(i / 100), 0.0f), CVector(),
                                   nullptr, 0, 0, false);
      auto& ages = locateds[l]->getTime();
      // Ages run evenly from 0 to 49,999 / 50,000, so the particles cover the whole size and
      // colour ramps and stay below 1. Nothing steps the system, so these ages hold for the run.
      for (uint32_t i = 0; i < PerLocated; ++i) ages[i] = float(i) / PerLocated;
    }
  }
  // The pooled vertex buffers and the system go first, since both were used with the driver, which
  // is released last.
  ~CScene() {
    FXLIB::CPSQuad::releaseVertexBufferPool();
    system.reset();
    Bench::releaseDriver(driver);
  }
  void drawFaces() {
    driver->beginScene();
    for (FXLIB::CPSFaceLookAt* face : faces) face->draw(false);
    driver->endScene();
  }
};

// What the plain loop knows of each located: its transform, the camera's axes in its frame and
// its colour table, all fixed for the run.
struct CPlainLocated {
  Util::CMatrix34 model;
  CVector I, K;
  const CRGBA* colourTable;
};

// Gathers what the plain loop needs before the timing starts. The result goes stale if the
// located's transform, the view or the colour maker changes, and its table pointer reaches into
// the colour maker, so the scene must outlive it.
CPlainLocated plainView(CScene& scene, int l) {
  FXLIB::CPSLocated& located = *scene.locateds[l];
  return {FXLIB::toEngineModelMatrix(located.getLocalToWorldMatrix()), located.computeViewI(),
          located.computeViewK(), scene.colours[l]->getFunctor().getEntries()};
}

void drawPlainQuads(CScene& scene, const CPlainLocated* views) {
  Driver3D::IDriver* driver = scene.driver.get();
  // The same pool entry that lastBatch reads back. The pool must exist by now: BM_PlainQuadLoop
  // sets it up itself, while sameDraws has already drawn the faces.
  Driver3D::CVertexData* vertices = FXLIB::CPSQuad::getPoolEntry(3);
  const uint32_t vertexSize = vertices->getVertexSize();
  const int colourOffset = vertices->getComponentOffset(Driver3D::ComponentDiffuse);
  driver->beginScene();
  for (int l = 0; l < 2; ++l) {
    FXLIB::CPSLocated& located = *scene.locateds[l];
    const CPlainLocated& view = views[l];
    const CVector* positions = located.getPos().data();
    const float* ages = located.getTime().data();
    // Half-diagonals of a quad of size 1. With I = (1, 0, 0) and K = (0, 1, 0), A is (-1, 1, 0)
    // and B is (1, 1, 0), so p + sA, p + sB, p - sA, p - sB go round the outline of a square of
    // side 2s.
    const CVector A = view.K - view.I, B = view.K + view.I;
    driver->setVertexShaderConstant4f(4, 1, 1, 1, 1);
    driver->setModelMatrix(view.model);
    driver->setVertexShader(FXLIB::CPSQuad::getStaticShader(1, 1));
    // Comes after setModelMatrix, so that the combined matrix includes this located's transform.
    driver->setVertexShaderConstantMVP(0);
    for (uint32_t first = 0; first < PerLocated; first += FXLIB::CPSQuad::BatchSize) {
      // Trims the last batch when BatchSize does not divide PerLocated; four vertices are locked
      // per particle.
      const uint32_t n = std::min(FXLIB::CPSQuad::BatchSize, PerLocated - first);
      auto* out = static_cast<uint8_t*>(vertices->lock(4 * n));
      for (uint32_t k = 0; k < n; ++k) {
        const double age = ages[first + k];
        // Blends in double and rounds to float once. At age 0.25 the size is 0.25 * 1.0 + 0.75 *
        // 0.1 = 0.325.
        const float s = float(age * SizeAtDeath + (1.0 - age) * SizeAtBirth);
        // The table is read at indices 0 to 64, truncating: age 0.5 reads entry 32 and age 0.99
        // entry 63. The cap covers ages of 1 and above; there is no lower cap, so ages must not be
        // negative.
        const CRGBA colour = view.colourTable[std::min(int32_t(ages[first + k] * 64.0f), 64)];
        const CVector& p = positions[first + k];
        const CVector corners[4] = {p + s * A, p + s * B, p - s * A, p - s * B};
        for (const CVector& corner : corners) {
          std::memcpy(out, &corner, sizeof(CVector));
          // Only the position, at the start of the vertex, and the colour are written. Any other
          // component keeps what the buffer holds, and sameVertices compares those bytes too.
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

// Each arm draws one frame before the timing: the first draws make the shaders and buffers.
void BM_LookAtDraw(benchmark::State& state) {
  CScene scene;
  scene.drawFaces();
  for (auto _ : state) Bench::timedStep([&] { scene.drawFaces(); });
  state.SetItemsProcessed(int64_t(state.iterations()) * 2 * PerLocated);
}

void BM_PlainQuadLoop(benchmark::State& state) {
  CScene scene;
  // The particle kind never draws in this arm, so the pool that drawPlainQuads writes into has to
  // be set up here.
  FXLIB::CPSQuad::initVertexBufferPool(scene.driver.get());
  const CPlainLocated views[2] = {plainView(scene, 0), plainView(scene, 1)};
  drawPlainQuads(scene, views);
  for (auto _ : state) Bench::timedStep([&] { drawPlainQuads(scene, views); });
  state.SetItemsProcessed(int64_t(state.iterations()) * 2 * PerLocated);
}

// Reads back one batch, so the comparison in sameDraws covers the end of a frame and not all its
// draws.
Bench::CDrawnBatch lastBatch(CScene& scene) {
  return Bench::lastBatch(*FXLIB::CPSQuad::getPoolEntry(3), *scene.driver);
}

// Two empty batches count as a failure, so a check that captured nothing cannot pass. The vertex
// size must be at least 12, the bytes of the position.
bool sameVertices(const Bench::CDrawnBatch& a, const Bench::CDrawnBatch& b, uint32_t vertexSize) {
  if (a.bytes.size() != b.bytes.size() || a.bytes.empty() || !a.sameModel(b)) return false;
  for (size_t v = 0; v < a.bytes.size(); v += vertexSize) {
    float p[3], q[3];
    std::memcpy(p, &a.bytes[v], sizeof p);
    std::memcpy(q, &b.bytes[v], sizeof q);
    // The tolerance is 1e-5 for coordinates up to 1 and grows with larger ones: at 50 it allows a
    // difference of 0.0005.
    for (int c = 0; c < 3; ++c)
      if (std::fabs(p[c] - q[c]) > 1e-5f * std::max(1.0f, std::fabs(p[c]))) return false;
    // From byte 12 on, past the three position floats, the vertices must match exactly, colour
    // included.
    if (std::memcmp(&a.bytes[v + 12], &b.bytes[v + 12], vertexSize - 12) != 0) return false;
  }
  return true;
}

bool sameDraws() {
  CScene scene;
  scene.drawFaces();
  // Taken before the plain loop runs, because that loop writes into the same pool buffer and would
  // replace these vertices.
  const Bench::CDrawnBatch faces = lastBatch(scene);
  const CPlainLocated views[2] = {plainView(scene, 0), plainView(scene, 1)};
  drawPlainQuads(scene, views);
  return sameVertices(faces, lastBatch(scene), FXLIB::CPSQuad::getPoolEntry(3)->getVertexSize());
}

}  // namespace

BENCHMARK(BM_LookAtDraw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainQuadLoop)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  return Bench::runCheckedBenchmarks(
      argc, argv, sameDraws, "the particle kind and the plain loop draw different vertices");
}
