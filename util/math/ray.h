#pragma once
#include "util/math/vector.h"

namespace Util {

// The direction is not normalised.
class CRay {
 public:
  CVector origin, direction;

  constexpr CRay() = default;
  constexpr CRay(const CVector& from, const CVector& towards) : origin(from), direction(towards) {}
};

}  // namespace Util
