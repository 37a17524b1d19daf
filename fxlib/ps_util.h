#pragma once
// Small geometry shared by emitters, forces, zones and the plane-basis values.
#include <cstdint>

#include "util/math/matrix34.h"
#include "util/math/vector.h"
#include "util/stream/stream.h"

namespace FXLIB {

// An orthonormal frame whose K axis is the normalised direction, translation zero. The
// reference axis is x, or y when the direction lies along x, or z when it lies along both
// (within 0.001). A zero direction gives three zero axes.
Util::CMatrix34 makeBasisFromDirection(const Util::CVector& direction);

// The same frame, written into out.
inline void makeMatrixFromNormal(const Util::CVector& normal, Util::CMatrix34& out) {
  out = makeBasisFromDirection(normal);
}
inline void makeRotationFromNormal(const Util::CVector& normal, Util::CMatrix34& out) {
  out = makeBasisFromDirection(normal);
}

// The particle library's frame is the engine's with y and z exchanged. S, whose axes are
// (1, 0, 0), (0, 0, 1) and (0, 1, 0), is its own inverse.
// An engine matrix in the library's frame, or a library matrix in the engine's: S x m x S.
Util::CMatrix34 swapFrameYZ(const Util::CMatrix34& m);
// A library local-to-world matrix as a model matrix of the engine's world (the driver's): S x m.
Util::CMatrix34 toEngineModelMatrix(const Util::CMatrix34& m);

// An orientation of a particle's plane: X and Y span the plane, X x Y is its normal.
class CPlaneBasis {
 public:
  Util::CVector X, Y;

  CPlaneBasis() = default;
  CPlaneBasis(const Util::CVector& x, const Util::CVector& y) : X(x), Y(y) {}
  // X and Y are the I and J axes of makeBasisFromDirection(normal).
  explicit CPlaneBasis(const Util::CVector& normal);

  Util::CVector getNormal() const { return crossProduct(X, Y); }

  // X, then Y: six floats.
  void serial(Util::IMStream& stream) { stream.serial(X, Y); }
};

bool operator==(const CPlaneBasis& a, const CPlaneBasis& b);
inline bool operator!=(const CPlaneBasis& a, const CPlaneBasis& b) { return !(a == b); }
// X, then Y, by the vector order.
bool operator<(const CPlaneBasis& a, const CPlaneBasis& b);
// The basis of the blended normals (the turn about the normal is not kept).
CPlaneBasis blendPlaneBasis(const CPlaneBasis& a, const CPlaneBasis& b, float x);

}  // namespace FXLIB
