// Textures and render targets: placeholders until the area is built.
#include "driver3d/dx9/driver_dx9.h"

#include "util/trace.h"

namespace Driver3D {

void CDriverDX9::uploadTexture(CTexture* /*texture*/) {
  Util::debugLog("CDriverDX9::uploadTexture is not built yet");
}

CTexture* CDriverDX9::createRenderableTexture2D(int /*format*/, uint32_t /*width*/,
                                                uint32_t /*height*/, const std::string& /*name*/,
                                                bool /*lockable*/) {
  Util::debugLog("CDriverDX9::createRenderableTexture2D is not built yet");
  return nullptr;
}

CTexture* CDriverDX9::createRenderableCubeTexture(int /*format*/, uint32_t /*size*/,
                                                  const std::string& /*name*/) {
  Util::debugLog("CDriverDX9::createRenderableCubeTexture is not built yet");
  return nullptr;
}

void CDriverDX9::setTextureCacheLimit(uint32_t /*limit*/) {
  Util::debugLog("CDriverDX9::setTextureCacheLimit is not built yet");
}

gfx::BaseTexture* CDriverDX9::deviceTextureFor(CTexture& /*texture*/, bool /*bound*/) {
  Util::debugLog("CDriverDX9::deviceTextureFor is not built yet");
  return nullptr;
}

void CDriverDX9::getSamplerSettings(CTexture& /*texture*/, CSamplerSettings& settings) {
  settings = CSamplerSettings();
}

void CDriverDX9::releaseTextureManager() {
  Util::debugLog("CDriverDX9::releaseTextureManager is not built yet");
}

}  // namespace Driver3D
