#pragma once
// "ball.tga", the image of the effects' built-in ball: white, brightest in the middle, its
// alpha fading to nothing at the rim so that additive and alpha blending both show a round ball.
#include <cstdint>

#include "util/image/bitmap.h"

namespace DemoData {

// A size x size RGBA image.
Util::CBitmap makeBallTexture(uint32_t size);

}  // namespace DemoData
