// Textures and render targets: placeholders until the area is built.
#include "driver3d/dx9/driver_dx9.h"

#include "util/trace.h"

namespace Driver3D {

void CDriverDX9::getRenderTargetSize(uint32_t& width, uint32_t& height) {
  Util::debugLog("CDriverDX9::getRenderTargetSize is not built yet");
  width = getBackBufferWidth();
  height = getBackBufferHeight();
}

void CDriverDX9::grabBackBuffer(Util::CBitmap& /*bitmap*/) {
  Util::debugLog("CDriverDX9::grabBackBuffer is not built yet");
}

void CDriverDX9::setRenderTarget(CTexture* /*colour*/, CTexture* /*depth*/, int /*face*/) {
  Util::debugLog("CDriverDX9::setRenderTarget is not built yet");
}

void CDriverDX9::getRenderTarget(CTexture*& colour, CTexture*& depth, int* /*face*/,
                                 bool* /*enabled*/, uint32_t /*index*/) {
  Util::debugLog("CDriverDX9::getRenderTarget is not built yet");
  colour = nullptr;
  depth = nullptr;
}

void CDriverDX9::setRenderTargets(const CRenderTargets& /*targets*/) {
  Util::debugLog("CDriverDX9::setRenderTargets is not built yet");
}

void CDriverDX9::getRenderTargets(CRenderTargets& targets) {
  Util::debugLog("CDriverDX9::getRenderTargets is not built yet");
  targets = CRenderTargets();
}

bool CDriverDX9::getRenderTargetData(CTexture* /*destination*/, CTexture* /*source*/) {
  Util::debugLog("CDriverDX9::getRenderTargetData is not built yet");
  return false;
}

void CDriverDX9::drawStencilLevels(int /*firstRef*/, const Util::CRGBA* /*colours*/, int /*count*/,
                                   bool /*lastOpen*/, int /*step*/) {
  Util::debugLog("CDriverDX9::drawStencilLevels is not built yet");
}

void CDriverDX9::copyTextureRects(CTexture* /*source*/, CTexture* /*destination*/,
                                  uint32_t /*count*/, const int* /*sourceRects*/,
                                  const int* /*destinationRects*/, int /*sourceFace*/,
                                  int /*destinationFace*/) {
  Util::debugLog("CDriverDX9::copyTextureRects is not built yet");
}

void CDriverDX9::stretchTextureRects(CTexture* /*source*/, CTexture* /*destination*/,
                                     uint32_t /*count*/, const int* /*sourceRects*/,
                                     const int* /*destinationRects*/, int /*sourceFace*/,
                                     int /*destinationFace*/) {
  Util::debugLog("CDriverDX9::stretchTextureRects is not built yet");
}

void CDriverDX9::resetRenderTargetBinding() {
  Util::debugLog("CDriverDX9::resetRenderTargetBinding is not built yet");
}

}  // namespace Driver3D
