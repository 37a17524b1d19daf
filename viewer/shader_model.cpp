/*
 * Lowers the requested pixel-shader model one step at a time until the card's caps allow it, each
 * test working on the previous one's result.
 */
#include "viewer/shader_model.h"

#include "util/base/trace.h"

namespace Viewer {

int choosePixelShaderModel(int request, const Driver3D::CDriverCaps& caps) {
  int model = request;
  if (model == 2 && caps.pixelShaderMajor < 3) {
    Util::debugLog(
        "Pixel Shader Model 3_0 asked but not supported -> trying with to 2_0 shader model");
    model = 1;
  }
  // Also catches a 3_0 request just lowered: with caps 1.4, a request of 2 becomes 1 here, then 0.
  if (model == 1 && caps.pixelShaderMajor < 2) {
    Util::debugLog("Pixel Shader Model 2_0 asked but not supported -> trying with 1_4 model");
    model = 0;
  }
  if (model == 0 &&
      (caps.pixelShaderMajor < 1 || (caps.pixelShaderMajor == 1 && caps.pixelShaderMinor < 4))) {
    Util::debugLog("Pixel Shader Model 1_4 not supported, aborting");
    return -1;
  }
  return model;
}

}  // namespace Viewer
