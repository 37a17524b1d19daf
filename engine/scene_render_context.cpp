#include "engine/scene_render_context.h"

#include "driver3d/driver.h"
#include "driver3d/texture.h"

namespace Engine {

namespace {
constexpr int FormatA16B16G16R16F = 24;
}

void CSceneRenderContext::setDriver(Driver3D::IDriver* newDriver) {
  driver = newDriver;
  shadingContext.setDriver(newDriver);
}

bool CSceneRenderContext::canUsePixelShader20() const {
  if (!driver) return false;
  const Driver3D::CDriverCaps& caps = driver->getCaps();
  return caps.renderableFormats[FormatA16B16G16R16F] && caps.pixelShaderMajor >= 2 &&
         pixelShaderModel >= PixelShader20;
}

}  // namespace Engine
