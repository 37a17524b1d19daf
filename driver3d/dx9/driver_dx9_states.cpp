// Transforms, states, buffers and draws: placeholders until the area is built.
#include "driver3d/dx9/driver_dx9.h"

#include "util/trace.h"

namespace Driver3D {

uint32_t CDriverDX9::getNumTextureStages() {
  Util::debugLog("CDriverDX9::getNumTextureStages is not built yet");
  return numTextureStages;
}

void CDriverDX9::setupStateBlock(const CStateBlock& /*block*/) {
  Util::debugLog("CDriverDX9::setupStateBlock is not built yet");
}

void CDriverDX9::setCullFlip(bool /*flip*/) {
  Util::debugLog("CDriverDX9::setCullFlip is not built yet");
}

bool CDriverDX9::getCullFlip() {
  Util::debugLog("CDriverDX9::getCullFlip is not built yet");
  return false;
}

void CDriverDX9::resetRenderStates() {
  Util::debugLog("CDriverDX9::resetRenderStates is not built yet");
}

void CDriverDX9::unbindSamplerTextures() {
  Util::debugLog("CDriverDX9::unbindSamplerTextures is not built yet");
}

void CDriverDX9::resetCachedStates() {
  Util::debugLog("CDriverDX9::resetCachedStates is not built yet");
}

}  // namespace Driver3D
