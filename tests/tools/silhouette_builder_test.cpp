// Shadow-volume records of the room's meshes: faces that only share corner places still share
// their edges, and the caps name the mesh's own vertices.
#include "tools/demo_data/silhouette_builder.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "tools/demo_data/shape.h"

namespace {

using Util::CVector;

struct CBox {
  std::vector<CVector> positions;
  std::vector<uint16_t> triangles;
};

// A box whose faces have vertices of their own, as the room's meshes have.
CBox splitBox() {
  DemoData::CShape shape;
  shape.addBox(CVector(-1, -1, -1), CVector(1, 1, 1), 1.0f);
  CBox box;
  for (const auto& v : shape.vertices) box.positions.push_back(v.position);
  for (uint32_t i : shape.indices) box.triangles.push_back(uint16_t(i));
  return box;
}

TEST(SilhouetteBuilder, SplitFacesShareTheirEdgesSoTheBoxIsClosed) {
  const CBox box = splitBox();
  ASSERT_EQ(box.positions.size(), 24u);
  auto record = DemoData::buildSilhouette(box.positions, box.triangles);
  ASSERT_NE(record.get(), nullptr);
  EXPECT_EQ(record->triangles.size(), 12u);
  EXPECT_EQ(record->planes.size(), 12u);
  // 12 box edges and 6 face diagonals, each between exactly two triangles.
  EXPECT_EQ(record->edges.size(), 18u);
  std::map<uint16_t, int> uses;
  for (const auto& t : record->triangles)
    for (uint16_t e : t.edgesOf) ++uses[e];
  for (const auto& [edge, count] : uses) EXPECT_EQ(count, 2) << "edge " << edge;
  for (size_t t = 0; t < record->triangles.size(); ++t)
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(record->triangles[t].cornersB[k], box.triangles[3 * t + k]);
}

TEST(SilhouetteBuilder, ALightOffACornerSeesAClosedSixEdgeOutline) {
  const CBox box = splitBox();
  auto record = DemoData::buildSilhouette(box.positions, box.triangles);
  std::vector<Engine::CSilhouetteSegment> outline;
  std::vector<uint16_t> cap;
  record->computeSilhouette(1, CVector(5, 6, 7), outline, cap);
  // Three faces turn to the light: their outline has six edges and their cap six triangles.
  EXPECT_EQ(outline.size(), 6u);
  EXPECT_EQ(cap.size(), 18u);
  // Every outline corner starts one edge and ends another.
  std::map<std::tuple<float, float, float>, int> balance;
  for (const auto& s : outline) {
    ++balance[{s.start.x, s.start.y, s.start.z}];
    --balance[{s.end.x, s.end.y, s.end.z}];
  }
  for (const auto& [corner, b] : balance) EXPECT_EQ(b, 0);
}

TEST(SilhouetteBuilder, MoreThanSixteenBitsGiveNoRecord) {
  std::vector<CVector> positions(65537, CVector(0, 0, 0));
  EXPECT_EQ(DemoData::buildSilhouette(positions, {}).get(), nullptr);
}

}  // namespace
