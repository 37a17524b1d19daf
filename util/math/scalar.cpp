/*
 * Averages points by one float division of their componentwise sum; an empty list returns early.
 */
#include "util/math/scalar.h"

namespace Util {

CVector computeCentroid(const std::vector<CVector>& points) {
  if (points.empty()) return CVector::Null;  // not 0/0
  CVector sum;
  for (const CVector& p : points) sum += p;
  return sum / static_cast<float>(points.size());
}

}  // namespace Util
