/*
 * Runs an omni light's share of a render. The lit and the shadows-only calls share one body, which
 * places a pass object in view, sorts the light's relations, loads the shading context and draws
 * with or without shadows. Entry collection is the other route: it files light-map geometry that
 * needs no real-time shadow and stamps the map, and the pass's sort later skips stamped maps as
 * lit. Its result tells whether the light is finished for this render or still needs the per-frame
 * pass.
 */
#include "driver3d/driver.h"
#include "driver3d/util3d.h"
#include "engine/frustum.h"
#include "engine/light_map.h"
#include "engine/omni_light.h"
#include "engine/omni_light_lighting_pass.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"

namespace Engine {

void COmniLight::render(CSceneRenderContext& context) { renderShadowedLighting(context, false); }

void COmniLight::renderShadows(CSceneRenderContext& context) {
  renderShadowedLighting(context, true);
}

void COmniLight::renderShadowedLighting(CSceneRenderContext& context, bool shadowsOnly) {
  const int mode = resolveShadowMode(context);
  if (shadowsOnly && !isSilhouetteShadowMode(mode)) return;
  if (!getRelations()) return;
  CScene* owner = getScene();
  if (!owner || !context.getDriver() || !context.getFrustum()) return;
  CLightingPass pass(*this, context, *owner, mode, shadowsOnly);
  // This has to come first: it stores the view position in the light and computes the light's
  // screen rectangle, which the later steps and the debug cube read.
  if (!pass.placeInView()) return;
  pass.sortRelations();
  pass.setupShadingContext();
  pass.setupSpot();
  if (owner->getShadowsEnabled() && mode != ShadowNone)
    pass.renderShadowsAndLighting();
  else
    pass.lightUnshadowed();
  drawLightDebug(context);
}

bool COmniLight::collectRenderEntries(CSceneRenderContext& context, CRenderEntryStore& store,
                                      CRenderEntryLists& tables) {
  CScene* owner = getScene();
  if (!owner) return false;
  const int mode = resolveShadowMode(context);
  bool shadowsActive = false;
  // Static casters count only if the second shadow mode is stencil. With dynamic casters absent
  // and another second mode, even shadow-receiving maps are filed here.
  if (isSilhouetteShadowMode(mode) || isShadowMapMode(mode))
    shadowsActive = litsDynamicCaster() ||
                    (litsStaticCaster() && resolveSecondShadowMode(context) == ShadowStencil);
  bool leftToPass = false;
  for (const Util::CSmartPtr<CLightMap>& map : getLightMaps()) {
    CInstance* instance = map ? map->getInstance() : nullptr;
    if (!instance || !instance->isVisibleInCurrentRender()) continue;
    if (instance->receivesShadows() && shadowsActive) {
      // Real-time shadows fall on it: the per-frame pass draws it.
      leftToPass = true;
      continue;
    }
    map->fileEntries(store, tables, 0, 2);
    map->stamp(*owner);
    instance->markDrawnInCurrentRender();
  }
  // One non-static or dynamic instance, or one map skipped above, is enough to keep the light in
  // the per-frame pass, which then draws the debug shapes itself.
  const bool complete = !litsNonStaticInstance() && !litsDynamicInstance() && !leftToPass;
  if (complete) drawLightDebug(context);
  return complete;
}

void COmniLight::drawLightDebug(CSceneRenderContext& context) {
  Driver3D::IDriver* driver = context.getDriver();
  CFrustum* camera = context.getFrustum();
  if (!context.debugDisplay.moreSwitches[0] || !driver || !camera) return;
  Driver3D::CUtil3D* util = driver->getUtil3D();
  if (!util) return;
  const bool fog = driver->isFogEnabled();
  driver->enableFog(false);
  driver->setVertexShader(nullptr);
  const Util::CRGBA grey(127, 127, 127, 255), red(255, 0, 0, 255);
  if (isStatic()) {
    driver->setModelMatrix(Util::CMatrix34::Identity);
    Util::CAABBox box;
    getLightBox(box);
    util->drawWireBox(box, grey);
    util->drawWireBox(staticBox, red);
  } else {
    // The cube is built around the view-space position, so the camera's own matrix takes it back
    // to the world.
    driver->setModelMatrix(camera->getMatrix());
    Util::CAABBox cube;
    cube.setCenterHalfSize(viewPosition, Util::CVector(radius, radius, radius));
    util->drawWireBox(cube, grey);
    CScreenRect rect = CLightingPass::projectBox(*driver, camera->getNear(), cube);
    rect.clip(CLightingPass::screenRectOf(context));
    if (!rect.empty) {
      Driver3D::COrtho2DScope flat(driver, 1.0f, 1.0f, true);
      driver->setModelMatrix(Util::CMatrix34::Identity);
      util->drawWireRect(rect.x, rect.y, rect.width, rect.height, red);
    }
  }
  driver->enableFog(fog);
  if (spotMode == SpotOn && spotFrustum)
    spotFrustum->drawDebug(*driver, Util::CRGBA(255, 0, 255, 255));
}

}  // namespace Engine
