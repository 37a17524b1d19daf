// The demo room's geometry: closed shapes enclose the volume they should, faces point out,
// and the frames are usable for normal mapping.
#include <gtest/gtest.h>

#include <cmath>

#include "tools/demo_data/scene_shapes.h"

namespace {

using DemoData::CShape;
using Util::CVector;

// Signed volume enclosed by the triangles; positive when they face outwards.
double enclosedVolume(const CShape& shape) {
  double volume = 0.0;
  for (size_t i = 0; i + 2 < shape.indices.size(); i += 3) {
    const CVector& a = shape.vertices[shape.indices[i]].position;
    const CVector& b = shape.vertices[shape.indices[i + 1]].position;
    const CVector& c = shape.vertices[shape.indices[i + 2]].position;
    volume += double(Util::dotProduct(a, Util::crossProduct(b, c))) / 6.0;
  }
  return volume;
}

// Triangles whose winding disagrees with their vertices' normals, and frames that are not
// orthonormal.
void expectSoundFrames(const CShape& shape, const char* name) {
  for (uint32_t index : shape.indices) ASSERT_LT(index, shape.vertices.size()) << name;
  int flipped = 0;
  for (size_t i = 0; i + 2 < shape.indices.size(); i += 3) {
    const auto& a = shape.vertices[shape.indices[i]];
    const auto& b = shape.vertices[shape.indices[i + 1]];
    const auto& c = shape.vertices[shape.indices[i + 2]];
    const CVector face = Util::crossProduct(b.position - a.position, c.position - a.position);
    // Collapsed at a pole: no area to speak of beside its edges, whatever the shape's scale.
    const float edges = (b.position - a.position).norm2() + (c.position - a.position).norm2();
    if (face.norm() <= 1e-6f * edges) continue;
    if (Util::dotProduct(face, a.normal + b.normal + c.normal) <= 0.0f) ++flipped;
  }
  EXPECT_EQ(flipped, 0) << name;
  for (const auto& v : shape.vertices) {
    EXPECT_NEAR(v.normal.norm(), 1.0f, 1e-3f) << name;
    EXPECT_NEAR(v.tangent.norm(), 1.0f, 1e-3f) << name;
    EXPECT_NEAR(Util::dotProduct(v.normal, v.tangent), 0.0f, 1e-3f) << name;
  }
}

TEST(SceneShapes, MengerSpongeKeepsOnlyOpenFaces) {
  struct Case {
    uint32_t level;
    uint32_t triangles;
    double volume;
  } cases[] = {
      {0, 12, 27.0},
      // 20 cubes, 24 shared faces: 120 - 48 open faces.
      {1, 144, 20.0},
      {2, 0, 400.0 / 27.0},
  };
  for (const Case& c : cases) {
    const CShape sponge = DemoData::makeMengerSponge(c.level, 3.0f);
    if (c.triangles) {
      EXPECT_EQ(sponge.getTriangleCount(), c.triangles) << c.level;
    }
    EXPECT_NEAR(enclosedVolume(sponge), c.volume, 1e-3) << c.level;
    expectSoundFrames(sponge, "sponge");
  }
}

TEST(SceneShapes, ClosedShapesEncloseTheirVolume) {
  const float pi = 3.14159265f;
  struct Case {
    const char* name;
    CShape shape;
    double volume, tolerance;
  } cases[] = {
      // Ten boxes of 3 × 0.45 × (i + 1) 0.3.
      {"stairs", DemoData::makeStairs(10, 3.0f, 0.3f, 0.45f), 3.0 * 0.45 * 0.3 * 55.0, 1e-3},
      {"box",
       [] {
         CShape s;
         s.addBox(CVector(-1, 0, 2), CVector(1, 3, 4), 1.0f);
         return s;
       }(),
       12.0, 1e-4},
      {"sphere", DemoData::makeBlob(1.0f, 192), 4.0 / 3.0 * pi, 0.35},
      // A tube of radius 0.28 along a curve about 15 long.
      {"torus knot", DemoData::makeTorusKnot(2, 3, 1.5f, 0.28f, 512, 24), 3.7, 0.6},
  };
  for (const Case& c : cases) {
    EXPECT_GT(enclosedVolume(c.shape), 0.0) << c.name;
    EXPECT_NEAR(enclosedVolume(c.shape), c.volume, c.tolerance) << c.name;
    expectSoundFrames(c.shape, c.name);
  }
  // A room is seen from inside: its faces point in.
  CShape room;
  room.addBox(CVector(-1, 0, -1), CVector(1, 2, 1), 1.0f, true);
  EXPECT_NEAR(enclosedVolume(room), -8.0, 1e-4);
}

TEST(SceneShapes, RoomHoldsEveryObjectWithinItsBudget) {
  const std::vector<DemoData::CSceneObject> objects = DemoData::buildRoom();
  uint32_t triangles = 0;
  int animated = 0;
  for (const auto& o : objects) {
    animated += o.animated;
    for (const auto& part : o.parts) {
      EXPECT_FALSE(part.material.empty()) << o.name;
      triangles += part.shape.getTriangleCount();
      expectSoundFrames(part.shape, o.name.c_str());
    }
  }
  EXPECT_EQ(animated, 1);
  // The room is seen from inside: every face of its shell looks towards its middle.
  const DemoData::CSceneObject& room = objects.front();
  ASSERT_EQ(room.name, "room");
  const CVector middle = CVector(0.0f, 3.0f, 0.0f) * DemoData::UnitsPerMetre;
  for (const auto& part : room.parts)
    for (const auto& v : part.shape.vertices)
      EXPECT_GT(Util::dotProduct(v.normal, middle - v.position), 0.0f) << part.material;
  EXPECT_GT(triangles, 60000u);
  EXPECT_LT(triangles, 140000u);
}

}  // namespace
