// Camera-facing quads: corners read back from the vertex data, batches, records.
#include <gtest/gtest.h>

#include <cmath>

#include "fxlib/ps_face_look_at.h"
#include "particle_draw_fixture.h"
#include "stream_test_util.h"
#include "util/stream/memory_stream.h"

namespace {

using FXLIB::CPSFaceLookAt;
using FXLIBTest::CConstantMaker;
using FXLIBTest::expectNearVector;
using Util::CVector;

using LookAtTest = FXLIBTest::ParticleDrawFixture;

// Corners of a unit quad turned by rotation-table entry index, with I = x and K = z.
std::vector<CVector> turnedCorners(uint32_t index) {
  // A full turn has 256 entries, so index 64 is a quarter turn: c = 0 and s = 1 give v1 = (-1, 0,
  // -1) and v2 = (-1, 0, 1). The other two corners are these negated, as the quad is centred on
  // its particle.
  const double a = index / 256.0 * 2.0 * M_PI;
  const float c = float(std::cos(a)), s = float(std::sin(a));
  const CVector v1(-c - s, 0, c - s), v2(c - s, 0, c + s);
  return {v1, v2, -1.0f * v1, -1.0f * v2};
}

TEST_F(LookAtTest, CornersFollowTheAngleAndItsRounding) {
  struct Case {
    float angle;
    bool maker;
    bool independent;
    uint32_t index;
  };
  // An angle of 256 wraps to entry 0. A fixed -1.5 loses its fraction and becomes -1, which wraps
  // to 255. From a maker the same value ends at -2, entry 254, unless independent sizes are on,
  // which gives 255 again.
  const Case cases[] = {
      {0, false, false, 0},       {64, false, false, 64},    {256, false, false, 0},
      {-1.5f, false, false, 255}, {-1.5f, true, false, 254}, {-1.5f, true, true, 255},
      {64, true, true, 64},
  };
  addParticles(1, CVector());
  for (const Case& c : cases) {
    auto* face = new CPSFaceLookAt;
    located->bind(face);
    face->setSize(1.0f);
    face->setIndependentSizes(c.independent);
    // With both sizes at 1, independent sizes change only how the angle is rounded, not the shape
    // that turnedCorners predicts.
    face->getSecondSize().setSize(1.0f);
    if (c.maker)
      face->setAngle2DMaker(new CConstantMaker<float>(c.angle));
    else
      face->setAngle2D(c.angle);
    drawFrame(*face);
    const std::vector<CVector> got = corners(0, 4), want = turnedCorners(c.index);
    for (int k = 0; k < 4; ++k)
      expectNearVector(got[k], want[k], ("angle " + std::to_string(c.angle)).c_str());
    located->removeBindable(face);
  }
}

TEST_F(LookAtTest, AngleZeroGivesTheUnturnedSquare) {
  auto* face = new CPSFaceLookAt;
  located->bind(face);
  face->setSize(0.5f);
  addParticles(1, CVector(1, 2, 3));
  drawFrame(*face);
  const std::vector<CVector> got = corners(0, 4);
  // Entry 0 puts the first corner at (-1, 0, 1) times the size: (1, 2, 3) + 0.5 * (-1, 0, 1) =
  // (0.5, 2, 3.5). The y of the particle stays as it is.
  expectNearVector(got[0], CVector(0.5f, 2, 3.5f), "corner 0");
  expectNearVector(got[1], CVector(1.5f, 2, 3.5f), "corner 1");
  expectNearVector(got[2], CVector(1.5f, 2, 2.5f), "corner 2");
  expectNearVector(got[3], CVector(0.5f, 2, 2.5f), "corner 3");
}

TEST_F(LookAtTest, MotionBlurAtRestDrawsThePlainQuad) {
  // One particle on each side of the origin along y: the offsets of the corners must be the same
  // for both.
  for (const CVector& p : {CVector(0, 5, 0), CVector(0, -5, 0)}) {
    auto* face = new CPSFaceLookAt;
    located->bind(face);
    face->setSize(1.0f);
    face->setMotionBlurCoeff(1.0f);
    // Entry 64 would start the quad at (-1, 0, -1), so using the angle here would fail the check
    // of corner 0.
    face->setAngle2D(64);  // not used with motion blur
    addParticles(1, p);
    drawFrame(*face);
    const std::vector<CVector> got = corners(0, 4);
    expectNearVector(got[0], p + CVector(1, 0, -1), "corner 0");
    expectNearVector(got[1], p + CVector(1, 0, 1), "corner 1");
    expectNearVector(got[2], p + CVector(-1, 0, 1), "corner 2");
    expectNearVector(got[3], p + CVector(-1, 0, -1), "corner 3");
    located->removeBindable(face);
    // Without this the first particle would still hold index 0, and corners(0, 4) would read its
    // quad in the second round.
    located->removeElement(0, 0.0f);
  }
}

TEST_F(LookAtTest, MotionBlurStretchesAlongTheScreenMotion) {
  auto* face = new CPSFaceLookAt;
  located->bind(face);
  face->setSize(1.0f);
  face->setMotionBlurCoeff(1.0f);
  face->setMotionBlurThreshold(0.5f);
  // Moving right in front of the viewer: the screen motion points left, capped at 0.5.
  addParticles(1, CVector(0, 1, 0), CVector(10, 0, 0));
  drawFrame(*face);
  const std::vector<CVector> got = corners(0, 4);
  const CVector p(0, 1, 0);
  // Corners 1 and 3 lie on the line of motion. The leading one goes out to 1.25 while the tail
  // stays at the plain size of 1, so the blur lengthens one end only. A speed of 10 is far over
  // the threshold, which is what makes the cap show.
  expectNearVector(got[1], p + CVector(-1.25f, 0, 0), "stretched corner");
  expectNearVector(got[3], p + CVector(1, 0, 0), "tail corner");
}

TEST_F(LookAtTest, MotionAlignedParticleAtRestCollapses) {
  auto* face = new CPSFaceLookAt;
  located->bind(face);
  face->setSize(1.0f);
  face->setAlignOnMotion(true);
  addParticles(1, CVector(1, 2, 3));
  drawFrame(*face);
  // The quad's axes come from the projected motion, so with no speed both are zero and the four
  // corners fall on the particle itself.
  for (const CVector& corner : corners(0, 4)) expectNearVector(corner, CVector(1, 2, 3), "corner");
}

TEST_F(LookAtTest, MotionAlignedQuadScalesWithTheProjectedSpeed) {
  auto* face = new CPSFaceLookAt;
  located->bind(face);
  face->setSize(1.0f);
  face->setAlignOnMotion(true);
  addParticles(1, CVector(), CVector(0, 0, 2));  // moving up the screen
  drawFrame(*face);
  // X = (0, 0, 2), Y = (-2, 0, 0); entry 0: V1 = Y - X, V2 = Y + X.
  const std::vector<CVector> got = corners(0, 4);
  // The axes keep the length of the speed: at size 1 a speed of 2 puts the corners 2 units out
  // along x and z, not 1.
  expectNearVector(got[0], CVector(-2, 0, -2), "corner 0");
  expectNearVector(got[1], CVector(-2, 0, 2), "corner 1");
}

TEST_F(LookAtTest, BatchesHoldAtMostEightHundredQuads) {
  struct Case {
    uint32_t particles;
    uint32_t draws;
    std::vector<uint32_t> firsts;
  };
  // 2000 particles split into 800, 800 and 400. The cases 801 and 800 sit on either side of the
  // limit: one quad too many costs a second draw, and an exactly full batch must not be followed
  // by an empty one.
  const Case cases[] = {{2000, 3, {0, 800, 1600}}, {801, 2, {0, 800}}, {800, 1, {0}}};
  for (const Case& c : cases) {
    auto* face = new CPSFaceLookAt;
    located->bind(face);
    auto* sizes = new CConstantMaker<float>(0.01f);
    face->setSizeMaker(sizes);
    addParticles(c.particles, CVector());
    // Switching the statistics off and on starts the counts afresh, so that they cover this frame
    // alone.
    driver->enableStats(false);
    driver->enableStats(true);
    drawFrame(*face);
    Driver3D::CDriverStats stats;
    driver->getStats(stats);
    EXPECT_EQ(c.draws, stats.drawCalls) << c.particles;
    EXPECT_EQ(2 * c.particles, stats.triangles) << c.particles;
    EXPECT_EQ(c.firsts, sizes->firstIndices) << c.particles;
    // Both the face and its particles go before the next case, or the 801 new particles would be
    // added to the 2000 already there.
    located->removeBindable(face);
    while (located->getSize() > 0) located->removeElement(0, 0.0f);
  }
}

TEST_F(LookAtTest, QuadCoversTheExpectedSquareWithItsColour) {
  auto* face = new CPSFaceLookAt(FXLIBTest::plainTexture(Util::CRGBA::White, "white"));
  located->bind(face);
  face->setSize(0.5f);
  face->setColor(Util::CRGBA(255, 128, 0, 255));
  addParticles(1, CVector());
  drawFrame(*face);
  EXPECT_EQ(0xFFFF8000u, pixelAt(0, 0));
  // The half side is 0.5, so 0.45 on both axes is still inside near a corner, and 0.6 is outside,
  // where the opaque black background shows. Pixels read as alpha, red, green, blue.
  EXPECT_EQ(0xFFFF8000u, pixelAt(0.45f, 0.45f));
  EXPECT_EQ(0xFF000000u, pixelAt(0.6f, 0));
  EXPECT_EQ(0xFF000000u, pixelAt(0, -0.6f));
}

TEST_F(LookAtTest, RecordRoundTripsByteForByte) {
  CPSFaceLookAt face;
  face.setBlendMode(FXLIB::CPSMaterial::BlendAlpha);
  face.setSize(0.7f);
  face.setColor(Util::CRGBA(1, 2, 3, 4));
  face.setAngle2D(12);
  face.setMotionBlurCoeff(0.5f);
  face.setMotionBlurThreshold(0.25f);
  face.setIndependentSizes(true);
  face.getSecondSize().setSize(0.9f);
  face.setAlignOnMotion(true);
  face.setAlignOnZ(true);
  face.setMultiTexturing(true);
  face.setMainOperation(0);
  const std::vector<uint8_t> bytes = FXLIBTest::writeBytes(face);
  EXPECT_EQ(4, bytes[0]);  // look-at, then the quad and particle versions
  EXPECT_EQ(2, bytes[1]);
  EXPECT_EQ(3, bytes[2]);
  CPSFaceLookAt read;
  Util::CMemoryStream stream(false);
  read.serial(FXLIBTest::readerOf(stream, bytes));
  EXPECT_EQ(bytes, FXLIBTest::writeBytes(read));
  // Equal bytes alone would not notice a field that is neither written nor read, so a few values
  // are also checked through their getters.
  EXPECT_FLOAT_EQ(0.9f, read.getSecondSize().getSize());
  EXPECT_EQ(FXLIB::CPSMaterial::BlendAlpha, read.getBlendMode());
  EXPECT_TRUE(read.getAlignOnZ());
}

TEST_F(LookAtTest, VersionOneRecordHasNoSizeOrAlignmentBytes) {
  CPSFaceLookAt face;
  std::vector<uint8_t> bytes = FXLIBTest::writeBytes(face);
  // A version 1 record is made from a current one by changing the version byte and cutting the
  // three trailing bytes that later versions added.
  bytes[0] = 1;
  bytes.resize(bytes.size() - 3);
  CPSFaceLookAt read;
  // A value set beforehand shows that reading the old record leaves the second size alone.
  read.getSecondSize().setSize(0.3f);
  Util::CMemoryStream stream(false);
  read.serial(FXLIBTest::readerOf(stream, bytes));
  EXPECT_EQ(0u, stream.getBytesLeft());
  EXPECT_FALSE(read.hasIndependentSizes());
  EXPECT_FLOAT_EQ(0.3f, read.getSecondSize().getSize());
}

}  // namespace
