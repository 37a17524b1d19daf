#pragma once
// Lookup textures that light passes and the render context's utility materials sample.
#include <cstdint>

#include "util/math/rgba.h"

namespace Driver3D {
class CTexture2D;
}

namespace Engine {

// A depth x in [0, 1] quantised to 11 bits: the low eight bits in red, the top three in the top
// three bits of green. Blue and alpha are 0.
Util::CRGBA packDepthAsRGB(float depth);

// 1 x 128 texels "fog_volume_ramp": alpha rises with v from 0 to 255; colour black; clamped.
Driver3D::CTexture2D* buildVolumeFogRampTex();

// 2048 x 1 texels "*Z_RAMP_PACKED_AS_RGB": the texel at u holds the packed depth of u; clamped,
// nearest sampling, never compressed.
Driver3D::CTexture2D* buildZRampRGBPackedTex();

}  // namespace Engine
