#pragma once
// Component-wise comparison of vectors within a tolerance.
#include <gtest/gtest.h>

#include "util/math/vector.h"

namespace FXLIBTest {

inline void expectNear(const Util::CVector& v, const Util::CVector& e, float tolerance = 1e-5f) {
  EXPECT_NEAR(v.x, e.x, tolerance);
  EXPECT_NEAR(v.y, e.y, tolerance);
  EXPECT_NEAR(v.z, e.z, tolerance);
}

}  // namespace FXLIBTest
