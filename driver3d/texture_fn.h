#pragma once
// Texel functions: what a procedural texture evaluates once per texel when its texels are built.
// A procedural texture owns its function and deletes it with itself.
#include "util/math/rgba.h"

namespace Util {
class CVector;
}

namespace Driver3D {

class I2DTexFn {
 public:
  // u and v run from 0 up to, not including, 1.
  virtual Util::CRGBA getTexel(float u, float v) = 0;
  virtual ~I2DTexFn() = default;
};

class I3DTexFn {
 public:
  // Every coordinate runs from -1 up to 1 - 2 / size.
  virtual Util::CRGBA getTexel(const Util::CVector& point) = 0;
  virtual ~I3DTexFn() = default;
};

class ICubicTextureFn {
 public:
  // The direction is not normalised: it points at the texel on the cube of half-size 1.
  virtual Util::CRGBA getTexel(const Util::CVector& direction) = 0;
  virtual ~ICubicTextureFn() = default;
};

}  // namespace Driver3D
