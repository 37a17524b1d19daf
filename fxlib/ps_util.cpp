/*
 * Provides power-of-two rounding, conversion between frames whose Y and Z axes are exchanged, and
 * orthonormal bases built from one direction. Plane bases are made from a normal alone, so
 * blending two of them blends their normals and derives fresh axes.
 */
#include "fxlib/ps_util.h"

#include <cmath>

#include "fxlib/ps_attrib.h"

namespace FXLIB {

// Stops at 2^31, since one more shift would give 0 and never end the loop: 5 gives 8, 0 gives 1.
uint32_t nextPowerOfTwo(uint32_t n) {
  uint32_t p = 1;
  while (p < n && p != 0x80000000u) p <<= 1;
  return p < n ? 0x80000000u : p;
}

namespace {

// 1 - |k . axis| must exceed this for the axis to serve as reference: a direction too close
// to it would give a degenerate cross product.
constexpr float ReferenceAxisMargin = 0.001f;

Util::CVector chooseReferenceAxis(const Util::CVector& k) {
  const Util::CVector xAxis(1, 0, 0), yAxis(0, 1, 0);
  if (1.0f - std::fabs(dotProduct(k, xAxis)) > ReferenceAxisMargin) return xAxis;
  if (1.0f - std::fabs(dotProduct(k, yAxis)) > ReferenceAxisMargin) return yAxis;
  return Util::CVector(0, 0, 1);
}

}  // namespace

namespace {

// This swap is its own inverse, so multiplying on both sides re-expresses a transform in the other
// frame, while multiplying on the left converts its output alone.
constexpr Util::CMatrix34 FrameSwap{Util::CMatrix3(1, 0, 0, 0, 0, 1, 0, 1, 0), Util::CVector()};

}  // namespace

Util::CMatrix34 swapFrameYZ(const Util::CMatrix34& m) { return FrameSwap * m * FrameSwap; }

Util::CMatrix34 toEngineModelMatrix(const Util::CMatrix34& m) { return FrameSwap * m; }

// Direction (0, 0, 1) takes X as reference and gives i = (0, 1, 0), j = (-1, 0, 0).
Util::CMatrix34 makeBasisFromDirection(const Util::CVector& direction) {
  Util::CVector k = direction.normed();
  Util::CVector i = crossProduct(k, chooseReferenceAxis(k));
  i = (i - dotProduct(k, i) * k).normed();
  Util::CVector j = crossProduct(k, i);
  Util::CMatrix34 basis;
  basis.setRot(i, j, k);
  basis.setTrans(Util::CVector(0, 0, 0));
  return basis;
}

CPlaneBasis::CPlaneBasis(const Util::CVector& normal) {
  Util::CMatrix34 basis = makeBasisFromDirection(normal);
  X = basis.getI();
  Y = basis.getJ();
}

CPlaneBasis blendPlaneBasis(const CPlaneBasis& a, const CPlaneBasis& b, float x) {
  const float keep = 1.0f - x;
  return CPlaneBasis(keep * a.getNormal() + x * b.getNormal());
}

bool operator<(const CPlaneBasis& a, const CPlaneBasis& b) {
  if (a.X < b.X) return true;
  return a.X.x == b.X.x && a.X.y == b.X.y && a.X.z == b.X.z && a.Y < b.Y;
}

bool operator==(const CPlaneBasis& a, const CPlaneBasis& b) {
  return a.X.x == b.X.x && a.X.y == b.X.y && a.X.z == b.X.z && a.Y.x == b.Y.x && a.Y.y == b.Y.y &&
         a.Y.z == b.Y.z;
}

}  // namespace FXLIB
