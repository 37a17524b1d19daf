#pragma once
#include "util/vector.h"

namespace Util {

// The direction is not normalised.
class CRay {
 public:
  CVector origin, direction;

  constexpr CRay() = default;
  constexpr CRay(const CVector& origin, const CVector& direction)
      : origin(origin), direction(direction) {}
};

}  // namespace Util
