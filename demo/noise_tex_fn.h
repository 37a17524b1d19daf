#pragma once
// The occlusion pass's sample directions: random unit vectors in the hemisphere around +z with a
// random length code, drawn from the system's own generator so that every machine makes the same
// texture.
#include "driver3d/texture_fn.h"

namespace Demo {

class CNoiseTexFn : public Driver3D::I2DTexFn {
 public:
  // Red, green, blue: the direction's x, y, z as byte = value * 127 + 128, z at least about
  // 12.9 degrees above the base plane and denser towards +z. Alpha: a length code from 4 to 255,
  // small values more frequent. Each call takes the generator's next three values.
  Util::CRGBA getTexel(float u, float v) override;
};

}  // namespace Demo
