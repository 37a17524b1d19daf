/*
 * Compares vectors, quaternions and matrices component by component with EXPECT_NEAR, which does
 * not stop the test, so one call reports each component that is off.
 */
#pragma once
// Comparisons of math values with a tolerance, reporting the components on failure.
#include <gtest/gtest.h>

#include "util/math/math.h"

namespace mathtest {

// The tolerance is absolute, so tests with large values need to pass a wider one.
constexpr float Tol = 1e-5f;

inline void expectNear(const Util::CVector& actual, const Util::CVector& expected,
                       float tol = Tol) {
  EXPECT_NEAR(actual.x, expected.x, tol);
  EXPECT_NEAR(actual.y, expected.y, tol);
  EXPECT_NEAR(actual.z, expected.z, tol);
}

// q and -q stand for the same rotation but do not compare as near here.
inline void expectNear(const Util::CQuat& actual, const Util::CQuat& expected, float tol = Tol) {
  EXPECT_NEAR(actual.w, expected.w, tol);
  EXPECT_NEAR(actual.x, expected.x, tol);
  EXPECT_NEAR(actual.y, expected.y, tol);
  EXPECT_NEAR(actual.z, expected.z, tol);
}

inline void expectNear(const Util::CMatrix3& actual, const Util::CMatrix3& expected,
                       float tol = Tol) {
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(actual.m[i], expected.m[i], tol) << "element " << i;
}

inline void expectNear(const Util::CMatrix34& actual, const Util::CMatrix34& expected,
                       float tol = Tol) {
  // The rotation part and the translation go to the 3x3 and vector overloads with the same
  // tolerance.
  expectNear(actual.m, expected.m, tol);
  expectNear(actual.t, expected.t, tol);
}

inline void expectNear(const Util::CMatrix4& actual, const Util::CMatrix4& expected,
                       float tol = Tol) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(actual.m[i], expected.m[i], tol) << "element " << i;
}

}  // namespace mathtest
