#include "util/math/quat.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/util/math/math_test_util.h"

namespace {

using mathtest::expectNear;
using Util::CQuat;

const CQuat Identity(1, 0, 0, 0);
const float R = std::sqrt(0.5f);
const CQuat QuarterTurnZ(R, 0, 0, R);  // 90 degrees about K

TEST(Quat, FromAngleAndAxis) {
  expectNear(CQuat(static_cast<float>(M_PI / 2), Util::CVector::K), QuarterTurnZ);
  expectNear(CQuat(0.0f, Util::CVector::I), Identity);
}

TEST(Quat, SlerpHalfWayIsTheHalfAngle) {
  // θ = 45°, both weights sin(22.5°) / sin(45°): the 45° rotation (cos 22.5°, 0, 0, sin 22.5°).
  expectNear(CQuat::slerp(Identity, QuarterTurnZ, 0.5f), CQuat(0.9238795f, 0, 0, 0.3826834f));
  // A quarter of the way: 22.5°.
  expectNear(CQuat::slerp(Identity, QuarterTurnZ, 0.25f), CQuat(0.9807853f, 0, 0, 0.1950903f));
}

TEST(Quat, SlerpEndsAreExact) {
  CQuat b(0.1f, 0.2f, 0.3f, 0.4f);
  CQuat a(0.5f, -0.5f, 0.5f, 0.5f);
  EXPECT_EQ(CQuat::slerp(a, b, 0.0f), a);
  EXPECT_EQ(CQuat::slerp(a, b, 1.0f), b);
  EXPECT_EQ(CQuat::slerp(a, -a, 0.0f), a);
}

TEST(Quat, SlerpTakesTheShortArc) {
  CQuat q = QuarterTurnZ;
  CQuat r = CQuat::slerp(q, -q, 0.5f);
  expectNear(r, -q);
  // From -identity to a quarter turn goes through the 45° rotation, not the long way.
  expectNear(CQuat::slerp(-Identity, QuarterTurnZ, 0.5f), CQuat(0.9238795f, 0, 0, 0.3826834f));
}

TEST(Quat, NearlyParallelSlerpIsLinearAndNotNormalised) {
  CQuat b(std::cos(0.1f), 0, 0, std::sin(0.1f));
  CQuat r = CQuat::slerp(Identity, b, 0.5f);
  expectNear(r, CQuat((1 + b.w) / 2, 0, 0, b.z / 2));
  EXPECT_LT(std::sqrt(Util::dotProduct(r, r)), 1.0f);
}

TEST(Quat, Normalize) {
  CQuat q(0, 3, 0, 4);
  q.normalize();
  expectNear(q, CQuat(0, 0.6f, 0, 0.8f));
}

}  // namespace
