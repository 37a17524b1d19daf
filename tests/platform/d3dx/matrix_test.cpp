/*
 * Checks the matrix helpers against values worked out by hand, for row vectors multiplied from the
 * left. Each projection is compared element by element and then by sending corners of its volume
 * through it, so both the formula and the convention are pinned. Inverse, transpose and plane
 * transform are tested together because planes need the inverse transpose.
 */
#include <gtest/gtest.h>

#include "platform/d3dx/matrix.h"

namespace {

using d3dx::Matrix;
using d3dx::Vector3;

void expectMatrix(const float expected[4][4], const Matrix& actual) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(expected[r][c], actual.m[r][c], 1e-5f) << r << "," << c;
}

TEST(D3dxMatrix, OffCentreProjectionsMapTheVolumeToDirect3DClipSpace) {
  // Width 8 and height 4 give the scales 2/8 = 0.25 and 2/4 = 0.5. The centre (2, 1) must move to
  // 0, hence the offsets -2 * 0.25 and -1 * 0.5.
  const Matrix ortho = d3dx::matrixOrthoOffCenterLH(-2, 6, -1, 3, 0, 1);
  const float orthoExpected[4][4] = {
      {0.25f, 0, 0, 0}, {0, 0.5f, 0, 0}, {0, 0, 1, 0}, {-0.5f, -0.5f, 0, 1}};
  expectMatrix(orthoExpected, ortho);
  // Corners land on the clip-space corners, depth 0..1.
  const Vector3 low = d3dx::vec3TransformCoord({-2, -1, 0}, ortho);
  const Vector3 high = d3dx::vec3TransformCoord({6, 3, 1}, ortho);
  EXPECT_NEAR(-1, low.x, 1e-6f);
  EXPECT_NEAR(-1, low.y, 1e-6f);
  EXPECT_NEAR(0, low.z, 1e-6f);
  EXPECT_NEAR(1, high.x, 1e-6f);
  EXPECT_NEAR(1, high.y, 1e-6f);
  EXPECT_NEAR(1, high.z, 1e-6f);

  // Depth uses 11 / (11 - 1) = 1.1. The x scale is 2 * 1 / 4 = 0.5, and the off-centre term is -(3
  // - 1) / 4 = -0.5.
  const Matrix perspective = d3dx::matrixPerspectiveOffCenterLH(-1, 3, -2, 2, 1, 11);
  const float perspectiveExpected[4][4] = {
      {0.5f, 0, 0, 0}, {0, 0.5f, 0, 0}, {-0.5f, 0, 1.1f, 1}, {0, 0, -1.1f, 0}};
  expectMatrix(perspectiveExpected, perspective);
  const Vector3 nearCorner = d3dx::vec3TransformCoord({3, 2, 1}, perspective);
  // At depth 11 the volume is 11 times as wide as at depth 1, so the corner (-1, -2) becomes (-11,
  // -22).
  const Vector3 farCorner = d3dx::vec3TransformCoord({-11, -22, 11}, perspective);
  EXPECT_NEAR(1, nearCorner.x, 1e-5f);
  EXPECT_NEAR(1, nearCorner.y, 1e-5f);
  EXPECT_NEAR(0, nearCorner.z, 1e-5f);
  EXPECT_NEAR(-1, farCorner.x, 1e-5f);
  EXPECT_NEAR(-1, farCorner.y, 1e-5f);
  EXPECT_NEAR(1, farCorner.z, 1e-5f);
}

TEST(D3dxMatrix, InverseTransposeAndMultiply) {
  // The determinant is that of the 3 x 3 part: 2 * (0 * 0 - 3 * -1) = 6.
  const Matrix m = {{{2, 0, 0, 0}, {0, 0, 3, 0}, {0, -1, 0, 0}, {5, 6, 7, 1}}};
  Matrix inverse;
  float determinant = 0;
  ASSERT_TRUE(d3dx::matrixInverse(m, inverse, &determinant));
  EXPECT_NEAR(6, determinant, 1e-5f);
  const Matrix identity = d3dx::matrixIdentity();
  expectMatrix(identity.m, d3dx::matrixMultiply(m, inverse));
  expectMatrix(identity.m, d3dx::matrixMultiply(inverse, m));
  const Matrix t = d3dx::matrixTranspose(m);
  EXPECT_EQ(5, t.m[0][3]);
  EXPECT_EQ(3, t.m[2][1]);
  // Row vectors: translation in the last row applies after the linear part.
  const Vector3 moved = d3dx::vec3TransformCoord({1, 1, 1}, m);
  EXPECT_NEAR(7, moved.x, 1e-6f);
  EXPECT_NEAR(5, moved.y, 1e-6f);
  EXPECT_NEAR(10, moved.z, 1e-6f);

  Matrix untouched = identity;
  // Row two is twice row one, so there is no inverse; the output must then keep its former value.
  const Matrix singular = {{{1, 2, 3, 4}, {2, 4, 6, 8}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  EXPECT_FALSE(d3dx::matrixInverse(singular, untouched));
  expectMatrix(identity.m, untouched);
}

TEST(D3dxMatrix, PlaneTransformKeepsPointsOnThePlane) {
  // The plane z = 1 moved by a translation of (0, 0, 2) becomes z = 3.
  Matrix move = d3dx::matrixIdentity();
  move.m[3][2] = 2;
  Matrix inverse;
  ASSERT_TRUE(d3dx::matrixInverse(move, inverse));
  // The inverse moves by -2, so the new d is 1 * -2 - 1 = -3, which is z - 3 = 0.
  const d3dx::Plane moved = d3dx::planeTransform({0, 0, 1, -1}, d3dx::matrixTranspose(inverse));
  EXPECT_NEAR(0, moved.a, 1e-6f);
  EXPECT_NEAR(1, moved.c, 1e-6f);
  EXPECT_NEAR(-3, moved.d, 1e-6f);
}

}  // namespace
