#include "util/math/triangle.h"

#include "util/base/unit_test.h"

namespace Util {

CTriangle::CTriangle() : V0(0, 0, 0), V1(0, 0, 0), V2(0, 0, 0) {}

CTriangle::CTriangle(const CVector& v0, const CVector& v1, const CVector& v2)
    : V0(v0), V1(v1), V2(v2) {}

namespace {

void buildTriangle() {
  CTriangle t(CVector(0, 0, 0), CVector(1, 0, 0), CVector(0, 1, 0));
  (void)t;
}

CUnitTestRegistrar triangleRegistrar(buildTriangle, "CTriangle_0", ".\\triangle.cpp");

}  // namespace

// Named by the part's link options (CMakeLists.txt), so that a program linking the part links
// this file and its registrar.
extern "C" const char qarvel_triangle_checks = 0;

}  // namespace Util
