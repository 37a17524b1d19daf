#pragma once
#include "util/math/math.h"

namespace Util {

class CTriangle2D {
 public:
  CTriangle2D();
  CTriangle2D(const CVector2f& v0, const CVector2f& v1, const CVector2f& v2);

  // Points on an edge or a vertex count as inside.
  bool containsPoint(const CVector2f& p) const;

  CVector2f V0, V1, V2;
};

}  // namespace Util
