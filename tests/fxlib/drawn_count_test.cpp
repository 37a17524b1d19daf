// The count of drawn particles: what each particle kind adds in a frame, set against what
// reaches the screen, with and without level-of-detail thinning.
#include <gtest/gtest.h>

#include <string>

#include "fxlib/ps_drawn_count.h"
#include "fxlib/ps_face.h"
#include "fxlib/ps_face_look_at.h"
#include "fxlib/ps_material.h"
#include "fxlib/ps_ribbon.h"
#include "particle_draw_fixture.h"

namespace {

using FXLIB::CPSFace;
using FXLIB::CPSFaceLookAt;
using FXLIB::CPSParticle;
using Util::CRGBA;
using Util::CVector;

// Ten particles in a row across the screen, 0.2 apart.
constexpr uint32_t RowLength = 10;
float rowX(uint32_t i) { return -0.9f + 0.2f * float(i); }

// How the system thins the drawing.
enum class TThinning { None, FirstHalf, EveryOther };

struct CThinningCase {
  TThinning thinning;
  const char* name;
};

const CThinningCase ThinningCases[] = {
    {TThinning::None, "all drawn"},
    {TThinning::FirstHalf, "thinned to a prefix"},
    {TThinning::EveryOther, "thinned evenly (stepped)"},
};

class DrawnCountTest : public FXLIBTest::ParticleDrawFixture {
 protected:
  // Per-particle automatic count at half the largest view distance with a start ratio of 0.1
  // keeps 5 of the 10 particles: the first five, or, spread, every other one.
  void setThinning(TThinning thinning) {
    system.setAutoCount(thinning != TThinning::None);
    system.setAutoCountPerParticle(true);
    system.setAutoCountEvenSpread(thinning == TThinning::EveryOther);
    Util::CMatrix34 view;
    view.setTrans(0, 150, 0);
    system.setViewMatrix(view);
    system.updateLODFactor();
    system.setAutoCountParams(0.1f, 0.05f, 1);
  }

  static bool expectedOnScreen(TThinning thinning, uint32_t i) {
    switch (thinning) {
      case TThinning::FirstHalf:
        return i < RowLength / 2;
      case TThinning::EveryOther:
        return i % 2 == 0;
      default:
        return true;
    }
  }

  void addRow(FXLIB::CPSLocated& row) {
    for (uint32_t i = 0; i < RowLength; ++i)
      row.createElement(CVector(rowX(i), 0, 0), CVector(), nullptr, 0, 0, false);
  }

  // The first particles of a row at height z, in a located of their own, drawn as quads of
  // the kind given.
  void addRowPart(FXLIB::CPSQuad* quad, uint32_t blendMode, uint32_t count, float z) {
    auto* part = new FXLIB::CPSLocated;
    part->setMaxSize(16);
    system.attach(part);
    part->bind(quad);
    quad->setSize(0.05f);
    quad->setBlendMode(blendMode);
    for (uint32_t i = 0; i < count; ++i)
      part->createElement(CVector(rowX(i), 0, z), CVector(), nullptr, 0, 0, false);
  }

  // The count a frame adds, the particle kind's draw alone or the system's blended pass; the
  // driver's statistics count that frame only.
  uint64_t countedFrame(CPSParticle* particle) {
    driver->enableStats(false);
    driver->enableStats(true);
    const uint64_t before = FXLIB::getDrawnParticleCount();
    if (particle) {
      drawFrame(*particle);
    } else {
      driver->clear(Driver3D::IDriver::ClearColour | Driver3D::IDriver::ClearDepth,
                    CRGBA(0, 0, 0, 255), 1.0f, 0);
      driver->beginScene();
      system.step(2, 0.0f, nullptr);
      driver->endScene();
    }
    return FXLIB::getDrawnParticleCount() - before;
  }

  // A frame of the kind alone over the row: it adds the count the kind works out for the
  // thinning, half the row when thinned, which it visits by steps when spread.
  uint64_t thinnedFrame(CPSParticle& particle, TThinning thinning, const std::string& what) {
    setThinning(thinning);
    uint32_t count = 0, step = 0;
    particle.computeDrawCountAndStride(count, step);
    EXPECT_EQ(step != CPSParticle::FullStride, thinning == TThinning::EveryOther) << what;
    const uint64_t counted = countedFrame(&particle);
    EXPECT_EQ(counted, count) << what;
    EXPECT_EQ(counted, thinning == TThinning::None ? RowLength : RowLength / 2) << what;
    return counted;
  }

  // Which particles of the row show, checked against the thinning; returns how many show.
  uint32_t checkRowOnScreen(TThinning thinning, const std::string& what) {
    uint32_t shown = 0;
    for (uint32_t i = 0; i < RowLength; ++i) {
      const bool lit = pixelAt(rowX(i), 0) != 0xFF000000u;
      EXPECT_EQ(lit, expectedOnScreen(thinning, i)) << what << ", particle " << i;
      shown += lit ? 1 : 0;
    }
    return shown;
  }

  Driver3D::CDriverStats frameStats() {
    Driver3D::CDriverStats stats;
    driver->getStats(stats);
    return stats;
  }
};

TEST_F(DrawnCountTest, LookAtFacesCountWhatTheyDraw) {
  auto* face = new CPSFaceLookAt(FXLIBTest::plainTexture(CRGBA::White, "white"));
  located->bind(face);
  face->setSize(0.05f);
  addRow(*located);
  for (const CThinningCase& c : ThinningCases) {
    const uint64_t counted = thinnedFrame(*face, c.thinning, c.name);
    EXPECT_EQ(checkRowOnScreen(c.thinning, c.name), counted) << c.name;
    EXPECT_EQ(frameStats().triangles, 2 * counted) << c.name;
  }
}

TEST_F(DrawnCountTest, LookAtFacesCountEveryBatch) {
  auto* face = new CPSFaceLookAt;
  located->bind(face);
  face->setSize(0.001f);
  addParticles(1700, CVector());
  for (bool aligned : {false, true}) {
    face->setAlignOnMotion(aligned);
    EXPECT_EQ(countedFrame(face), 1700u) << aligned;
    EXPECT_EQ(frameStats().drawCalls, 3u) << aligned;
  }
}

TEST_F(DrawnCountTest, OrientedFacesCountWhatTheyDraw) {
  auto* face = new CPSFace(FXLIBTest::plainTexture(CRGBA::White, "white"));
  located->bind(face);
  face->setSize(0.05f);
  // Facing the viewer: the corners lie on the screen's x and up axes.
  face->setPlaneBasis(FXLIB::CPlaneBasis(CVector(1, 0, 0), CVector(0, 0, 1)));
  addRow(*located);
  for (bool shared : {false, true}) {
    if (shared) face->setSharedRotations(2, 0.0f, 0.0f);
    for (const CThinningCase& c : ThinningCases) {
      const std::string what = std::string(c.name) + (shared ? ", shared rotations" : "");
      const uint64_t counted = thinnedFrame(*face, c.thinning, what);
      EXPECT_EQ(frameStats().triangles, 2 * counted) << what;
      // Random shared orientations need not face the viewer.
      if (!shared) {
        EXPECT_EQ(checkRowOnScreen(c.thinning, what), counted) << what;
      }
    }
  }
}

TEST_F(DrawnCountTest, RibbonsCountTheRibbonsTheyDraw) {
  auto* ribbon = new FXLIB::CPSRibbon;
  located->bind(ribbon);
  ribbon->setSize(0.05f);
  addRow(*located);
  for (const CThinningCase& c : ThinningCases) {
    const uint64_t counted = thinnedFrame(*ribbon, c.thinning, c.name);
    // The default ribbon: 6 triangles per segment, 8 segments.
    EXPECT_EQ(frameStats().triangles, 48 * counted) << c.name;
  }
  // A ribbon in parametric motion without age sampling keeps no history and draws nothing.
  setThinning(TThinning::None);
  ribbon->setAgeSampling(false);
  located->enableParametricMotion(true);
  EXPECT_EQ(countedFrame(ribbon), 0u);
  EXPECT_EQ(frameStats().triangles, 0u);
}

// A frame of the system's blended pass: the count grows by the particles on screen, and a kind
// that draws only in the opaque pass adds nothing.
TEST_F(DrawnCountTest, AFramesCountIsWhatTheFrameDrew) {
  auto* lookAt = new CPSFaceLookAt(FXLIBTest::plainTexture(CRGBA::White, "white"));
  located->bind(lookAt);
  lookAt->setSize(0.05f);
  lookAt->setBlendMode(FXLIB::CPSMaterial::BlendAdd);
  addRow(*located);

  auto* face = new CPSFace(FXLIBTest::plainTexture(CRGBA::White, "white"));
  face->setPlaneBasis(FXLIB::CPlaneBasis(CVector(1, 0, 0), CVector(0, 0, 1)));
  addRowPart(face, FXLIB::CPSMaterial::BlendAdd, 3, 0.5f);
  addRowPart(new CPSFaceLookAt(FXLIBTest::plainTexture(CRGBA::White, "white")),
             FXLIB::CPSMaterial::BlendAlphaTest, 4, -0.5f);

  for (const CThinningCase& c : ThinningCases) {
    setThinning(c.thinning);
    const uint64_t counted = countedFrame(nullptr);
    // The faces above are thinned too: 3 kept as 1 (first or spread, the same one).
    const uint64_t upperDrawn = c.thinning == TThinning::None ? 3 : 1;
    EXPECT_EQ(counted, checkRowOnScreen(c.thinning, c.name) + upperDrawn) << c.name;
    EXPECT_EQ(2 * counted, frameStats().triangles) << c.name;
    for (uint32_t i = 0; i < 3; ++i)
      EXPECT_EQ(pixelAt(rowX(i), 0.5f) != 0xFF000000u, i < upperDrawn) << c.name << ", face " << i;
    for (uint32_t i = 0; i < 4; ++i)
      EXPECT_EQ(pixelAt(rowX(i), -0.5f), 0xFF000000u) << c.name << ", opaque " << i;
  }
}

}  // namespace
