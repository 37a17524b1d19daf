// Silhouettes, part indices and meshes: their records both ways, the silhouette computation,
// CPU skinning and the refusal of corrupt records.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "driver3d/vertex_format.h"
#include "engine/material.h"
#include "engine/mesh.h"
#include "engine/mesh_part_indices.h"
#include "engine/mesh_silhouette.h"
#include "engine/register_classes.h"
#include "engine_test_util.h"
#include "mesh_test_util.h"
#include "util/math/matrix34.h"
#include "util/math/quat.h"
#include "util/stream/memory_stream.h"

namespace {

using Engine::CMesh;
using Engine::CMeshPartIndexData;
using Engine::CMeshSilhouette;
using Engine::CSilhouetteSegment;
using Engine::CSkinGroup;
using EngineTest::CBytes;
using EngineTest::readRecord;
using EngineTest::writeRecord;
using MeshTest::floatBytes;
using MeshTest::listPart;
using Util::CVector;

// ---- silhouettes ----

TEST(MeshSilhouetteTest, RecordIsTaggedVersionedAndPacked) {
  // With one triangle the record can be written out by hand: one triangle, its three edges, one
  // plane and three positions.
  auto record =
      MeshTest::makeSilhouette({CVector(0, 0, 0), CVector(1, 0, 0), CVector(0, 1, 0)}, {{0, 1, 2}});
  CBytes expected;
  // The tag is followed by a single version byte, here 0, and then the triangle count.
  // CorruptRecordsAreRefused relies on that byte lying at offset 4.
  expected.text("hlis").u8(0).u32(1);
  // Nine 16-bit values, low byte first, make up the triangle: its corners 0, 1, 2, the same
  // corners reversed for the second triple, then the numbers of its three edges.
  for (uint16_t v : {0, 1, 2, 2, 1, 0, 0, 1, 2}) expected.u8(uint8_t(v)).u8(0);
  // Each edge takes eight bytes: two 16-bit vertices and a 32-bit first face. All three name face
  // 0, the only one there is.
  expected.u32(3);
  for (auto e : {std::array<int, 3>{0, 1, 0}, {1, 2, 0}, {2, 0, 0}})
    expected.u8(uint8_t(e[0])).u8(0).u8(uint8_t(e[1])).u8(0).u32(uint32_t(e[2]));
  // The plane's distance is taken from the record itself, so this pins where it is stored and not
  // its value. The normal (0, 0, 1) follows from the counter-clockwise winding in the xy plane.
  expected.u32(1).f32(0).f32(0).f32(1).f32(record->planes[0].d);
  expected.u32(3).f32(0).f32(0).f32(0).f32(1).f32(0).f32(0).f32(0).f32(1).f32(0);
  EXPECT_EQ(writeRecord(*record), expected.bytes);

  // Writing the copy again compares every stored field at once, without going through them one by
  // one.
  CMeshSilhouette copy;
  readRecord(copy, expected.bytes);
  EXPECT_EQ(writeRecord(copy), expected.bytes);
}

TEST(MeshSilhouetteTest, ClosedCubeLitFromOutsideGivesAClosedLoop) {
  auto cube = MeshTest::makeCubeSilhouette();
  std::vector<CSilhouetteSegment> segments;
  std::vector<uint16_t> indices;
  // The cube reaches 0.5 along each axis, so a light beyond 0.5 in x, y and z faces exactly three
  // sides. The uneven coordinates also keep it off their diagonals.
  cube->computeSilhouette(0, CVector(5.0f, 3.7f, 2.9f), segments, indices);

  // Three faces see the light: six triangles and a loop of six edges around them.
  EXPECT_EQ(indices.size(), 18u);
  ASSERT_EQ(segments.size(), 6u);
  // The points are counted by their coordinates, since the segments carry positions and no vertex
  // numbers.
  std::map<std::array<float, 3>, int> starts, ends;
  for (const auto& s : segments) {
    ++starts[{s.start.x, s.start.y, s.start.z}];
    ++ends[{s.end.x, s.end.y, s.end.z}];
  }
  // Equal maps mean that each point is left as often as it is reached, so no chain of segments has
  // a loose end. The count of one below also rules out a point where loops touch.
  EXPECT_EQ(starts, ends);
  for (const auto& [point, uses] : starts) EXPECT_EQ(uses, 1);
  // The corner nearest the light and the one opposite lie inside the facing cap, not on its rim.
  EXPECT_EQ(starts.count({0.5f, 0.5f, 0.5f}), 0u);
  EXPECT_EQ(starts.count({-0.5f, -0.5f, -0.5f}), 0u);
}

TEST(MeshSilhouetteTest, OpenTriangleFacingTheLightEmitsItsEdgesInItsWinding) {
  auto triangle =
      MeshTest::makeSilhouette({CVector(0, 0, 0), CVector(1, 0, 0), CVector(0, 1, 0)}, {{0, 1, 2}});
  std::vector<CSilhouetteSegment> segments;
  std::vector<uint16_t> indices;
  // The triangle lies in z = 0 with its normal along +z, so a light at z = 1 is in front of it. No
  // edge has a second face, so all three belong to the outline.
  triangle->computeSilhouette(0, CVector(0.2f, 0.2f, 1.0f), segments, indices);
  EXPECT_EQ(indices, (std::vector<uint16_t>{0, 1, 2}));
  ASSERT_EQ(segments.size(), 3u);
  EXPECT_EQ(segments[0].start, CVector(0, 0, 0));
  EXPECT_EQ(segments[0].end, CVector(1, 0, 0));

  // Mode 1 emits the second triple; the segments stay the same.
  std::vector<CSilhouetteSegment> again;
  // The index list still holds the three indices of the first call. Getting exactly three again
  // shows that the list is replaced and not added to.
  triangle->computeSilhouette(1, CVector(0.2f, 0.2f, 1.0f), again, indices);
  EXPECT_EQ(indices, (std::vector<uint16_t>{2, 1, 0}));
  ASSERT_EQ(again.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(again[i].start, segments[i].start);
    EXPECT_EQ(again[i].end, segments[i].end);
  }

  // A light on the plane, or behind it, sees nothing; the outputs are emptied.
  for (const CVector& light : {CVector(3, 3, 0), CVector(0.2f, 0.2f, -1)}) {
    // The first light has z = 0 and so a distance of exactly zero from the plane, which must count
    // as turned away. Both lists come in filled from earlier calls, so finding them empty proves
    // the clearing.
    triangle->computeSilhouette(0, light, segments, indices);
    EXPECT_TRUE(segments.empty());
    EXPECT_TRUE(indices.empty());
  }
}

TEST(MeshSilhouetteTest, EdgeOrientationFollowsTheFacingTriangle) {
  // Two triangles sharing edge 1-2; only the second faces the light, which runs along it from 2
  // to 1, against the edge's first face.
  auto pair = MeshTest::makeSilhouette(
      {CVector(0, 0, 0), CVector(1, 0, 0), CVector(0, 1, 0), CVector(1, 1, 0)},
      {{0, 1, 2}, {1, 3, 2}});
  // Only the plane is changed and the corners keep their winding, so the result shows that facing
  // is decided by the stored planes and not worked out from the positions.
  pair->planes[0] = Util::CPlane(CVector(0, 0, -1), 0);  // turned away
  std::vector<CSilhouetteSegment> segments;
  std::vector<uint16_t> indices;
  pair->computeSilhouette(0, CVector(0.6f, 0.6f, 1), segments, indices);
  EXPECT_EQ(indices, (std::vector<uint16_t>{1, 3, 2}));
  // The second triangle gives its two open edges and the shared one, which counts as outline
  // because its other side is turned away.
  ASSERT_EQ(segments.size(), 3u);
  bool sharedFound = false;
  for (const auto& s : segments)
    if (s.start == CVector(0, 1, 0) && s.end == CVector(1, 0, 0)) sharedFound = true;
  EXPECT_TRUE(sharedFound);

  // Given planes and positions replace the record's own.
  std::vector<Util::CPlane> planes(2, Util::CPlane(CVector(0, 0, 1), 0));
  // A shift along x leaves the plane z = 0 as it is, so the given planes still fit the moved
  // positions.
  std::vector<CVector> moved = pair->positions;
  for (CVector& p : moved) p += CVector(10, 0, 0);
  // Now both triangles face the light: two times three indices, and the shared edge drops out,
  // leaving the four outer ones. A start at x of 10 or more can only come from the moved
  // positions.
  pair->computeSilhouette(0, CVector(0.6f, 0.6f, 1), segments, indices, &planes, &moved);
  EXPECT_EQ(indices.size(), 6u);
  ASSERT_EQ(segments.size(), 4u);
  EXPECT_GE(segments[0].start.x, 10.0f);
}

TEST(MeshSilhouetteTest, VolumeVerticesAndCapIndices) {
  auto cube = MeshTest::makeCubeSilhouette();
  std::vector<Engine::CShadowVolumeVertex> out(8);
  // The second argument ends up in w of each vertex. The return value points just past the last
  // vertex written, so the caller's buffer must have room for one vertex per position, eight for
  // the cube.
  Engine::CShadowVolumeVertex* end = cube->fillVolumeVertices(out.data(), 1);
  EXPECT_EQ(end, out.data() + 8);
  EXPECT_EQ(out[7].x, 0.5f);
  EXPECT_EQ(out[7].w, 1);
  std::vector<Engine::CShadowVolumeVertex> none(1);
  // With no positions the start pointer comes back unchanged. The one spare element only ensures
  // that there is a real address to compare.
  EXPECT_EQ(CMeshSilhouette::fillVolumeVerticesFrom(none.data(), 0, {}), none.data());

  std::vector<uint16_t> cap;
  cube->getCapIndices(1, cap);
  // No light is involved here: all 12 triangles give three indices each, 36 in all. Mode 1 takes
  // them from the second triple, as in computeSilhouette.
  ASSERT_EQ(cap.size(), 36u);
  EXPECT_EQ(cap[0], cube->triangles[0].cornersB[0]);
}

// ---- part indices ----

TEST(MeshPartIndicesTest, EmptyRecordIsSixteenBytes) {
  CMeshPartIndexData empty;
  // Four tag bytes and three zero counts, for strips, lists and indices, make the sixteen.
  EXPECT_EQ(writeRecord(empty), CBytes().text("smrp").u32(0).u32(0).u32(0).bytes);

  CMeshPartIndexData part;
  // Strips and lists are pairs of first index and triangle count. The strip uses indices 3 to 5
  // and the list 0 to 2, so together they just fill the six.
  part.strips = {{3, 1}};
  part.lists = {{0, 1}};
  part.indices = {0, 1, 2, 2, 1, 3};
  const std::vector<uint8_t> bytes = writeRecord(part);
  CBytes expected;
  expected.text("smrp").u32(1).u32(3).u32(1).u32(1).u32(0).u32(1).u32(6);
  for (uint16_t i : part.indices) expected.u8(uint8_t(i)).u8(0);
  EXPECT_EQ(bytes, expected.bytes);
  CMeshPartIndexData copy;
  readRecord(copy, bytes);
  EXPECT_EQ(copy.indices, part.indices);
  EXPECT_EQ(copy.strips, part.strips);
  EXPECT_EQ(copy.lists, part.lists);
}

TEST(MeshPartIndicesTest, ValidationRefusesIndicesAndRunsOutsideTheirLists) {
  CMeshPartIndexData part = listPart({0, 1, 2});
  EXPECT_NO_THROW(part.validate(3));
  // The highest index is 2, so three vertices are enough and two are not: the vertex count is an
  // exclusive limit.
  EXPECT_THROW(part.validate(2), Util::EStreamFormatException);
  // Index 2 is within four vertices, so it is the second argument that makes this call refuse the
  // part.
  EXPECT_THROW(part.validate(4, 2), Util::EStreamFormatException);
  // One list triangle starting at index 1 needs indices 1 to 3, but only 0 to 2 exist.
  part.lists = {{1, 1}};
  EXPECT_THROW(part.validate(3), Util::EStreamFormatException);
  // The broken list has to go first, or it would cause the refusal and hide how the strip is
  // judged.
  part.lists.clear();
  part.strips = {{0, 1}};
  EXPECT_NO_THROW(part.validate(3));
  // A strip of n triangles needs n + 2 indices: one triangle fits the three given, two would need
  // four.
  part.strips = {{0, 2}};
  EXPECT_THROW(part.validate(3), Util::EStreamFormatException);
}

// Long lists are read and checked a piece at a time, their links in blocks of records: a strip
// of 601 quads (1,202 triangles, 2,405 edges) spans several pieces and ends off a block. A sound
// record reads back as written, whatever the alignment of its lists in the stream's memory; a
// link broken at the start, inside a block, in a later piece or in the last records is refused,
// a first face past 65,535 too.
TEST(MeshSilhouetteTest, LongRecordIsCheckedInEveryPieceAndBlock) {
  // The edge count is 602 uprights, 1,202 along the two long sides and 601 diagonals, 2,405 in
  // all. The positions are two for each of 602 columns, 1,204.
  constexpr uint16_t Quads = 601;
  std::vector<CVector> positions;
  std::vector<MeshTest::TTriangle> strip;
  for (uint16_t q = 0; q <= Quads; ++q) {
    positions.emplace_back(float(q), 0.0f, 0.0f);
    positions.emplace_back(float(q), 1.0f, 0.0f);
  }
  for (uint16_t q = 0; q < Quads; ++q) {
    // Column q holds vertex a at the bottom and a + 1 at the top, the next column a + 2 and a + 3.
    // Both triangles share the diagonal from a to a + 3 and wind the same way.
    const uint16_t a = uint16_t(2 * q);
    strip.push_back({a, uint16_t(a + 2), uint16_t(a + 3)});
    strip.push_back({a, uint16_t(a + 3), uint16_t(a + 1)});
  }
  auto sound = MeshTest::makeSilhouette(positions, strip);
  ASSERT_EQ(sound->triangles.size(), 1202u);
  ASSERT_EQ(sound->edges.size(), 2405u);
  const std::vector<uint8_t> soundBytes = writeRecord(*sound);
  CMeshSilhouette read;
  readRecord(read, soundBytes);
  EXPECT_EQ(writeRecord(read), soundBytes);
  // Padding of one to seven bytes moves the record through the other alignments within eight
  // bytes.
  for (uint8_t offset = 1; offset < 8; ++offset) {
    std::vector<uint8_t> shifted(offset, 0);
    shifted.insert(shifted.end(), soundBytes.begin(), soundBytes.end());
    Util::CMemoryStream in(false);
    in.setBuffer(shifted);
    // The padding is read off byte by byte, so that the stream stands at the tag when the record
    // is read.
    for (uint8_t i = 0, skipped = 0; i < offset; ++i) in.serial(skipped);
    CMeshSilhouette atOffset;
    atOffset.serial(in);
    EXPECT_EQ(writeRecord(atOffset), soundBytes) << int(offset);
  }

  // This is 1,204, the first number with no position behind it and so the smallest that must be
  // refused.
  const uint16_t pastPositions = uint16_t(positions.size());
  // Most cases use the first value past a list, such as edge 2405 or face 1202. The two large
  // first faces have low halves of 5 and 0, valid by themselves, so a check that looked at 16 bits
  // only would let them through.
  const std::vector<std::pair<const char*, std::function<void(CMeshSilhouette&)>>> cases = {
      {"first triangle's first corner",
       [&](auto& s) { s.triangles[0].cornersA[0] = pastPositions; }},
      {"corner B inside a block", [&](auto& s) { s.triangles[37].cornersB[2] = 0xffff; }},
      {"edge of a triangle in the third piece",
       [](auto& s) { s.triangles[1000].edgesOf[1] = 2405; }},
      {"last triangle's corner", [&](auto& s) { s.triangles[1201].cornersA[2] = pastPositions; }},
      {"edge vertex in the second piece",
       [&](auto& s) { s.edges[1500].startVertex = pastPositions; }},
      {"last edge's first face", [](auto& s) { s.edges[2404].firstFace = 1202; }},
      {"end vertex of an odd edge", [&](auto& s) { s.edges[777].endVertex = pastPositions; }},
      {"first face past 65,535", [](auto& s) { s.edges[900].firstFace = 0x10000 + 5; }},
      {"first face with only its high half set", [](auto& s) { s.edges[12].firstFace = 0x20000; }},
  };
  for (const auto& [what, breakIt] : cases) {
    // Each case starts from a fresh copy, so exactly one link is wrong at a time.
    CMeshSilhouette broken = *sound;
    breakIt(broken);
    EXPECT_THROW(broken.validate(), Util::EStreamFormatException) << what;
    CMeshSilhouette again;
    EXPECT_THROW(readRecord(again, writeRecord(broken)), Util::EStreamFormatException) << what;
  }
}

// The highest index decides wherever it lies in a long list: 5,003 indices, one of them past
// the vertices.
TEST(MeshPartIndicesTest, IndexPastTheVerticesIsFoundAnywhereInALongList) {
  std::vector<uint16_t> indices(5003);
  // The values run from 0 to 299 over and over, which makes 300 vertices just enough.
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = uint16_t(i % 300);
  EXPECT_NO_THROW(listPart(indices).validate(300));
  // 1,667 whole triangles use indices 0 to 5000, so the last two places belong to no complete
  // triangle counted from the start. They must be checked all the same.
  for (size_t at : {size_t(0), size_t(17), size_t(4100), size_t(5001), size_t(5002)}) {
    std::vector<uint16_t> broken = indices;
    broken[at] = 300;
    EXPECT_THROW(listPart(broken).validate(300), Util::EStreamFormatException) << at;
    // One more vertex makes the same list valid, which shows that the value 300 alone caused the
    // refusal.
    EXPECT_NO_THROW(listPart(broken).validate(301)) << at;
  }
}

// A long list read and checked as it is read: alike whether its indices lie aligned in the
// stream's memory (taken from there) or not (read over cleared pieces); either way an index
// past the vertices is refused wherever it lies, and a run past the indices too.
TEST(MeshPartIndicesTest, ReadCheckedAlikeAlignedOrNot) {
  std::vector<uint16_t> indices(5003);
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = uint16_t(i % 300);
  // Reads a part back from behind some padding and returns its indices; a refusal passes through
  // as the exception. The vertex count goes into the read itself, so no separate validate call is
  // made.
  auto readChecked = [](CMeshPartIndexData written, uint8_t offset, uint32_t vertices) {
    std::vector<uint8_t> bytes(offset, 0);
    const std::vector<uint8_t> record = writeRecord(written);
    bytes.insert(bytes.end(), record.begin(), record.end());
    Util::CMemoryStream in(false);
    in.setBuffer(bytes);
    for (uint8_t i = 0, skipped = 0; i < offset; ++i) in.serial(skipped);
    CMeshPartIndexData read;
    read.readChecked(in, vertices);
    // The whole record must be consumed, or whatever follows it in a stream would be read from the
    // wrong place.
    EXPECT_EQ(in.getBytesLeft(), 0u);
    return read.indices;
  };
  // In these records 24 bytes come before the indices: tag, strip count, list count, one run and
  // index count. Padding of 0 therefore puts the 16-bit values at an even offset and padding of 1
  // at an odd one.
  for (uint8_t offset : {uint8_t(0), uint8_t(1)}) {
    EXPECT_EQ(readChecked(listPart(indices), offset, 300), indices) << int(offset);
    for (size_t at : {size_t(0), size_t(4100), size_t(5002)}) {
      std::vector<uint16_t> broken = indices;
      broken[at] = 300;
      EXPECT_THROW(readChecked(listPart(broken), offset, 300), Util::EStreamFormatException)
          << int(offset) << " " << at;
      EXPECT_EQ(readChecked(listPart(broken), offset, 301), broken) << int(offset) << " " << at;
    }
    CMeshPartIndexData longRun = listPart(indices);
    // The run of 1,667 triangles starts at 3 and so would end at 3 + 5,001 = 5,004, a single index
    // past the 5,003 there are.
    longRun.lists = {{3, uint32_t(indices.size() / 3)}};
    EXPECT_THROW(readChecked(longRun, offset, 300), Util::EStreamFormatException) << int(offset);
  }
}

// ---- meshes ----

constexpr uint32_t SkinFormat = Driver3D::VertexPosition | Driver3D::VertexNormal |
                                Driver3D::VertexDiffuse | Driver3D::texCoordSetCount(1) |
                                Driver3D::texCoordFormat(0, 3);

// Supplies a small skinned mesh and its vertex bytes. The tests depend on its byte layout:
// position at 0, normal at 12, diffuse word at 24 and tangent at 28, 40 bytes a vertex.
class MeshRecordTest : public ::testing::Test {
 protected:
  // This runs before each test of the fixture, so registration is called repeatedly within one
  // process.
  void SetUp() override { Engine::registerClasses(); }

  // Three vertices: position, normal (1, 0, 0), a diffuse word, tangent (0, 1, 0).
  static std::vector<uint8_t> skinVertices() {
    std::vector<uint8_t> bytes;
    for (int v = 0; v < 3; ++v) {
      auto part = floatBytes({float(v), 0, 0, 1, 0, 0});
      bytes.insert(bytes.end(), part.begin(), part.end());
      // The first colour byte differs from vertex to vertex, so a word copied from the wrong
      // vertex would show.
      for (uint8_t c : {uint8_t(10 + v), uint8_t(20), uint8_t(30), uint8_t(255)})
        bytes.push_back(c);
      part = floatBytes({0, 1, 0});
      bytes.insert(bytes.end(), part.begin(), part.end());
    }
    return bytes;
  }

  // The order of calls matters: addPart checks its indices against the vertices already set, and
  // setSkinning checks that the weights do not cover more vertices than there are. Weights lie
  // vertex by vertex, one per bone, so two bones and three vertices need six.
  static void buildSkinned(CMesh& mesh, uint32_t numBones, std::vector<float> weights) {
    mesh.setName("skinned");
    mesh.setVertices(SkinFormat, 3, skinVertices());
    mesh.addPart(nullptr, listPart({0, 1, 2}));
    CSkinGroup group;
    group.numBones = numBones;
    // Bone indices refer to the mesh's name list, so 0 is "root" and 1 is "tip".
    group.boneIndices[0] = 0;
    group.boneIndices[1] = 1;
    group.tag = 77;
    group.weights = std::move(weights);
    mesh.setSkinning({group}, {"root", "tip"});
  }

  static CVector positionOf(const std::vector<uint8_t>& bytes, int v) {
    CVector p;
    // The bytes are copied out and not read through a float pointer, as a byte buffer promises no
    // alignment. The copy fills x, y and z together.
    std::memcpy(&p.x, &bytes[size_t(v) * Driver3D::getVertexSize(SkinFormat)], 12);
    return p;
  }
};

TEST_F(MeshRecordTest, PlainRecordFieldByField) {
  CMesh mesh;
  mesh.setName("quad");
  mesh.setVertices(Driver3D::VertexPosition, 3, floatBytes({0, 0, 0, 1, 0, 0, 0, 1, 0}));
  mesh.setLocalAABBox(Util::CAABBox(CVector(0, 0, 0), CVector(1, 1, 0)));
  mesh.addPart(nullptr, listPart({0, 1, 2}));

  CBytes expected;
  expected.text("hsem").str("quad").u32(1).u32(3).u32(12);
  for (float f : {0, 0, 0, 1, 0, 0, 0, 1, 0}) expected.f32(f);
  // The box follows the vertices as its lower and upper corners, (0, 0, 0) and (1, 1, 0).
  for (float f : {0, 0, 0, 1, 1, 0}) expected.f32(f);
  // The zero ids are null references, as this mesh has neither a silhouette nor a part material.
  // The final zero byte says that no skinning follows.
  expected.id(0).u32(1).text("lbtm").text("smrp").u32(0).u32(1).u32(0).u32(1).u32(3);
  expected.u8(0).u8(0).u8(1).u8(0).u8(2).u8(0).id(0).u8(0);
  const std::vector<uint8_t> bytes = writeRecord(mesh);
  EXPECT_EQ(bytes, expected.bytes);

  CMesh copy;
  readRecord(copy, bytes);
  EXPECT_EQ(copy.getName(), "quad");
  EXPECT_EQ(copy.getKey(), "quad");
  EXPECT_FALSE(copy.isSkinned());
  EXPECT_EQ(copy.getSilhouette(), nullptr);
  EXPECT_EQ(writeRecord(copy), bytes);
}

TEST_F(MeshRecordTest, SkinnedRecordWithMaterialsRoundTrips) {
  CMesh mesh;
  buildSkinned(mesh, 2, {0.5f, 0.5f, 1, 0, 0.25f, 0.75f});
  Util::CSmartPtr<Engine::CMaterial> material(new Engine::CMaterial);
  // One part without a material and one with it take both the null and the filled reference
  // through the record.
  mesh.addPart(material, listPart({2, 1, 0}));
  const std::vector<uint8_t> bytes = writeRecord(mesh);

  CMesh copy;
  readRecord(copy, bytes);
  ASSERT_TRUE(copy.isSkinned());
  ASSERT_EQ(copy.getSkinGroups().size(), 1u);
  const CSkinGroup& group = copy.getSkinGroups()[0];
  EXPECT_EQ(group.numBones, 2u);
  EXPECT_EQ(group.boneIndices[1], 1);
  EXPECT_EQ(group.tag, 77u);
  EXPECT_EQ(group.weights, (std::vector<float>{0.5f, 0.5f, 1, 0, 0.25f, 0.75f}));
  EXPECT_EQ(copy.getBoneNames(), (std::vector<std::string>{"root", "tip"}));
  EXPECT_EQ(copy.getVertexBytes(), skinVertices());
  ASSERT_EQ(copy.getPartCount(), 2u);
  EXPECT_EQ(copy.getPartMaterial(0), nullptr);
  ASSERT_NE(copy.getPartMaterial(1), nullptr);
  EXPECT_EQ(copy.getPart(1).indexRecord.indices, (std::vector<uint16_t>{2, 1, 0}));

  // The record ends with the bone names; rewriting gives as many bytes (the ids differ).
  const std::vector<uint8_t> again = writeRecord(copy);
  ASSERT_EQ(again.size(), bytes.size());
  const std::vector<uint8_t> tail = CBytes().u32(2).str("root").str("tip").bytes;
  // Comparing from the back needs no knowledge of where the names start, which is useful as the
  // ids before them differ between the two records.
  EXPECT_TRUE(std::equal(tail.rbegin(), tail.rend(), again.rbegin()));
}

TEST_F(MeshRecordTest, TwoMeshesShareOneSilhouette) {
  auto silhouette = MeshTest::makeCubeSilhouette();
  CMesh first, second;
  for (CMesh* mesh : {&first, &second}) {
    mesh->setVertices(Driver3D::VertexPosition, 1, floatBytes({0, 0, 0}));
    mesh->setSilhouette(silhouette);
  }
  // Both meshes must go to the same stream, for the second can refer by id only to a record
  // already written there.
  Util::CMemoryStream out(true);
  first.serial(out);
  const size_t firstSize = out.getBuffer().size();
  second.serial(out);
  // The second mesh names the record by its id alone.
  EXPECT_EQ(out.getBuffer().size() - firstSize, firstSize - writeRecord(*silhouette).size());

  Util::CSmartPtr<CMesh> a(new CMesh), b(new CMesh);
  {
    // The stream ends with this block, so the reference count checked at the end cannot include
    // anything it might hold.
    Util::CMemoryStream in(false);
    in.setBuffer(out.getBuffer());
    a->serial(in);
    b->serial(in);
  }
  ASSERT_NE(a->getSilhouette(), nullptr);
  EXPECT_EQ(a->getSilhouette(), b->getSilhouette());
  EXPECT_EQ(a->getSilhouette()->triangles.size(), 12u);
  Util::CSmartPtr<CMeshSilhouette> held = a->getSilhouette();
  a = nullptr;
  // The record lives while a mesh refers to it.
  EXPECT_EQ(b->getSilhouette()->edges.size(), 18u);
  b = nullptr;
  // With both meshes gone, only the pointer taken above is left, so each mesh has given up its own
  // reference.
  EXPECT_EQ(held->getRefCount(), 1);
}

TEST_F(MeshRecordTest, SkinningTwoBonesSixWeightsWritesThreeVertices) {
  CMesh mesh;
  buildSkinned(mesh, 2, {0.5f, 0.5f, 1, 0, 0.25f, 0.75f});
  EngineTest::CBoxInstance root, tip;
  root.setLocalMatrix(EngineTest::translation(1, 0, 0));
  root.updateWorldMatrix();
  Util::CMatrix34 turn = Util::CMatrix34::Identity;
  // The turn takes (x, y, z) to (-y, x, z), so the vertices' normal (1, 0, 0) becomes (0, 1, 0).
  turn.m = Util::CMatrix3(0, -1, 0, 1, 0, 0, 0, 0, 1);  // 90 degrees about z
  turn.setTrans(0, 2, 0);
  tip.setLocalMatrix(turn);
  tip.updateWorldMatrix();
  CMesh::TBoneList bones = {&root, &tip};

  // The filler value makes bytes that skinning fails to write stand out from real output.
  std::vector<uint8_t> out(mesh.getVertexBytes().size(), 0xEE);
  std::vector<CVector> positions(3);
  mesh.skinVertices(out.data(), bones, positions.data());

  // Vertex 0: half moved by each bone; vertex 1: root alone; vertex 2: a quarter and three.
  EXPECT_EQ(positions[0], CVector(0.5f, 1.0f, 0));
  EXPECT_EQ(positions[1], CVector(2, 0, 0));
  const CVector turned2 = turn * CVector(2, 0, 0);
  // Root takes vertex 2 to (3, 0, 0) and tip to (0, 4, 0), so the expected sum is (0.75, 3, 0).
  EXPECT_EQ(positions[2], 0.25f * CVector(3, 0, 0) + 0.75f * turned2);
  for (int v = 0; v < 3; ++v) EXPECT_EQ(positionOf(out, v), positions[v]);

  // Vertex 1 follows the root alone: its normal and tangent are untouched; the diffuse word
  // between them is copied.
  const size_t stride = Driver3D::getVertexSize(SkinFormat);
  const uint8_t* v1 = &out[stride];
  CVector normal, tangent;
  std::memcpy(&normal.x, v1 + 12, 12);
  std::memcpy(&tangent.x, v1 + 28, 12);
  EXPECT_EQ(normal, CVector(1, 0, 0));
  EXPECT_EQ(tangent, CVector(0, 1, 0));
  EXPECT_EQ(v1[24], 11);
  // Vertex 0 mixes the unturned and the turned normal, normalised.
  std::memcpy(&normal.x, &out[12], 12);
  // Half of (1, 0, 0) and half of (0, 1, 0) is (0.5, 0.5, 0), whose length is about 0.707.
  // Dividing by it gives these values, with a tolerance for rounding.
  EXPECT_NEAR(normal.x, 0.70710677f, 1e-6f);
  EXPECT_NEAR(normal.y, 0.70710677f, 1e-6f);
}

TEST_F(MeshRecordTest, MissingOrDeadBoneSkinsWithIdentityAndWeightsStayAsStored) {
  CMesh mesh;
  buildSkinned(mesh, 2, {1, 1, 1, 1, 1, 1});
  std::vector<uint8_t> out(mesh.getVertexBytes().size());
  std::vector<CVector> positions(3);
  {
    auto* dying = new EngineTest::CBoxInstance;
    // The list covers both cases at once: its only entry is deleted before skinning, and the
    // group's second bone has no entry at all.
    CMesh::TBoneList bones = {dying};
    delete dying;
    mesh.skinVertices(out.data(), bones, positions.data());
  }
  // Both bones act as the identity and the weights add up to two: positions are doubled.
  EXPECT_EQ(positions[1], CVector(2, 0, 0));
  EXPECT_EQ(positions[2], CVector(4, 0, 0));
}

TEST_F(MeshRecordTest, TransformedVerticesAndIndices) {
  CMesh mesh;
  mesh.setVertices(Driver3D::VertexPosition, 3, floatBytes({0, 0, 0, 1, 0, 0, 0, 1, 0}));
  mesh.addPart(nullptr, listPart({0, 1, 2}));
  mesh.addPart(nullptr, listPart({2, 1, 0}));
  // One position is already present, to show that this call appends to the list, whereas
  // computeSilhouette replaces its outputs.
  std::vector<CVector> positions = {CVector(9, 9, 9)};
  std::vector<uint32_t> indices;
  mesh.getTransformedVertices(EngineTest::translation(0, 0, 5), positions, indices);
  EXPECT_EQ(positions, (std::vector<CVector>{CVector(9, 9, 9), CVector(0, 0, 5), CVector(1, 0, 5),
                                             CVector(0, 1, 5)}));
  // The indices count from the mesh's own first vertex and are not raised by the position already
  // there: they begin with 0, 1, 2 and not 1, 2, 3. A caller gathering several meshes has to add
  // the offset itself.
  EXPECT_EQ(indices, (std::vector<uint32_t>{0, 1, 2, 2, 1, 0}));

  CMesh empty;
  empty.getTransformedVertices(Util::CMatrix34::Identity, positions, indices);
  EXPECT_EQ(positions.size(), 4u);
}

// ---- corrupt records ----

// A skinned mesh record with each field in reach, for breaking one at a time.
struct CMeshFields {
  uint32_t format = Driver3D::VertexPosition;
  uint32_t numVertices = 3;
  uint32_t vertexSize = 12;
  uint32_t numParts = 1;
  std::vector<uint16_t> indices = {0, 1, 2};
  std::vector<std::pair<uint32_t, uint32_t>> lists = {{0, 1}};
  uint32_t numBones = 2;
  uint16_t boneIndex = 1;
  uint32_t numWeights = 6;
  uint32_t numNames = 2;

  std::vector<uint8_t> bytes() const {
    CBytes b;
    b.text("hsem").str("m").u32(format).u32(numVertices).u32(vertexSize);
    // A sound record gets 3 * 12 / 4 = 9 floats. The cap of 64 keeps a huge vertex count from
    // producing the bytes it claims, which is just what the case of 100,000 vertices needs.
    for (uint32_t i = 0; i < numVertices * vertexSize / 4 && i < 64; ++i) b.f32(0);
    for (int i = 0; i < 6; ++i) b.f32(0);
    // Whatever numParts says, the body of one part is written, so a larger count has nothing
    // behind it.
    b.id(0).u32(numParts).text("lbtm").text("smrp").u32(0).u32(uint32_t(lists.size()));
    for (auto [first, count] : lists) b.u32(first).u32(count);
    b.u32(uint32_t(indices.size()));
    for (uint16_t i : indices) b.u8(uint8_t(i)).u8(uint8_t(i >> 8));
    b.id(0).u8(1).u32(1).u32(numBones);
    // At most four indices are written, so a group claiming five bones has one fewer than it says.
    // The first is always 0, and boneIndex sets the others.
    for (uint32_t j = 0; j < std::min<uint32_t>(numBones, 4); ++j)
      b.u8(uint8_t(j ? boneIndex : 0)).u8(0);
    b.u32(5).u32(numWeights);
    for (uint32_t i = 0; i < std::min<uint32_t>(numWeights, 64); ++i) b.f32(0.5f);
    b.u32(numNames);
    for (uint32_t i = 0; i < std::min<uint32_t>(numNames, 4); ++i) b.str("b");
    return b.bytes;
  }
};

TEST_F(MeshRecordTest, CorruptRecordsAreRefused) {
  {
    CMesh mesh;
    // The unchanged fields must read without error first, or the refusals below could come from a
    // flaw in the builder.
    EXPECT_NO_THROW(readRecord(mesh, CMeshFields().bytes()));
    EXPECT_TRUE(mesh.isSkinned());
  }
  const std::vector<std::pair<const char*, std::function<void(CMeshFields&)>>> cases = {
      {"vertex size other than the format's", [](CMeshFields& f) { f.vertexSize = 16; }},
      {"vertex count beyond the bytes", [](CMeshFields& f) { f.numVertices = 100000; }},
      {"part count beyond the bytes", [](CMeshFields& f) { f.numParts = 1000000; }},
      {"index past the vertices",
       [](CMeshFields& f) {
         // Index 3 equals the vertex count and is the first one outside it.
         f.indices = {0, 1, 3};
       }},
      {"list run past the indices",
       [](CMeshFields& f) {
         // A triangle starting at 1 needs indices 1 to 3, and the part has only three indices.
         f.lists = {{1, 1}};
       }},
      {"no bones", [](CMeshFields& f) { f.numBones = 0; }},
      {"five bones", [](CMeshFields& f) { f.numBones = 5; }},
      {"group covering more than the vertices", [](CMeshFields& f) { f.numWeights = 8; }},
      {"bone index past the names", [](CMeshFields& f) { f.boneIndex = 2; }},
      {"weight count beyond the bytes", [](CMeshFields& f) { f.numWeights = 1000000; }},
  };
  // Eight weights for two bones would cover four vertices where the mesh has three, and bone index
  // 2 is one past the two names. Each case breaks a fresh set of fields.
  for (const auto& [what, breakIt] : cases) {
    CMeshFields fields;
    breakIt(fields);
    CMesh mesh;
    EXPECT_THROW(readRecord(mesh, fields.bytes()), Util::EStreamFormatException) << what;
  }

  // Silhouettes: each list reference checked against its list.
  auto cube = MeshTest::makeCubeSilhouette();
  // The cube has 8 positions, 18 edges and 12 triangles, so 8, 18 and 12 are the first references
  // out of range. Removing a plane leaves 11 for 12 triangles.
  const std::vector<std::pair<const char*, std::function<void(CMeshSilhouette&)>>> silhouettes = {
      {"corner past the positions", [](CMeshSilhouette& s) { s.triangles[3].cornersB[1] = 8; }},
      {"edge of a triangle past the edges",
       [](CMeshSilhouette& s) { s.triangles[0].edgesOf[2] = 18; }},
      {"edge vertex past the positions", [](CMeshSilhouette& s) { s.edges[5].endVertex = 9; }},
      {"first face past the triangles", [](CMeshSilhouette& s) { s.edges[0].firstFace = 12; }},
      {"fewer planes than triangles", [](CMeshSilhouette& s) { s.planes.pop_back(); }},
  };
  for (const auto& [what, breakIt] : silhouettes) {
    CMeshSilhouette broken = *cube;
    breakIt(broken);
    // Writing happens outside the expectation, so it must succeed on a broken record and only the
    // read may throw.
    const std::vector<uint8_t> bytes = writeRecord(broken);
    CMeshSilhouette read;
    EXPECT_THROW(readRecord(read, bytes), Util::EStreamFormatException) << what;
  }
  std::vector<uint8_t> newer = writeRecord(*cube);
  // Byte 4 follows the four-byte tag and is the version. A newer version has its own exception
  // type, apart from the one for bad contents.
  newer[4] = 1;
  CMeshSilhouette read;
  EXPECT_THROW(readRecord(read, newer), Util::EVersionException);
}

// A record cut short inside its vertices, on a stream that cannot tell how many bytes it has
// left, leaves the mesh read into without vertices, its count and its bytes alike, whatever it
// held before.
TEST_F(MeshRecordTest, RecordCutInsideItsVerticesLeavesNoVertices) {
  CMesh written;
  buildSkinned(written, 2, {0.5f, 0.5f, 1, 0, 0.25f, 0.75f});
  std::vector<uint8_t> bytes = writeRecord(written);
  const std::vector<uint8_t> vertices = skinVertices();
  // The vertex bytes are searched for, so the test does not depend on how long the fields before
  // them are.
  const auto start = std::search(bytes.begin(), bytes.end(), vertices.begin(), vertices.end());
  ASSERT_NE(start, bytes.end());
  // Half of the 120 bytes are kept, so the cut falls in the middle of the second vertex, after the
  // count of three has already been read.
  bytes.erase(start + std::ptrdiff_t(vertices.size() / 2), bytes.end());

  CMesh mesh;
  // The target starts with the same vertices, so finding none afterwards shows that the failed
  // read removed them.
  buildSkinned(mesh, 2, {0.5f, 0.5f, 1, 0, 0.25f, 0.75f});
  EngineTest::CUnheldStream stream(bytes, false);
  EXPECT_THROW(mesh.serial(stream), Util::EStreamFormatException);
  EXPECT_EQ(mesh.getNumVertices(), 0u);
  EXPECT_TRUE(mesh.getVertexBytes().empty());
}

TEST_F(MeshRecordTest, BuildingRefusesWhatReadingRefuses) {
  CMesh mesh;
  // Two positions need 24 bytes and only 12 are given. A wrong size in a direct call is reported
  // as an invalid argument and not as a stream error.
  EXPECT_THROW(mesh.setVertices(Driver3D::VertexPosition, 2, floatBytes({0, 0, 0})),
               std::invalid_argument);
  mesh.setVertices(Driver3D::VertexPosition, 1, floatBytes({0, 0, 0}));
  // With a single vertex only index 0 exists, so the 1 is refused as the part is added.
  EXPECT_THROW(mesh.addPart(nullptr, listPart({0, 0, 1})), Util::EStreamFormatException);
  CSkinGroup group;
  group.numBones = 1;
  // With one bone, two weights cover two vertices, one more than the mesh has.
  group.weights = {1, 1};
  EXPECT_THROW(mesh.setSkinning({group}, {"one"}), Util::EStreamFormatException);
}

}  // namespace
