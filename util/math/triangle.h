/*
 * Three corner points stored as given, in order, with no degeneracy check.
 */
#pragma once
#include "util/math/math.h"

namespace Util {

class CTriangle {
 public:
  CTriangle();
  CTriangle(const CVector& v0, const CVector& v1, const CVector& v2);

  CVector V0, V1, V2;
};

}  // namespace Util
