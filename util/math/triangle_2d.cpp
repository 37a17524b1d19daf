#include "util/math/triangle_2d.h"

#include "util/base/unit_test.h"

namespace Util {

namespace {

// Signed distance (up to scale) of p from the line through a and b.
float edgeSide(const CVector2f& a, const CVector2f& b, const CVector2f& p) {
  return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
}

bool sameSideOrOn(const CVector2f& a, const CVector2f& b, const CVector2f& opposite,
                  const CVector2f& p) {
  return edgeSide(a, b, opposite) * edgeSide(a, b, p) >= 0;
}

void containsPointTest() {
  CTriangle2D t(CVector2f(0, 0), CVector2f(1, 0), CVector2f(0, 1));
  (void)t.containsPoint(CVector2f(0.2f, 0.2f));
}

CUnitTestRegistrar triangle2DRegistrar(containsPointTest, "Tri1", ".\\triangle_2d.cpp");

}  // namespace

CTriangle2D::CTriangle2D() = default;

CTriangle2D::CTriangle2D(const CVector2f& v0, const CVector2f& v1, const CVector2f& v2)
    : V0(v0), V1(v1), V2(v2) {}

bool CTriangle2D::containsPoint(const CVector2f& p) const {
  return sameSideOrOn(V0, V1, V2, p) && sameSideOrOn(V1, V2, V0, p) && sameSideOrOn(V2, V0, V1, p);
}

// Named by the part's link options (CMakeLists.txt), so that a program linking the part links
// this file and its registrar.
extern "C" const char qarvel_triangle_2d_checks = 0;

}  // namespace Util
