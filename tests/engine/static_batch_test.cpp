// Static batches: their records, refusal of corrupt ones, and the per-pass drawing of the parts
// filed for them, headless.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "driver3d/vertex_buffer.h"
#include "driver3d/vertex_format.h"
#include "engine/static_batch_set.h"
#include "engine_test_util.h"
#include "mesh_draw_fixture.h"
#include "mesh_test_util.h"

namespace {

using Engine::CRenderEntry;
using Engine::CStaticBatch;
using Engine::CStaticBatchPendingTables;
using Engine::CStaticBatchSet;
using EngineTest::CBytes;
using EngineTest::readRecord;
using EngineTest::writeRecord;
using MeshTest::floatBytes;
using MeshTest::halfQuad;

// Left-half quad, then right-half quad; part 0 covers the left, part 1 the right.
void fillTwoHalves(CStaticBatch& batch) {
  // The right half's vertices are appended after the left's, so one vertex array serves both
  // parts.
  std::vector<float> positions = halfQuad(false);
  const std::vector<float> right = halfQuad(true);
  positions.insert(positions.end(), right.begin(), right.end());
  batch.setVertices(Driver3D::VertexPosition, floatBytes(positions));
  // Both triangles of the half are listed twice, the second time in reverse winding (0,1,2 and
  // then 2,1,0), so one copy survives culling whichever way the quad faces. That makes 12 indices,
  // or 4 triangles, per part.
  batch.addPart(0, {0, 1, 2, 2, 1, 3, 2, 1, 0, 3, 1, 2});
  // Indices count from the start of the batch's vertices, not from the part's own first vertex,
  // hence 4 to 7 here.
  batch.addPart(4, {4, 5, 6, 6, 5, 7, 6, 5, 4, 7, 5, 6});
}

TEST(StaticBatchRecordTest, FieldsInOrder) {
  CStaticBatch batch;
  batch.setVertices(Driver3D::VertexPosition, floatBytes({0, 0, 0, 1, 0, 0, 0, 1, 0}));
  batch.addPart(0, {0, 1, 2});
  batch.lightMapped = true;
  batch.perVariant = false;
  batch.lightMapMode = 1;
  batch.buildFlag = false;

  // The three flag bytes carry a 1 for lightMapped alone, and lightMapMode follows as 32 bits.
  // After the vertices come the part count, the part's first argument, its index count and the
  // 16-bit indices, low byte first; buildFlag is the last byte.
  CBytes expected;
  expected.u32(1).id(0).id(0).u8(1).u8(0).u8(0).u32(1).id(0);
  expected.u32(1).u8(0).u32(3).u32(2);
  for (float f : {0, 0, 0, 1, 0, 0, 0, 1, 0}) expected.f32(f);
  expected.u32(1).u32(0).u32(3).u8(0).u8(0).u8(1).u8(0).u8(2).u8(0).u8(0);
  const std::vector<uint8_t> bytes = writeRecord(batch);
  EXPECT_EQ(bytes, expected.bytes);

  CStaticBatch copy;
  readRecord(copy, bytes);
  EXPECT_TRUE(copy.lightMapped);
  EXPECT_FALSE(copy.litByLight);
  EXPECT_FALSE(copy.perVariant);
  EXPECT_FALSE(copy.buildFlag);
  EXPECT_EQ(copy.lightMapMode, 1u);
  EXPECT_EQ(copy.getNumVertices(), 3u);
  EXPECT_EQ(copy.getPartIndexCount(0), 3u);
  // Writing the copy again also covers the fields that have no check of their own above.
  EXPECT_EQ(writeRecord(copy), bytes);

  // The set: five counts, each followed by its batches.
  CStaticBatchSet set;
  readRecord(set.addBatch(3), bytes);
  const std::vector<uint8_t> setBytes = writeRecord(set);
  CBytes counts;
  // Kinds 0 to 2 are empty, so the count of 1 for kind 3 sits at byte 12. The fifth count comes
  // after the batch's bytes, so the prefix compared stops at 16 bytes.
  counts.u32(0).u32(0).u32(0).u32(1);
  // Five 32-bit counts take 20 bytes.
  ASSERT_EQ(setBytes.size(), 20 + bytes.size());
  EXPECT_TRUE(std::equal(counts.bytes.begin(), counts.bytes.end(), setBytes.begin()));
  CStaticBatchSet again;
  readRecord(again, setBytes);
  EXPECT_EQ(again.getBatches(3).size(), 1u);
  EXPECT_EQ(writeRecord(again), setBytes);
}

// A batch record with its fields in reach, for breaking one at a time.
struct CBatchFields {
  uint64_t lightMapId = 0;
  uint32_t dataFormat = 1;
  uint32_t numVertices = 3;
  uint32_t numParts = 1;
  std::vector<uint16_t> indices = {0, 1, 2};

  std::vector<uint8_t> bytes() const {
    CBytes b;
    b.u32(1).id(0).id(lightMapId).u8(0).u8(0).u8(1).u32(0).id(0);
    b.u32(dataFormat).u8(0).u32(numVertices).u32(2);
    // Writes three floats per vertex but for 8 vertices at most, so a claimed count of 1000000 is
    // followed by far too few bytes.
    for (uint32_t i = 0; i < std::min<uint32_t>(numVertices, 8) * 3; ++i) b.f32(0);
    // Only one part is written whatever numParts says, while the index count follows the list, so
    // a changed list still has a matching length.
    b.u32(numParts).u32(0).u32(uint32_t(indices.size()));
    for (uint16_t i : indices) b.u8(uint8_t(i)).u8(uint8_t(i >> 8));
    return b.u8(1).bytes;
  }
};

TEST(StaticBatchRecordTest, CorruptRecordsAreRefused) {
  {
    CStaticBatch batch;
    // The untouched record must load; otherwise the refusals below could come from something other
    // than the field each case breaks.
    EXPECT_NO_THROW(readRecord(batch, CBatchFields().bytes()));
  }
  const std::vector<std::pair<const char*, std::function<void(CBatchFields&)>>> cases = {
      {"vertex data of another format", [](CBatchFields& f) { f.dataFormat = 0x11; }},
      {"vertex count beyond the bytes", [](CBatchFields& f) { f.numVertices = 1000000; }},
      {"part count beyond the bytes", [](CBatchFields& f) { f.numParts = 1000000; }},
      {"index past the vertices",
       [](CBatchFields& f) {
         // With 3 vertices the valid indices are 0 to 2, so 3 is the first one out of range.
         f.indices = {0, 1, 3};
       }},
      {"part that is not a triangle list",
       [](CBatchFields& f) {
         // Every index is in range here; only the count of 4, not a multiple of three, is wrong.
         f.indices = {0, 1, 2, 0};
       }},
  };
  for (const auto& [what, breakIt] : cases) {
    CBatchFields fields;
    breakIt(fields);
    CStaticBatch batch;
    EXPECT_THROW(readRecord(batch, fields.bytes()), Util::EStreamFormatException) << what;
  }
  CStaticBatchSet set;
  // The first count promises a million batches and the stream ends right there.
  EXPECT_THROW(readRecord(set, CBytes().u32(1000000).bytes), Util::EStreamFormatException);
  CStaticBatch built;
  // A position takes 12 bytes, so 13 is no whole number of vertices. The caller's argument is at
  // fault rather than a stream, hence the other exception type.
  EXPECT_THROW(built.setVertices(Driver3D::VertexPosition, std::vector<uint8_t>(13)),
               std::invalid_argument);
}

class StaticBatchDrawTest : public MeshTest::DrawFixture {
 protected:
  void releaseDrawnObjects() override { set.reset(); }

  // Files the entries under one pass kind, draws them in a frame of their own and returns its
  // pixels. Only drawEntries runs inside measure, so the counts in stats leave out the work of
  // beginFrame and endFrame.
  std::vector<uint32_t> drawFiled(uint32_t kind, const std::vector<CRenderEntry>& entries,
                                  Engine::CMaterialBase* overrideMaterial,
                                  Driver3D::CDriverStats& stats) {
    set->resetPending(pending);
    for (const CRenderEntry& entry : entries) set->addRenderEntry(pending, kind, entry);
    beginFrame();
    stats = measure(
        [&] { set->drawEntries(context, kind, pending, nullptr, 0, false, overrideMaterial); });
    return endFrame();
  }

  // Held by pointer so that releaseDrawnObjects can destroy the set before the fixture itself
  // goes.
  std::unique_ptr<CStaticBatchSet> set = std::make_unique<CStaticBatchSet>();
  CStaticBatchPendingTables pending;
};

TEST_F(StaticBatchDrawTest, TwoPartsOfOneBatchAreOneDraw) {
  CStaticBatch& batch = set->addBatch(Engine::PassKindBase);
  fillTwoHalves(batch);
  batch.material = colourMaterial(Red);
  // Uploads the batches; the vertex bytes kept in memory are dropped afterwards.
  set->prepare(context);
  EXPECT_TRUE(batch.isUploaded());
  EXPECT_TRUE(batch.vertexBytes.empty());

  Driver3D::CDriverStats stats;
  // An entry is a batch index and then a part index within that batch.
  std::vector<uint32_t> pixels = drawFiled(1, {{0, 0}, {0, 1}}, nullptr, stats);
  EXPECT_EQ(stats.drawCalls, 1u);
  // Two parts of 12 indices make 24, or 8 triangles, in the single draw.
  EXPECT_EQ(stats.triangles, 8u);
  EXPECT_EQ(at(pixels, 8, 24), Red);
  EXPECT_EQ(at(pixels, 56, 24), Red);
  // Drawing empties the pending record, so parts filed for one pass are not drawn again in the
  // next.
  EXPECT_TRUE(pending[1][0].parts.empty());
  EXPECT_EQ(pending[1][0].indexCount, 0u);

  // With only part 1 filed, the left half must keep the clear colour.
  pixels = drawFiled(1, {{0, 1}}, nullptr, stats);
  EXPECT_EQ(stats.drawCalls, 1u);
  EXPECT_EQ(at(pixels, 8, 24), Clear);
  EXPECT_EQ(at(pixels, 56, 24), Red);

  // Nothing filed: nothing drawn, the record stays empty.
  drawFiled(1, {}, nullptr, stats);
  EXPECT_EQ(stats.drawCalls, 0u);
  EXPECT_TRUE(pending[1][0].parts.empty());

  // The batch has parts 0 and 1, the kind has batch 0 alone, and kinds run from 0 to 4, so each
  // call is one past an end.
  EXPECT_THROW(set->addRenderEntry(pending, 1, {0, 2}), std::out_of_range);
  EXPECT_THROW(set->addRenderEntry(pending, 1, {1, 0}), std::out_of_range);
  EXPECT_THROW(set->addRenderEntry(pending, 5, {0, 0}), std::out_of_range);
}

TEST_F(StaticBatchDrawTest, OverridePassesDrawWithTheOverride) {
  for (int i = 0; i < 2; ++i) {
    CStaticBatch& batch = set->addBatch(Engine::PassKindOverride);
    fillTwoHalves(batch);
    batch.material = colourMaterial(Red);
  }
  set->prepare(context);
  auto over = colourMaterial(Blue);
  Driver3D::CDriverStats stats;
  // Left half from batch 0, right half from batch 1: parts of different batches cannot share a
  // draw, so two are expected. Both batches are red, so blue can only come from the override.
  const std::vector<uint32_t> pixels = drawFiled(0, {{0, 0}, {1, 1}}, over, stats);
  EXPECT_EQ(stats.drawCalls, 2u);
  EXPECT_EQ(stats.stateBlockSetups, 2u);
  EXPECT_EQ(at(pixels, 8, 24), Blue);
  EXPECT_EQ(at(pixels, 56, 24), Blue);
}

TEST_F(StaticBatchDrawTest, LastKindDrawsTheTransparentPassAndLitKindsDrawTheirLightMaps) {
  CStaticBatch& last = set->addBatch(Engine::PassKindLast);
  fillTwoHalves(last);
  last.material = colourMaterial(Green, true);
  CStaticBatch& lit = set->addBatch(Engine::PassKindLit);
  fillTwoHalves(lit);
  lit.material = colourMaterial(Green);
  set->prepare(context);

  Driver3D::CDriverStats stats;
  drawFiled(4, {{0, 0}}, nullptr, stats);
  EXPECT_EQ(stats.drawCalls, 1u);
  // A light-mapped batch draws without a light (a batch without a light map, in black); a
  // batch lit by each light has no light to take its position from outside a light's pass.
  for (bool byLight : {false, true}) {
    lit.litByLight = byLight;
    drawFiled(2, {{0, 0}}, nullptr, stats);
    EXPECT_EQ(stats.drawCalls, byLight ? 0u : 1u);
    // The parts are cleared even when the batch was skipped, so they cannot turn up in a later
    // pass.
    EXPECT_TRUE(pending[2][0].parts.empty());
  }
}

}  // namespace
