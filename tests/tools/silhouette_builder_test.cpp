// The shadow-volume records of the room's meshes: faces that only share corner places still
// share their edges, and the caps name the mesh's own vertices. The volume a light draws from
// one (sides from the silhouette, near cap from the mesh's own vertices, far cap the near cap
// pushed away and drawn with the opposite culling) must be a closed surface turned one way.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <tuple>
#include <vector>

#include "engine/shadow_volume.h"
#include "tools/demo_data/scene_shapes.h"
#include "tools/demo_data/shape.h"
#include "tools/demo_data/silhouette_builder.h"

namespace {

using Util::CVector;
using TPoint = std::tuple<float, float, float>;
using TEdge = std::pair<TPoint, TPoint>;

TPoint key(const CVector& p) { return TPoint(p.x, p.y, p.z); }

// Directed edges of the volume's triangles, each triangle as it runs when seen from the side
// its culling keeps for the counting block of the faces turned to the camera.
struct CVolumeEdges {
  std::map<TEdge, int> count;
  void add(const CVector& a, const CVector& b, const CVector& c) {
    ++count[{key(a), key(b)}];
    ++count[{key(b), key(c)}];
    ++count[{key(c), key(a)}];
  }
};

std::vector<uint16_t> shapeIndices(const DemoData::CShape& shape) {
  return std::vector<uint16_t>(shape.indices.begin(), shape.indices.end());
}

std::vector<CVector> shapePositions(const DemoData::CShape& shape) {
  std::vector<CVector> positions;
  for (const DemoData::CShapeVertex& v : shape.vertices) positions.push_back(v.position);
  return positions;
}

// On a grid of binary fractions: corners meant to meet meet exactly, so that the volume's
// edges can be matched by value.
std::vector<CVector> snappedPositions(const DemoData::CShape& shape) {
  std::vector<CVector> positions = shapePositions(shape);
  for (CVector& p : positions)
    p = CVector(std::round(p.x * 1024) / 1024, std::round(p.y * 1024) / 1024,
                std::round(p.z * 1024) / 1024);
  return positions;
}

TEST(SilhouetteBuilder, VolumesOfTheRoomsShapesCloseAndTurnOneWay) {
  DemoData::CShape box;
  box.addBox(CVector(-1, -0.5f, 2), CVector(1, 1.5f, 3), 1.0f);
  const std::pair<const char*, DemoData::CShape> shapes[] = {
      {"box", box},
      {"cylinder", DemoData::makeCylinder(0.5f, 2.0f, 12)},
      {"sponge", DemoData::makeMengerSponge(1, 1.0f)},
  };
  const CVector lights[] = {CVector(3, 4, -2), CVector(-2.5f, 6, 1.5f)};
  for (const auto& [name, shape] : shapes) {
    const std::vector<CVector> positions = snappedPositions(shape);
    const std::vector<uint16_t> triangles = shapeIndices(shape);
    Util::CSmartPtr<Engine::CMeshSilhouette> record =
        DemoData::buildSilhouette(positions, triangles);
    ASSERT_TRUE(record) << name;
    for (const CVector& light : lights) {
      SCOPED_TRACE(std::string(name) + " lit from " + std::to_string(light.x));
      std::vector<Engine::CSilhouetteSegment> segments;
      std::vector<uint16_t> cap;
      record->computeSilhouette(Engine::ShadowCapIndexMode, light, segments, cap);
      ASSERT_FALSE(segments.empty());
      ASSERT_FALSE(cap.empty());
      CVolumeEdges volume;
      for (const Engine::CSilhouetteSegment& segment : segments) {
        CVector v[4];
        uint16_t quad[6];
        Engine::writeSideQuad(segment, light, v, quad, 0);
        volume.add(v[quad[0]], v[quad[1]], v[quad[2]]);
        volume.add(v[quad[3]], v[quad[4]], v[quad[5]]);
      }
      for (size_t i = 0; i + 2 < cap.size(); i += 3) {
        const CVector &a = positions[cap[i]], &b = positions[cap[i + 1]],
                      &c = positions[cap[i + 2]];
        // The cap's triangles come from the mesh's own vertices, wound as the mesh draws them.
        const CVector ownNormal = Util::crossProduct(b - a, c - a);
        EXPECT_GT(Util::dotProduct(ownNormal, light - a), 0.0f) << "cap triangle " << i / 3;
        volume.add(a, b, c);
        // Far caps are culled the other way round: they count as if reversed.
        volume.add(Engine::extrudeFromLight(c, light), Engine::extrudeFromLight(b, light),
                   Engine::extrudeFromLight(a, light));
      }
      // Closed and turned one way: every edge is run once each way.
      for (const auto& [edge, n] : volume.count) {
        const auto reverse = volume.count.find({edge.second, edge.first});
        ASSERT_NE(reverse, volume.count.end()) << "an edge of the volume is run one way only";
        EXPECT_EQ(n, reverse->second);
      }
    }
  }
}

TEST(SilhouetteBuilder, ClosedShapesWeldIntoEdgesOfTwoTriangles) {
  // An edge of one triangle would raise a volume side inside the object, over its own faces.
  const std::pair<const char*, DemoData::CShape> shapes[] = {
      {"sponge", DemoData::makeMengerSponge(2, 3.0f)},
      {"knot", DemoData::makeTorusKnot(2, 3, 1.5f, 0.28f, 64, 8)},
  };
  for (const auto& [name, shape] : shapes) {
    Util::CSmartPtr<Engine::CMeshSilhouette> record =
        DemoData::buildSilhouette(shapePositions(shape), shapeIndices(shape));
    ASSERT_TRUE(record) << name;
    std::vector<int> uses(record->edges.size());
    for (const Engine::CMeshSilhouette::CTriangle& triangle : record->triangles)
      for (uint16_t edge : triangle.edgesOf) ++uses[edge];
    int open = 0;
    for (int n : uses) open += n != 2;
    EXPECT_EQ(open, 0) << name << ": edges not shared by exactly two triangles";
  }
}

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
