#pragma once
// The pixel-shader model the viewer runs with: the configured request, lowered to what the card
// can do.
#include "driver3d/driver.h"

namespace Viewer {

// 0 "1_4", 1 "2_0", 2 "3_0"; -1 when the card cannot even run 1_4. Each fallback is traced.
int choosePixelShaderModel(int request, const Driver3D::CDriverCaps& caps);

}  // namespace Viewer
