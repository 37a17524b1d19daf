#include <gtest/gtest.h>

#include <cmath>

#include "platform/d3dx/shapes.h"

namespace {

using d3dx::ShapeData;

// Every triangle of a convex shape centred on the origin faces away from the centre, the way
// Direct3D's clockwise front faces do (cross(b - a, c - a) points to the viewer).
void expectOutwardClockwise(const ShapeData& shape, const std::string& name) {
  ASSERT_EQ(0u, shape.indices.size() % 3) << name;
  for (size_t t = 0; t < shape.indices.size(); t += 3) {
    const float* a = shape.vertices[shape.indices[t]].position;
    const float* b = shape.vertices[shape.indices[t + 1]].position;
    const float* c = shape.vertices[shape.indices[t + 2]].position;
    const float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const float v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const float n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                        u[0] * v[1] - u[1] * v[0]};
    const float centroid[3] = {(a[0] + b[0] + c[0]) / 3, (a[1] + b[1] + c[1]) / 3,
                               (a[2] + b[2] + c[2]) / 3};
    const float area = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (area < 1e-7f) continue;  // the tip of a cone
    EXPECT_GT(n[0] * centroid[0] + n[1] * centroid[1] + n[2] * centroid[2], 0)
        << name << " triangle " << t / 3;
  }
}

TEST(D3dxShapes, GizmoCylindersAndBox) {
  ShapeData shaft, cone, box;
  ASSERT_TRUE(d3dx::buildCylinder(0.05f, 0.05f, 1, 12, 1, shaft));
  ASSERT_TRUE(d3dx::buildCylinder(0, 0.1f, 1, 12, 1, cone));
  ASSERT_TRUE(d3dx::buildBox(0.1f, 0.1f, 0.1f, box));
  expectOutwardClockwise(shaft, "shaft");
  expectOutwardClockwise(cone, "cone");
  expectOutwardClockwise(box, "box");
  EXPECT_EQ(12u * 2 + 2 * 13, shaft.vertices.size());
  EXPECT_EQ((12u * 2 + 2 * 12) * 3, shaft.indices.size());
  EXPECT_EQ(24u, box.vertices.size());
  EXPECT_EQ(36u, box.indices.size());
  // The cone's radius 0 end is at z = -0.5, its wide end 0.1 at z = +0.5, along z.
  float minZ = 1, maxZ = -1, widest = 0;
  for (const auto& v : cone.vertices) {
    minZ = std::min(minZ, v.position[2]);
    maxZ = std::max(maxZ, v.position[2]);
    if (v.position[2] > 0.49f) widest = std::max(widest, std::hypot(v.position[0], v.position[1]));
  }
  EXPECT_FLOAT_EQ(-0.5f, minZ);
  EXPECT_FLOAT_EQ(0.5f, maxZ);
  EXPECT_NEAR(0.1f, widest, 1e-6f);
  for (const auto& v : box.vertices)
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(0.05f, std::fabs(v.position[k]));
}

TEST(D3dxShapes, RejectsBadSizes) {
  ShapeData shape;
  EXPECT_FALSE(d3dx::buildCylinder(-1, 1, 1, 12, 1, shape));
  EXPECT_FALSE(d3dx::buildCylinder(1, 1, 1, 1, 1, shape));
  EXPECT_FALSE(d3dx::buildCylinder(1, 1, 1, 12, 0, shape));
  EXPECT_FALSE(d3dx::buildCylinder(1, 1, 1, 4000, 100, shape));
  EXPECT_FALSE(d3dx::buildBox(1, -1, 1, shape));
}

}  // namespace
