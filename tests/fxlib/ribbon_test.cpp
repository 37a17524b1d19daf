// Ribbons: the shared buffer cache, slices, batches, fading, records and registration.
#include <gtest/gtest.h>

#include "driver3d/vertex_data.h"
#include "fxlib/ps_face.h"
#include "fxlib/ps_face_look_at.h"
#include "fxlib/ps_particle_register.h"
#include "fxlib/ps_ribbon.h"
#include "fxlib/ps_step_state.h"
#include "particle_draw_fixture.h"
#include "stream_test_util.h"
#include "util/base/class_registry.h"
#include "util/stream/memory_stream.h"

namespace {

using FXLIB::CPSRibbon;
using FXLIB::CRibbonConfig;
using FXLIBTest::CBytes;
using Util::CRGBA;
using Util::CVector;

// Checks the ribbon particle from its shared vertex data up to drawn pixels, then its byte record
// and its creation by class name. The buffer tests ask for the cache entry of a configuration and
// read indices and vertices from its local copy. The drawing tests bind a ribbon to the fixture's
// located, add particles and draw, then count calls, look up the entry the draw filled or sample
// the screen. The step time lives in process-wide state, so it is set before each ribbon step and
// put back to zero at teardown.
class RibbonTest : public FXLIBTest::ParticleDrawFixture {
 protected:
  void TearDown() override {
    FXLIB::getStepState().realStepTime = 0.0f;
    ParticleDrawFixture::TearDown();
  }
  // Hands the new ribbon to the fixture's located; callers keep a plain pointer and never delete
  // it.
  CPSRibbon* bindRibbon() {
    auto* ribbon = new CPSRibbon;
    located->bind(ribbon);
    return ribbon;
  }
  void step(CPSRibbon& ribbon, float seconds) {
    FXLIB::getStepState().realStepTime = seconds;
    ribbon.step(0);
  }
  // Uses memcpy because the byte address of a vertex need not be aligned for a CRGBA.
  static CRGBA colourAt(const Driver3D::CVertexData& data, uint32_t vertex) {
    CRGBA c;
    std::memcpy(&c,
                data.getLocalData().data() + vertex * data.getVertexSize() +
                    data.getComponentOffset(Driver3D::ComponentDiffuse),
                4);
    return c;
  }
  // Adds no component offset, so it relies on the position coming first in each vertex.
  static CVector positionAt(const Driver3D::CVertexData& data, uint32_t vertex) {
    CVector p;
    std::memcpy(&p, data.getLocalData().data() + vertex * data.getVertexSize(), sizeof(CVector));
    return p;
  }
};

TEST_F(RibbonTest, DefaultRibbonCacheEntry) {
  CPSRibbon ribbon;
  ribbon.refreshDetailLevel();
  const CRibbonConfig config = ribbon.getConfig();
  EXPECT_EQ(1u, FXLIB::getRibbonMapIndex(config));
  // Slice count in the upper 16 bits, vertices per slice in the lower: 8 segments need 9 slices.
  EXPECT_EQ((9u << 16) | 3u, FXLIB::getRibbonKey(config));
  EXPECT_EQ(18u, FXLIB::getRibbonBatchSize(config));
  const FXLIB::CRibbonCacheEntry* entry = FXLIB::getRibbonVertexBuffer(config, driver.get());
  ASSERT_NE(nullptr, entry);
  // The same object must come back for an equal configuration; the straight path test relies on
  // this to read what a draw wrote.
  EXPECT_EQ(entry, FXLIB::getRibbonVertexBuffer(config, driver.get()));
  // 18 ribbons of 8 segments, each with 3 quads of 6 indices, give 2592; 18 ribbons of 9 slices
  // with 3 vertices give 486.
  EXPECT_EQ(2592u, entry->indices->getNumIndices());
  EXPECT_EQ(486u, entry->vertices->getNumVertices());
  EXPECT_EQ(uint32_t(Driver3D::VertexPosition | Driver3D::VertexDiffuse),
            entry->vertices->getFormat());
  // Grey falls evenly by slice: vertex 3 opens slice 1 with 255 * 7/8, cut to 223, vertex 24 lies
  // in the last slice at 0, and vertex 27 starts the second ribbon at full brightness again.
  const std::pair<uint32_t, uint8_t> greys[] = {{0, 255}, {2, 255}, {3, 223}, {24, 0}, {27, 255}};
  for (const auto& [vertex, grey] : greys)
    EXPECT_EQ(CRGBA(grey, grey, grey, grey), colourAt(*entry->vertices, vertex)) << vertex;
  const std::vector<uint16_t>& indices = entry->indices->getLocalData();
  // The closing quad of the first segment wraps to the slice's first vertex.
  EXPECT_EQ((std::vector<uint16_t>{2, 5, 3, 2, 3, 0}),
            std::vector<uint16_t>(indices.begin() + 12, indices.begin() + 18));
}

TEST_F(RibbonTest, TexturedSectionsCloseOnASeamVertex) {
  CRibbonConfig config;
  config.textured = true;
  config.lodSegmentCount = 4;
  config.sectionCount = 3;
  EXPECT_EQ(4u, FXLIB::getRibbonVertsPerSlice(config));
  const FXLIB::CRibbonCacheEntry* entry = FXLIB::getRibbonVertexBuffer(config, driver.get());
  ASSERT_NE(nullptr, entry);
  const Driver3D::CVertexData& data = *entry->vertices;
  auto v = [&](uint32_t vertex) {
    float uv[2];
    std::memcpy(uv,
                data.getLocalData().data() + vertex * data.getVertexSize() +
                    data.getComponentOffset(Driver3D::ComponentTexCoord0),
                8);
    return uv[1];
  };
  EXPECT_EQ(1.0f, v(0));
  EXPECT_EQ(0.0f, v(3));
  const std::vector<uint16_t>& indices = entry->indices->getLocalData();
  // The third quad ends on seam vertices 3 and 7 instead of wrapping to 0 and 4. Wrapping would
  // give it v = 1 on its closing edge, where 0 is needed.
  EXPECT_EQ((std::vector<uint16_t>{2, 6, 7, 2, 7, 3}),
            std::vector<uint16_t>(indices.begin() + 12, indices.begin() + 18));

  // Too many vertices for 16-bit indices: refused.
  CRibbonConfig huge;
  // 1001 slices of 100 vertices make 100,100 for one ribbon, while 16-bit indices reach 65,536.
  huge.lodSegmentCount = 1000;
  huge.sectionCount = 100;
  EXPECT_EQ(nullptr, FXLIB::getRibbonVertexBuffer(huge, driver.get()));
}

TEST_F(RibbonTest, FortyRibbonsDrawInThreeCalls) {
  CPSRibbon* ribbon = bindRibbon();
  addParticles(40, CVector());
  driver->enableStats(true);
  drawFrame(*ribbon);
  Driver3D::CDriverStats stats;
  driver->getStats(stats);
  // Batches of 18, 18 and 4 ribbons.
  EXPECT_EQ(3u, stats.drawCalls);
  EXPECT_EQ(40u * 6u * 8u, stats.triangles);
}

TEST_F(RibbonTest, SlicesShrinkAlongAStraightPath) {
  CPSRibbon* ribbon = bindRibbon();
  // Keeps the section in its own axes, so each expected vertex is simply point + size * section.
  ribbon->setSectionAlignment(CPSRibbon::AlignNone);
  ribbon->setSize(1.0f);
  addParticles(1, CVector());
  // The whole move from x = 0 to 1 falls within one step, so older slots are interpolated: 0.12 s
  // into it x is 0.8, at 0.06 s it is 0.4.
  located->getPos()[0] = CVector(1, 0, 0);
  step(*ribbon, 0.15f);  // 2.5 intervals of 0.06: slots at x = 1, 0.8, 0.4, 0...
  drawFrame(*ribbon);
  const Driver3D::CVertexData& data =
      *FXLIB::getRibbonVertexBuffer(ribbon->getConfig(), driver.get())->vertices;
  const float phi = ribbon->getTailFraction(0);
  EXPECT_NEAR(0.5f, phi, 1e-4f);
  const CVector section[3] = {CVector(0, 1, 0), CVector(1, -1, 0), CVector(-1, -1, 0)};
  const float step = 1.0f / 7.0f;
  // The gap behind the head is only phi of an interval, so it costs phi/7 and each later one 1/7:
  // with phi = 0.5 the sizes are 1, 0.929 and 0.786.
  const float sizes[3] = {1.0f, 1.0f - phi * step, 1.0f - phi * step - step};
  const CVector points[3] = {CVector(1, 0, 0), CVector(0.8f, 0, 0), CVector(0.4f, 0, 0)};
  for (uint32_t k = 0; k < 3; ++k)
    for (uint32_t o = 0; o < 3; ++o)
      FXLIBTest::expectNearVector(positionAt(data, 3 * k + o), points[k] + sizes[k] * section[o],
                                  ("slice " + std::to_string(k)).c_str());
  // The tail ends in a point.
  EXPECT_EQ(positionAt(data, 24), positionAt(data, 26));
}

TEST_F(RibbonTest, FadingRibbonIsBrightAtItsHeadAndDarkAtItsTail) {
  auto* ribbon = bindRibbon();
  ribbon->setTexture(FXLIBTest::plainTexture(CRGBA::White, "white"));
  // Unturned, the band spans the screen's up axis.
  const CVector band[2] = {CVector(0, 0, 0.2f), CVector(0, 0, -0.2f)};
  ribbon->setCrossSection(band, 2, true);
  ribbon->setSectionAlignment(CPSRibbon::AlignNone);
  ribbon->setSampleInterval(0.02f);
  ribbon->setSize(1.0f);
  addParticles(1, CVector(-0.8f, 0, 0));
  // Eight moves of 0.2, one per sample interval, take the head from -0.8 to 0.8.
  for (int k = 1; k <= 8; ++k) {
    located->getPos()[0] = CVector(-0.8f + 0.2f * float(k), 0, 0);
    step(*ribbon, 0.02f);
  }
  drawFrame(*ribbon);
  // Both points lie on the centre line, 0.3 and 1.0 behind the head, or 1.5 and 5 segments. An
  // even fade over 8 segments leaves roughly 0.81 and 0.38 of the brightness. The shift by 8 below
  // picks the green byte.
  const uint32_t head = pixelAt(0.5f, 0), tail = pixelAt(-0.2f, 0);
  EXPECT_GT(int((head >> 8) & 255), 150);
  EXPECT_LT(int((tail >> 8) & 255), int((head >> 8) & 255) - 60);
  EXPECT_GT(int((tail >> 8) & 255), 0);
  EXPECT_EQ(0xFF000000u, pixelAt(0.9f, 0.5f));
}

TEST(RibbonRecord, RoundTripKeepsTheFade) {
  // Both values are tried, so a reader that just kept its default would fail one round.
  for (bool fade : {true, false}) {
    CPSRibbon ribbon;
    ribbon.setFadeAlongTail(fade);
    ribbon.setSectionAlignment(2);
    ribbon.setColor(CRGBA(9, 8, 7, 6));
    const std::vector<uint8_t> bytes = FXLIBTest::writeBytes(ribbon);
    EXPECT_EQ(fade, ribbon.isFadeAlongTail());
    CPSRibbon read;
    Util::CMemoryStream stream(false);
    read.serial(FXLIBTest::readerOf(stream, bytes));
    EXPECT_EQ(0u, stream.getBytesLeft());
    EXPECT_EQ(fade, read.isFadeAlongTail());
    EXPECT_EQ(2, read.getSectionAlignment());
    // Writing the copy again also compares the fields that have no check of their own here.
    EXPECT_EQ(bytes, FXLIBTest::writeBytes(read));
  }
}

TEST(RibbonRecord, VersionOneLayoutIsRead) {
  CBytes b;
  b.u8(1).u8(2).u8(4).id(0).u32(0).str("old").u32(0).u8(1);
  b.u8(1).u8(0).u8(10).u8(20).u8(30).u8(40);  // colour
  b.u8(1).u8(0).f32(0.5f);                    // size
  // This value has no check below, but its bytes must still be consumed or every later field would
  // be read from the wrong place.
  b.u8(1).u8(0).f32(3.0f);                    // obsolete angle
  b.u8(0).u8(0).u8(3).u32(2).u8(1).u8(0);     // two bytes, material, one byte
  b.u32(1).id(0);                             // segment word, no texture
  b.u32(2).vec(0, 1, 0).vec(0, -1, 0);
  CPSRibbon read;
  Util::CMemoryStream stream(false);
  read.serial(FXLIBTest::readerOf(stream, b.bytes));
  EXPECT_EQ(0u, stream.getBytesLeft());
  // The segment word in the record is 1, yet the ribbon reports 2 segments.
  EXPECT_EQ(2u, read.getTailSegments());
  EXPECT_EQ(2u, read.getCrossSectionCount());
  EXPECT_EQ(CRGBA(10, 20, 30, 40), read.getColor());
  EXPECT_FLOAT_EQ(0.5f, read.getSize());
  EXPECT_EQ(2u, read.getBlendMode());
  EXPECT_EQ(0, read.getCurveMode());
}

TEST(ParticleRegistration, KindsAreCreatedByName) {
  FXLIB::registerParticleClasses();
  std::unique_ptr<Util::IClassable> ribbon(Util::createClassInstance("CPSRibbon"));
  // The cast proves the created type; the unique_ptr keeps ownership.
  auto* r = dynamic_cast<CPSRibbon*>(ribbon.get());
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(3u, r->getCrossSectionCount());
  EXPECT_FALSE(r->getBandMode());
  EXPECT_FLOAT_EQ(0.06f, r->getSampleInterval());
  std::unique_ptr<Util::IClassable> face(Util::createClassInstance("CPSFace"));
  auto* f = dynamic_cast<FXLIB::CPSFace*>(face.get());
  ASSERT_NE(nullptr, f);
  // The qualified name calls that base's getTexture directly, without virtual dispatch.
  EXPECT_EQ(nullptr, f->CPSTexturedParticle::getTexture());
  EXPECT_TRUE(f->getRotations().empty());
  std::unique_ptr<Util::IClassable> lookAt(Util::createClassInstance("CPSFaceLookAt"));
  EXPECT_NE(nullptr, dynamic_cast<FXLIB::CPSFaceLookAt*>(lookAt.get()));
  EXPECT_TRUE(FXLIB::CPSRotated2DParticle::isRotationTableFilled());
}

}  // namespace
