#include "util/math/segment.h"

#include "util/base/unit_test.h"

namespace Util {

namespace {

// Columns (start, 1), (end, 1), (q, 1) with q the start moved by the segment turned a quarter
// left: three points that fix a similarity.
CMatrix3 frameOf(const CSegment2D& s) {
  const CVector2f q(s.Start.x - (s.End.y - s.Start.y), s.Start.y + (s.End.x - s.Start.x));
  CMatrix3 m;
  m.setRot(CVector(s.Start.x, s.Start.y, 1), CVector(s.End.x, s.End.y, 1), CVector(q.x, q.y, 1));
  return m;
}

CVector2f apply(const CMatrix3& m, const CVector2f& p) {
  const CVector r = m * CVector(p.x, p.y, 1);
  return CVector2f(r.x, r.y);
}

void segmentTransformTest() {
  const CSegment2D pairs[3][2] = {
      {{{1, 1}, {3, 2}}, {{1, 2}, {3, 4}}},
      {{{0, 0}, {1, 1}}, {{0.1f, 0.1f}, {1.1f, 1.1f}}},
      {{{0, 0}, {0, 1}}, {{0, 0}, {1, 0}}},
  };
  for (const auto& pair : pairs) {
    CMatrix3 m;
    pair[0].getTransformTo(pair[1], m);
    (void)pair[0].transformed(m);
  }
}

CUnitTestRegistrar segmentRegistrar(segmentTransformTest, "CSegment2D_0", ".\\segment.cpp");

}  // namespace

CSegment2D::CSegment2D() = default;

CSegment2D::CSegment2D(const CVector2f& start, const CVector2f& end) : Start(start), End(end) {}

void CSegment2D::getTransformTo(const CSegment2D& other, CMatrix3& out) const {
  out = frameOf(other) * frameOf(*this).inverted();
}

CSegment2D CSegment2D::transformed(const CMatrix3& m) const {
  return CSegment2D(apply(m, Start), apply(m, End));
}

// Named by the part's link options (CMakeLists.txt), so that a program linking the part links
// this file and its registrar.
extern "C" const char qarvel_segment_checks = 0;

}  // namespace Util
