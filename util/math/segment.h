#pragma once
#include "util/math/math.h"

namespace Util {

class CSegment2D {
 public:
  CSegment2D();
  CSegment2D(const CVector2f& start, const CVector2f& end);

  // The 2D similarity, as a homogeneous 3x3 matrix, that maps this segment onto other.
  void getTransformTo(const CSegment2D& other, CMatrix3& out) const;
  CSegment2D transformed(const CMatrix3& m) const;

  CVector2f Start, End;
};

}  // namespace Util
