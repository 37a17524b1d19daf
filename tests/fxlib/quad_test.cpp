// Quad particles: pool codes, material, mixins, level of detail and what they draw.
#include <gtest/gtest.h>

#include <cmath>

#include "driver3d/vertex_data.h"
#include "fxlib/ps_face.h"
#include "fxlib/ps_face_look_at.h"
#include "fxlib/ps_texture_grouped.h"
#include "particle_draw_fixture.h"
#include "stream_test_util.h"
#include "util/stream/memory_stream.h"

namespace {

using FXLIB::CPSFaceLookAt;
using FXLIB::CPSMaterial;
using FXLIB::CPSQuad;
using FXLIBTest::CConstantMaker;
using FXLIBTest::plainTexture;
using Util::CRGBA;
using Util::CVector;

// Scroll speeds are otherwise set only by records.
class CScrollingFace : public CPSFaceLookAt {
 public:
  using CPSFaceLookAt::CPSFaceLookAt;
  // Gives a test direct access to the scroll speeds; stage 0 belongs to the main texture and stage
  // 1 to the second one.
  void setScroll(uint32_t stage, float u, float v) { scrollSpeed[stage] = Util::CVector2f(u, v); }
};

// The quad code is a sum: 1 for a colour maker, 2 for a texture, 4 for stage-0 scrolling, 8 for a
// second texture and 16 for stage-1 scrolling. A texture with a second texture and a stage-1 speed
// thus gives 2 + 8 + 16 = 26.
TEST(QuadPool, CodesFollowTheQuadsProperties) {
  Util::CSmartPtr<Driver3D::CTexture> tex = plainTexture(CRGBA::White, "t");
  Util::CSmartPtr<Driver3D::CTexture> second = plainTexture(CRGBA::White, "s");
  // The operation, the second texture and both scroll columns take effect only in rows with multi
  // set, since the loop applies them inside that branch.
  struct Case {
    bool colorMaker, texture, multi, scroll0, secondTex;
    int32_t op;
    bool scroll1;
    uint32_t code;
  };
  const Case cases[] = {
      {false, false, false, false, false, 1, false, 0},
      {true, false, false, false, false, 1, false, 1},
      {false, true, false, false, false, 1, false, 2},
      {true, true, false, false, false, 1, false, 3},
      {false, true, true, true, false, 1, false, 6},
      {false, true, true, false, true, 1, false, 10},
      {true, true, true, true, true, 1, false, 15},
      {false, true, true, false, true, 1, true, 26},
      {false, true, true, false, true, 2, true, 10},  // decal ignores the stage-1 speed
      {true, true, true, true, true, 0, true, 31},
      {false, false, true, true, true, 1, true, 0},  // no primary texture, no sets
  };
  for (const Case& c : cases) {
    // A new face per row keeps the flags and textures of one case out of the next.
    CScrollingFace face(c.texture ? tex.get() : nullptr);
    if (c.colorMaker) face.setColorMaker(new CConstantMaker<CRGBA>(CRGBA::White));
    if (c.multi) {
      face.setMultiTexturing(true);
      face.setMainOperation(c.op);
      if (c.secondTex) face.setSecondTexture(second.get());
      // Stage 0 gets a speed along u and stage 1 one along v, so a single non-zero component has
      // to be enough to count as scrolling.
      face.setScroll(0, c.scroll0 ? 0.5f : 0.0f, 0);
      face.setScroll(1, 0, c.scroll1 ? 0.25f : 0.0f);
    }
    EXPECT_EQ(c.code, face.getQuadCode()) << "expected code " << c.code;
  }
  // A texture group counts as a texture with changing stage-0 coordinates even without
  // multi-texturing: 2 + 4, plus 1 for the colour maker, makes 7.
  CScrollingFace grouped;
  grouped.setTextureGroup(new FXLIB::CTextureGrouped({}));
  grouped.setColorMaker(new CConstantMaker<CRGBA>(CRGBA::White));
  EXPECT_EQ(7u, grouped.getQuadCode());
}

using QuadDrawTest = FXLIBTest::ParticleDrawFixture;

TEST_F(QuadDrawTest, PoolHasEntriesOnlyForTheCodesInUse) {
  CPSQuad::initVertexBufferPool(driver.get());
  // The gaps follow from how the bits depend on each other: 4 and 8 need 2, and 16 needs 8. That
  // leaves codes 0 and 1 without a texture and 12 codes with one. Code 18 (2 + 16), for example,
  // has no entry.
  const uint32_t present = (1u << 0) | (1u << 1) | (1u << 2) | (1u << 3) | (1u << 6) | (1u << 7) |
                           (1u << 10) | (1u << 11) | (1u << 14) | (1u << 15) | (1u << 26) |
                           (1u << 27) | (1u << 30) | (1u << 31);
  for (uint32_t code = 0; code < 32; ++code) {
    const Driver3D::CVertexData* entry = CPSQuad::getPoolEntry(code);
    ASSERT_EQ((present >> code) & 1, entry != nullptr) << code;
    if (!entry) continue;
    // Bits 2 and 4 both concern coordinate set 0, and bits 8 and 16 both concern set 1, so code 31
    // has two sets and not four.
    const uint32_t sets = ((code & 6) ? 1 : 0) + ((code & 24) ? 1 : 0);
    EXPECT_EQ(sets, Driver3D::getNumTexCoordSets(entry->getFormat())) << code;
    EXPECT_EQ((code & 1) != 0, (entry->getFormat() & Driver3D::VertexDiffuse) != 0) << code;
    EXPECT_EQ(3u, entry->getUsage());
  }
  // Constant corners of set 0 in entry 2: (0, 1), (1, 1), (1, 0), (0, 0), repeating.
  const Driver3D::CVertexData* entry = CPSQuad::getPoolEntry(2);
  const int offset = entry->getComponentOffset(Driver3D::ComponentTexCoord0);
  const float expected[8] = {0, 1, 1, 1, 1, 0, 0, 0};
  // These are two whole quads, the first and the 800th, so the pattern is checked far into the
  // buffer too. v & 3 picks the corner: 3197 & 3 is 1, which expects (1, 1).
  for (uint32_t v : {0u, 1u, 2u, 3u, 3196u, 3197u, 3198u, 3199u}) {
    float uv[2];
    std::memcpy(uv, entry->getLocalData().data() + v * entry->getVertexSize() + offset, 8);
    EXPECT_EQ(expected[2 * (v & 3)], uv[0]) << v;
    EXPECT_EQ(expected[2 * (v & 3) + 1], uv[1]) << v;
  }
}

TEST(QuadMaterial, BlendModesReadBack) {
  CPSMaterial material;
  EXPECT_EQ(0u, material.getBlendMode());
  for (uint32_t mode = 0; mode < 4; ++mode) {
    material.setBlendMode(mode);
    EXPECT_EQ(mode, material.getBlendMode());
  }
  material.setBlendMode(2);
  // The factors change without a call to setBlendMode, yet the mode reads 3 afterwards.
  // getBlendMode therefore works from the state block, and code that edits the block directly also
  // changes the reported mode.
  material.getStateBlock().setBlendFactors(Driver3D::BlendSrcAlpha, Driver3D::BlendOne);
  EXPECT_EQ(3u, material.getBlendMode());
  material.setDepthTest(false);
  EXPECT_FALSE(material.isDepthTestOn());
  // A disabled depth test shows up in the state block as a comparison that passes for any depth.
  EXPECT_EQ(Driver3D::CompareAlways, material.getStateBlock().zFunc);
  material.setDepthTest(true);
  EXPECT_TRUE(material.isDepthTestOn());
}

TEST(QuadMaterial, ConstantColourModulationBindsTheWhiteTexel) {
  CPSMaterial material;
  material.setConstantColorModulation(true, CRGBA(10, 20, 30, 40));
  Driver3D::CTexture* white = material.getStateBlock().getTexture(0);
  ASSERT_NE(nullptr, white);
  EXPECT_EQ("*1x1WhiteTex*", white->getShareName());
  // Both stages share one texture object, so the pointers are compared and not just the names.
  EXPECT_EQ(white, material.getStateBlock().getTexture(1));
  material.setConstantColorModulation(false, CRGBA::White);
  EXPECT_EQ(nullptr, material.getStateBlock().getTexture(1));
}

TEST(QuadMixins, ConstantsReplaceMakersAndMultiTexturingResets) {
  CPSFaceLookAt face;
  face.setColorMaker(new CConstantMaker<CRGBA>(CRGBA::White));
  // A constant and a maker exclude each other: setting the colour drops the maker. The record
  // below therefore has 0 as its maker flag, followed by the four colour bytes in the order they
  // were given.
  face.setColor(CRGBA(1, 2, 3, 4));
  EXPECT_EQ(nullptr, face.getColorMaker());
  Util::CMemoryStream out(true);
  face.serialColor(out);
  EXPECT_EQ((std::vector<uint8_t>{1, 0, 1, 2, 3, 4}), out.getBuffer());  // version, flag, colour

  face.setMultiTexturing(true);
  face.setAlternateMultiTexturing(true);
  EXPECT_EQ(FXLIB::CPSMultiTexturedParticle::FlagEnabled |
                FXLIB::CPSMultiTexturedParticle::FlagAlternateEnabled |
                FXLIB::CPSMultiTexturedParticle::FlagChanged,
            face.getFlags());
  // Switching multi-texturing off also clears the alternate flag, although that was set by its own
  // call. The changed flag stays up.
  face.setMultiTexturing(false);
  EXPECT_EQ(FXLIB::CPSMultiTexturedParticle::FlagChanged, face.getFlags());

  EXPECT_EQ(1u, face.getType());
  EXPECT_EQ(1000u, face.getPriority());
  face.setBlendMode(3);
  EXPECT_TRUE(face.isOpaque());
  EXPECT_FALSE(face.isTransparent());
}

TEST(QuadMixins, RotationTableEntries) {
  const float* table = FXLIB::CPSRotated2DParticle::getRotationTable();
  // Read an entry as two corners, (-1, 1) and (1, 1). A quarter turn takes them to (-1, -1) and
  // (-1, 1), which is entry 64, so a full turn spans 256 steps.
  const float entry0[4] = {-1, 1, 1, 1}, entry64[4] = {-1, -1, -1, 1};
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(entry0[k], table[k], 1e-6f);
    EXPECT_NEAR(entry64[k], table[4 * 64 + k], 1e-6f);
  }
  // The cosine of a quarter turn need not come out as exactly zero in floats, hence the tolerance.
  EXPECT_NEAR(0.0f, FXLIB::cosTable[64], 1e-6f);
  EXPECT_NEAR(1.0f, FXLIB::sinTable[64], 1e-6f);
}

TEST_F(QuadDrawTest, LevelOfDetailThinsTheDrawCount) {
  auto* face = new CPSFaceLookAt;
  located->bind(face);
  // With 100 particles the expected counts below can be read as percentages.
  addParticles(100, CVector());
  system.setAutoCount(true);
  system.setAutoCountPerParticle(true);
  struct Case {
    float distance;
    uint8_t exponent;
    bool spread, disabled;
    uint32_t count, stride;
  };
  // Strides are 16.16 fixed point, so 65536 steps by one particle. With even spread the 55 drawn
  // are taken from across the 100: 65536 * 100 / 55 is 119156 once truncated. Exponent 2 fits a
  // squared share, 0.55 * 0.55 = 0.3025, which leaves 30. At distance 400 one particle remains,
  // not zero.
  const Case cases[] = {
      {150, 1, false, false, 55, 65536}, {150, 2, false, false, 30, 65536},
      {150, 1, true, false, 55, 119156}, {400, 1, false, false, 1, 65536},
      {150, 1, false, true, 100, 65536}, {10, 1, false, false, 100, 65536},
  };
  for (const Case& c : cases) {
    Util::CMatrix34 view;
    view.setTrans(0, c.distance, 0);
    system.setViewMatrix(view);
    // The factor depends on the view matrix, so it is updated after the matrix is set. In the
    // other order a row would be measured at the distance of the row before it.
    system.updateLODFactor();
    system.setAutoCountParams(0.1f, 0.05f, c.exponent);
    // One face and one system serve the whole table, so a row also writes the switches that are
    // false. Otherwise the even spread of the third row would leak into the fourth.
    system.setAutoCountEvenSpread(c.spread);
    face->setAutoLODDisabled(c.disabled);
    uint32_t count = 0, stride = 0;
    face->computeDrawCountAndStride(count, stride);
    EXPECT_EQ(c.count, count) << c.distance;
    EXPECT_EQ(c.stride, stride) << c.distance;
  }
}

TEST_F(QuadDrawTest, ScrolledCoordinatesStartAtTheDate) {
  auto* face = new CScrollingFace(plainTexture(CRGBA::White, "white"));
  located->bind(face);
  face->setMultiTexturing(true);
  face->setScroll(0, 0.5f, 0.25f);
  addParticles(2, CVector());
  drawFrame(*face);
  // A texture with stage-0 scrolling is code 2 + 4 = 6. The coordinates are read after drawFrame
  // because drawing fills them in for this entry.
  const Driver3D::CVertexData* entry = CPSQuad::getPoolEntry(6);
  const int offset = entry->getComponentOffset(Driver3D::ComponentTexCoord0);
  // The speeds of 0.5 and 0.25 leave no shift in this first frame. v runs opposite to the constant
  // corners of entry 2: corner 0 is (0, 0) here and (0, 1) there.
  const float expected[8] = {0, 0, 1, 0, 1, 1, 0, 1};
  for (uint32_t v = 0; v < 8; ++v) {
    float uv[2];
    std::memcpy(uv, entry->getLocalData().data() + v * entry->getVertexSize() + offset, 8);
    EXPECT_EQ(expected[2 * (v & 3)], uv[0]) << v;
    EXPECT_EQ(expected[2 * (v & 3) + 1], uv[1]) << v;
  }
}

TEST(QuadRecord, VersionOneLeavesTheSecondStageAtItsDefaults) {
  CPSFaceLookAt face;
  // The target starts with multi-texturing on, so a version-1 read that reset this state would
  // fail the flag check at the end.
  face.setMultiTexturing(true);
  std::vector<uint8_t> quad;
  {
    // The quad record alone: the look-at record's own bytes follow it.
    Util::CMemoryStream out(true);
    // Naming the class in the call bypasses virtual dispatch, which would otherwise write the
    // whole look-at record.
    face.CPSQuad::serial(out);
    quad = out.getBuffer();
  }
  CPSFaceLookAt plain;
  Util::CMemoryStream out(true);
  plain.CPSQuad::serial(out);
  std::vector<uint8_t> v1 = out.getBuffer();
  // Byte 0 is the record's version. Lowering it is not enough: version 1 reads no multi-texture
  // record, so its two bytes must go as well or they would be left in the stream.
  v1[0] = 1;
  v1.resize(v1.size() - 2);  // no multi-texture record: its version and flags bytes
  Util::CMemoryStream in(false);
  face.CPSQuad::serial(FXLIBTest::readerOf(in, v1));
  EXPECT_EQ(0u, in.getBytesLeft());
  EXPECT_TRUE(face.isMultiTexturingEnabled());
  EXPECT_GT(quad.size(), v1.size());
}

// ---- pixels ----

TEST_F(QuadDrawTest, BlendModesCombineWithTheBackground) {
  struct Case {
    uint32_t mode;
    int r, g, b;
  };
  // Worked for red, with source 200, alpha 128 and background 128: mode 0 adds, 200 + 128, and
  // saturates at 255. Mode 1 gives 200 * 128 / 255 = 100. Mode 2 weighs by alpha, 200 * 128 / 255
  // + 128 * 127 / 255 = 164.
  const Case cases[] = {{0, 255, 228, 178}, {1, 100, 50, 25}, {2, 164, 114, 89}};
  addParticles(1, CVector());
  for (const Case& c : cases) {
    auto* face = new CPSFaceLookAt(plainTexture(CRGBA::White, "white"));
    located->bind(face);
    face->setSize(0.5f);
    face->setColor(CRGBA(200, 100, 50, 128));
    face->setBlendMode(c.mode);
    drawFrame(*face, CRGBA(128, 128, 128, 255));
    const uint32_t pixel = pixelAt(0, 0);
    EXPECT_NEAR(c.r, int((pixel >> 16) & 255), 2) << c.mode;
    EXPECT_NEAR(c.g, int((pixel >> 8) & 255), 2) << c.mode;
    EXPECT_NEAR(c.b, int(pixel & 255), 2) << c.mode;
    // The next row binds its own face to the same particle, so this one has to leave first or both
    // would be bound at once.
    located->removeBindable(face);
  }
}

TEST_F(QuadDrawTest, SecondTextureAddsOrModulates) {
  struct Case {
    int32_t op;
    CRGBA first, second;
    uint32_t expected;
  };
  // Both rows reach the same colour by different routes. Operation 0 adds, 128 + 0 and 0 + 128.
  // Operation 1 multiplies, 255 * 128 / 255 and 128 * 255 / 255, while blue stays 0 because the
  // first texture has none.
  const Case cases[] = {
      {0, CRGBA(128, 0, 0, 255), CRGBA(0, 128, 0, 255), 0xFF808000u},
      {1, CRGBA(255, 128, 0, 255), CRGBA(128, 255, 255, 255), 0xFF808000u},
  };
  addParticles(1, CVector());
  for (const Case& c : cases) {
    auto* face = new CPSFaceLookAt(plainTexture(c.first, "first"));
    located->bind(face);
    face->setSize(0.5f);
    // The textures have alpha 255, so mode 2 covers the background and the pixel shows the
    // combined textures alone.
    face->setBlendMode(2);
    face->setMultiTexturing(true);
    face->setMainOperation(c.op);
    face->setSecondTexture(plainTexture(c.second, "second"));
    drawFrame(*face);
    const uint32_t pixel = pixelAt(0, 0);
    for (int shift : {16, 8, 0})
      EXPECT_NEAR(int((c.expected >> shift) & 255), int((pixel >> shift) & 255), 2) << c.op;
    located->removeBindable(face);
  }
}

TEST_F(QuadDrawTest, VertexColoursUnderAReddishTintStayReddish) {
  auto* face = new CPSFaceLookAt(plainTexture(CRGBA::White, "white"));
  located->bind(face);
  face->setSize(0.5f);
  face->setColorMaker(new CConstantMaker<CRGBA>(CRGBA::White));
  system.setUserColor(CRGBA(255, 64, 64, 255));
  system.updateGlobalColor(0.0f);
  addParticles(1, CVector());
  drawFrame(*face);
  const uint32_t pixel = pixelAt(0, 0);
  // White under the tint should give about 255 in red and 64 in blue. Swapped red and blue
  // channels would fail both bounds.
  EXPECT_GT(int((pixel >> 16) & 255), 240);
  EXPECT_LT(int(pixel & 255), 80);
}

TEST_F(QuadDrawTest, FaceLiesInThePlaneOfItsBasis) {
  auto* face = new FXLIB::CPSFace(plainTexture(CRGBA::White, "white"));
  located->bind(face);
  face->setSize(0.5f);
  face->setColor(CRGBA(0, 255, 0, 255));
  // The basis spans x and z, the two axes pixelAt takes, so the face is seen from the front.
  face->setPlaneBasis(FXLIB::CPlaneBasis(CVector(1, 0, 0), CVector(0, 0, 1)));
  addParticles(1, CVector());
  drawFrame(*face);
  // Corners on the axes: a diamond of half-diagonal 0.5.
  EXPECT_EQ(0xFF00FF00u, pixelAt(0.2f, 0));
  EXPECT_EQ(0xFF00FF00u, pixelAt(0, 0.4f));
  // Inside the diamond |x| + |z| is at most 0.5. Here the sum is 0.7, so the pixel stays black,
  // though a square with sides along the axes would cover it.
  EXPECT_EQ(0xFF000000u, pixelAt(0.35f, 0.35f));
  const std::vector<CVector> got = corners(2, 4);
  FXLIBTest::expectNearVector(got[0], CVector(0.5f, 0, 0), "corner 0");
  FXLIBTest::expectNearVector(got[1], CVector(0, 0, 0.5f), "corner 1");
  // Seen edge on, it covers nothing.
  face->setPlaneBasis(FXLIB::CPlaneBasis(CVector(1, 0, 0), CVector(0, 1, 0)));
  drawFrame(*face);
  EXPECT_EQ(0xFF000000u, pixelAt(0, 0.2f));
}

TEST(Face, SharedRotationsAssignEveryParticle) {
  FXLIB::CParticleSystem system;
  auto* located = new FXLIB::CPSLocated;
  located->setMaxSize(10);
  system.attach(located);
  auto* face = new FXLIB::CPSFace;
  located->bind(face);
  face->setSharedRotations(4, 1.0f, 2.0f);
  EXPECT_EQ(4u, face->getRotations().size());
  // No particle has been added, so the index table follows the located's maximum size of 10 and
  // not its live count.
  ASSERT_EQ(10u, face->getRotationIndex().size());
  for (uint32_t index : face->getRotationIndex()) EXPECT_LT(index, 4u);
  for (const auto& rotation : face->getRotations()) {
    // Speeds come from a half-open range: the lower bound can occur, the upper one cannot.
    EXPECT_GE(rotation.angularSpeed, 1.0f);
    EXPECT_LT(rotation.angularSpeed, 2.0f);
    EXPECT_NEAR(1.0f, rotation.axis.norm(), 1e-5f);
  }
  float lo = 0, hi = 0;
  face->clearSharedRotations();
  // lo and hi start at 0, so reading pi proves that the call writes them even when it returns a
  // count of 0.
  EXPECT_EQ(0u, face->getSharedRotations(lo, hi));
  EXPECT_FLOAT_EQ(float(M_PI), lo);
  EXPECT_FLOAT_EQ(float(M_PI), hi);

  // Clearing does not restore the state after construction: a new face reports speeds of 0, not
  // pi. lo and hi still hold pi here, so the zeros must have been written.
  FXLIB::CPSFace fresh;
  EXPECT_EQ(0u, fresh.getSharedRotations(lo, hi));
  EXPECT_EQ(0.0f, lo);
  EXPECT_EQ(0.0f, hi);
}

TEST(Face, RecordKeepsTheSpinAndDrawsNewRotations) {
  FXLIB::CPSFace face;
  face.setSharedRotations(16, 0.5f, 1.5f);
  const std::vector<uint8_t> bytes = FXLIBTest::writeBytes(face);
  // The count and the speed range close the record.
  uint32_t count = 0;
  // The last 12 bytes are a 4-byte count and two 4-byte floats, so the count starts 12 from the
  // end.
  std::memcpy(&count, &bytes[bytes.size() - 12], 4);
  EXPECT_EQ(16u, count);
  FXLIB::CPSFace read;
  Util::CMemoryStream stream(false);
  read.serial(FXLIBTest::readerOf(stream, bytes));
  float lo = 0, hi = 0;
  EXPECT_EQ(16u, read.getSharedRotations(lo, hi));
  EXPECT_EQ(0.5f, lo);
  EXPECT_EQ(1.5f, hi);
  EXPECT_EQ(bytes, FXLIBTest::writeBytes(read));

  // A count of 0 reads no speeds and empties the table.
  FXLIB::CPSFace plain;
  std::vector<uint8_t> none = FXLIBTest::writeBytes(plain);
  Util::CMemoryStream again(false);
  read.serial(FXLIBTest::readerOf(again, none));
  EXPECT_EQ(0u, read.getSharedRotations(lo, hi));
  // The lower speed is still the one from the first record, because the second one carried none to
  // replace it.
  EXPECT_EQ(0.5f, lo);
}

}  // namespace
