#pragma once
// Scalar helpers shared by the math types.
#include <cmath>
#include <vector>

#include "util/math/vector.h"

namespace Util {

// lo when v < lo, else the smaller of v and hi.
template <class T>
inline T clamp(T v, T lo, T hi) {
  if (v < lo) return lo;
  return v < hi ? v : hi;
}
inline float clamp(float v, float lo, float hi) { return clamp<float>(v, lo, hi); }

// a (1 - t) + b t.
inline float lerp(float a, float b, float t) { return a * (1.0f - t) + b * t; }
inline CVector lerp(const CVector& a, const CVector& b, float t) { return a * (1.0f - t) + b * t; }

inline float absFloat(float v) { return std::fabs(v); }
inline float floorFloat(float v) { return std::floor(v); }

// The mean of the points; the zero vector for none.
CVector computeCentroid(const std::vector<CVector>& points);

}  // namespace Util
