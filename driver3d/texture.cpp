#include "driver3d/texture.h"

namespace Driver3D {

CTexture::~CTexture() = default;

}  // namespace Driver3D
