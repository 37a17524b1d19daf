/*
 * Draws the shadow volumes of a light's casters inside the light's screen rectangle, either as the
 * real front and back passes or as flat-coloured debug geometry. The projection is read before the
 * camera is applied again and set back after the last draw, so the caller keeps its own matrix.
 * The volumes come from a geometry object that the light creates on demand and keeps.
 */
#include "driver3d/driver.h"
#include "engine/omni_light.h"
#include "engine/scene_render_context.h"
#include "engine/shadow_volume.h"
#include "util/math/matrix4.h"

namespace Engine {

namespace {

// The pixel-shader model whose devices cannot draw the wireframe over the debug volumes.
bool isPixelShader14(const Driver3D::CDriverCaps& caps) {
  return caps.pixelShaderMajor == 1 && caps.pixelShaderMinor == 4;
}

}  // namespace

// The wedge pass draws through this same object, so both kinds of shadow share one set of buffers
// per light.
CShadowGeometry& COmniLight::getShadowGeometry() {
  if (!shadowGeometry) shadowGeometry = std::make_shared<CShadowGeometry>();
  return *shadowGeometry;
}

void COmniLight::renderStencilShadows(CSceneRenderContext& context, const CScreenRect& rect,
                                      const TLightInfoList& casters, bool shadowsOnly) {
  Driver3D::IDriver* driver = context.getDriver();
  if (rect.empty || !driver) return;
  driver->setViewport(toScissor(rect));
  CShadowVolumeBlocks& blocks = getShadowVolumeBlocks();
  Util::CMatrix4 projection;
  driver->getProjectionMatrix(projection);
  // Volumes reach far beyond the scene: only an infinite far plane keeps them closed.
  context.applyCamera();
  const Util::CVector lightWorld = getWorldMatrix().getTrans();
  CShadowGeometry& geometry = getShadowGeometry();
  if (shadowsOnly) {
    // Fog would tint the flat debug colours, so it is off for these draws.
    const bool fogOn = driver->isFogEnabled();
    driver->enableFog(false);
    blocks.debugFront.setConstantColor(context.debugDisplay.colours[0]);
    blocks.debugBack.setConstantColor(context.debugDisplay.colours[1]);
    drawShadowVolumes(context, geometry, lightWorld, casters, blocks.debugFront, blocks.debugBack);
    if (!isPixelShader14(driver->getCaps()))
      drawShadowVolumes(context, geometry, lightWorld, casters, blocks.debugWire, blocks.debugWire);
    driver->enableFog(fogOn);
  } else {
    drawShadowVolumes(context, geometry, lightWorld, casters, blocks.front, blocks.back);
  }
  driver->setProjectionMatrix(projection);
}

}  // namespace Engine
