/*
 * Carries out one light's pass for one render. Relations are sorted into a live and a baked set,
 * and rectangles taken from the light and from the sets' receivers bound the work. The shadow
 * techniques share one sequence: shadows of the live casters, lighting of the baked set, shadows
 * of the baked casters, lighting of the live set. Baked receivers are therefore lit against live
 * casters alone, and live receivers against both. The sets belong to the render context, and the
 * view position is kept in the light, so placement and sorting must run before any drawing.
 */
#include "engine/omni_light_lighting_pass.h"

#include <algorithm>

#include "driver3d/driver.h"
#include "driver3d/util3d.h"
#include "engine/frustum.h"
#include "engine/light_info.h"
#include "engine/light_map.h"
#include "engine/scene.h"
#include "sl/shading_context.h"
#include "util/base/trace.h"
#include "util/math/matrix4.h"

namespace Engine {

// The driver and the frustum are dereferenced here, so the caller must have checked both pointers;
// renderShadowedLighting does.
CLightingPass::CLightingPass(COmniLight& lighting, CSceneRenderContext& renderContext,
                             CScene& lightScene, int resolvedMode, bool onlyShadows)
    : light(lighting),
      context(renderContext),
      scene(lightScene),
      driver(*renderContext.getDriver()),
      camera(*renderContext.getFrustum()),
      mode(resolvedMode),
      shadowsOnly(onlyShadows),
      live(renderContext.liveLightSet),
      baked(renderContext.bakedLightSet) {}

bool CLightingPass::placeInView() {
  const Util::CVector viewPosition = camera.getViewMatrix() * light.getWorldMatrix().getTrans();
  const float viewFar = viewPosition.z + light.getRadius();
  // With the near plane at 1, a radius of 5 and a view depth of -4.5, viewFar is 0.5 and the light
  // is rejected before anything is stored in it.
  if (camera.getNear() >= viewFar) return false;
  light.viewPosition = viewPosition;
  light.viewFar = viewFar;
  light.viewNear = std::max(viewPosition.z - light.getRadius(), camera.getNear());
  // lightViewBox reads the view position stored just above, so this cannot move ahead of those
  // assignments.
  lightRect = projectBox(driver, camera.getNear(), lightViewBox());
  lightRect.clip(getScreenRect());
  return true;
}

CScreenRect CLightingPass::screenRectOf(const CSceneRenderContext& context) {
  CScreenRect screen;
  // The viewport's z and w are a width and a height, hence the sums for the far corner.
  screen.setCorners(context.viewport.x, context.viewport.y, context.viewport.x + context.viewport.z,
                    context.viewport.y + context.viewport.w);
  return screen;
}

// ---- sorting ----

void CLightingPass::sortRelations() {
  // The vectors live in the context and may still hold another light's relations.
  live.clear();
  baked.clear();
  for (CLightInfo* info = light.getRelations(); info; info = info->getNextOfLight())
    sortRelation(*info);
}

void CLightingPass::sortRelation(CLightInfo& info) {
  CInstance& instance = *info.getInstance();
  if (instance.isHidden() || !instance.isVisibleAtSceneTime()) return;
  // An instance's own animation counts only where it has no light map, whereas an animated light
  // makes all of its relations moving.
  const bool moving = (!info.getLightMap() && (instance.isAnimated() || instance.isSkinned())) ||
                      light.isAnimatedInHierarchy();
  // The baked set takes relations that do not move, unless the second shadow mode is stencil; in
  // that case every relation goes to the live set.
  CRelationSet& set =
      !moving && light.resolveSecondShadowMode(context) != CLight::ShadowStencil ? baked : live;
  updateLocalLight(info);
  // Casters are filed before the visibility test, since an instance outside the view can still
  // throw its shadow into it.
  if (instance.castsShadows() && instance.canCastShadows()) set.casters.push_back(&info);
  // The map's lighting was already filed for this scene by collectRenderEntries, so the instance
  // takes part as a caster and no more.
  if (info.getLightMap() && info.getLightMap()->isStamped(scene)) return;
  if (!instance.isVisibleInCurrentRender()) return;
  const bool receives = instance.receivesShadows();
  if (receives) set.receivers.push_back(&info);
  if (instance.isStatic()) {
    set.lightOnly.push_back(&info);
    return;
  }
  const bool needsBase = instance.needsBasePass(context) || instance.getIndirectLightCount() != 0;
  // The base is due once per render: an instance that got it from an earlier light falls through
  // to the light-only list.
  if (needsBase && !info.getLightMap() && !instance.hasBasePassInCurrentRender()) {
    // Split in two, because a combined draw under the stencil test would lose its base terms
    // wherever the shadow falls.
    if (receives && mode == CLight::ShadowStencil) {
      set.baseOnly.push_back(&info);
      set.lightOnly.push_back(&info);
    } else {
      set.combined.push_back(&info);
    }
    return;
  }
  set.lightOnly.push_back(&info);
}

void CLightingPass::updateLocalLight(CLightInfo& info) {
  // The position is kept until something clears the flag; code that moves the light or the
  // instance relies on that to get a fresh value.
  if (info.getFlag(CLightInfo::LocalLightValidFlag)) return;
  CInstance& instance = *info.getInstance();
  const Util::CVector& world = light.getWorldMatrix().getTrans();
  info.setLocalLight(instance.isStatic() ? world : instance.getInvertedWorldMatrix() * world);
  info.setFlag(CLightInfo::LocalLightValidFlag, 1);
}

// ---- shading context ----

void CLightingPass::setupShadingContext() {
  SL::CShadingContext& shading = context.getShadingContext();
  shading.LightRadius = light.getRadius();
  shading.LightMatrix = light.getWorldMatrix();
  const Util::CRGBA colour = light.getColor();
  shading.LightColor =
      Util::CVector4(colour.r / 255.0f, colour.g / 255.0f, colour.b / 255.0f, 1.0f);
  shading.SpotTexture = light.getProjectedTexture();
}

void CLightingPass::setupSpot() {
  if (light.getSpotMode() != COmniLight::SpotOn || !light.getSpotFrustum()) return;
  // The spot matrix follows the world matrix.
  if (light.isQueuedForWorldUpdate()) light.updateWorldMatrix();
  SL::CShadingContext& shading = context.getShadingContext();
  const CFrustum::CParams& params = light.getSpotParams();
  // Depth textures need all three: the context's setting, the driver's support and a pixel shader
  // model above 1.4. Otherwise the shader gets a linear depth row instead of a projection matrix.
  const bool hardware = context.getHardwareShadowMaps() && driver.getCaps().depthTextures &&
                        context.getPixelShaderModel() > CSceneRenderContext::PixelShader14;
  if (hardware) {
    // The bias matrix takes projected x and y from -1..1 to 0..1, flips y and adds half a texel.
    // For a map size of 512, h is 0.5009765625, so x = -1 lands on 0.0009765625, half of 1/512.
    // The max keeps a size of zero from dividing by zero.
    const float h = 0.5f + 0.5f / float(std::max(light.getShadowMapSize(), 1));
    Util::CMatrix4 bias;
    bias(0, 0) = 0.5f;
    bias(0, 3) = h;
    bias(1, 1) = -0.5f;
    bias(1, 3) = h;
    bias(2, 3) = -0.0003f * light.getShadowBias();
    // Read from right to left: world space to light space, through the spot's projection, then
    // into texture coordinates.
    const Util::CMatrix4 matrix = bias *
                                  light.getSpotFrustum()->getParams().buildProjectionMatrix() *
                                  light.getInvertedWorldMatrix().toMatrix4();
    for (int row = 0; row < 4; ++row)
      shading.ShadowTextureMatrix[row] =
          Util::CVector4(matrix(row, 0), matrix(row, 1), matrix(row, 2), matrix(row, 3));
  } else {
    const Util::CMatrix34& world = light.getWorldMatrix();
    Util::CVector direction = world.getK();
    direction.normalize();
    const Util::CVector nearPoint = world.getTrans() + direction * params.nearDist;
    const float depth = params.farDist - params.nearDist;
    // The row measures depth along the spot's axis, 0 at the near distance and 1 at the far one.
    // With 1 and 11, a point 6 units out gives (6 - 1) / 10 = 0.5, less the shadow bias in w.
    // Equal distances give a zero row instead of a division by zero.
    const Util::CVector row = depth != 0.0f ? direction / depth : Util::CVector(0.0f, 0.0f, 0.0f);
    const float w = -light.getShadowBias() - Util::dotProduct(row, nearPoint);
    // For view-space positions: p_world = R p_view + t.
    const Util::CMatrix34& placement = camera.getMatrix();
    // Substituting that equation turns the world row into one for view positions: its dot products
    // with the camera's axes form x, y and z, and the camera position's share joins w.
    shading.SpotDepthRow = Util::CVector4(
        Util::dotProduct(placement.getI(), row), Util::dotProduct(placement.getJ(), row),
        Util::dotProduct(placement.getK(), row), Util::dotProduct(row, placement.getTrans()) + w);
  }
  shading.SpotMatrix = light.getSpotMatrix();
}

// ---- rectangles ----

Util::CAABBox CLightingPass::lightViewBox() const {
  Util::CAABBox box;
  const float r = light.getRadius();
  box.setCenterHalfSize(light.viewPosition, Util::CVector(r, r, r));
  return box;
}

CScreenRect CLightingPass::projectBox(Driver3D::IDriver& driver, float cameraNear,
                                      const Util::CAABBox& viewBox) {
  CScreenRect rect;
  const Util::CVector& lo = viewBox.getMin();
  const Util::CVector& hi = viewBox.getMax();
  if (cameraNear >= hi.z) return rect;
  // The front face is pulled up to the near plane, because points at or behind the eye have no
  // usable projection. Two opposite corners per face are enough: x and y project independently, so
  // they give the extremes at that depth.
  const float z0 = std::max(lo.z, cameraNear);
  const Util::CVector corners[4] = {Util::CVector(hi.x, hi.y, z0), Util::CVector(lo.x, lo.y, z0),
                                    Util::CVector(hi.x, hi.y, hi.z),
                                    Util::CVector(lo.x, lo.y, hi.z)};
  float minX = 0.0f, maxX = 0.0f, minY = 0.0f, maxY = 0.0f;
  for (int i = 0; i < 4; ++i) {
    Util::CVector projected;
    driver.project(corners[i], projected);
    minX = i ? std::min(minX, projected.x) : projected.x;
    maxX = i ? std::max(maxX, projected.x) : projected.x;
    minY = i ? std::min(minY, projected.y) : projected.y;
    maxY = i ? std::max(maxY, projected.y) : projected.y;
  }
  // From -1..1 with y up to 0..1 with y down: x from -0.5 to 0.5 becomes x = 0.25 and width = 0.5,
  // and a maxY of 1 becomes y = 0. The result may reach past the screen, so callers clip it.
  rect.x = (minX + 1.0f) / 2.0f;
  rect.y = (1.0f - maxY) / 2.0f;
  rect.width = (maxX - minX) / 2.0f;
  rect.height = (maxY - minY) / 2.0f;
  rect.empty = false;
  return rect;
}

CScreenRect CLightingPass::receiverRect(const CRelationSet& set) {
  // An empty rectangle tells the shadow modes that no shadow of this light can be seen on the set.
  if (set.receivers.empty()) return CScreenRect();
  const Util::CMatrix34& view = camera.getViewMatrix();
  Util::CAABBox receivers;
  bool first = true;
  for (CLightInfo* info : set.receivers) {
    Util::CAABBox box;
    info->getInstance()->getAABBox().transform(view, box);
    if (first) {
      receivers = box;
    } else {
      Util::CAABBox joined;
      receivers.computeUnion(box, joined);
      receivers = joined;
    }
    first = false;
  }
  Util::CAABBox overlap;
  // A receiver matters just where the light reaches it, so the joined box is cut down to the
  // light's cube before projection.
  if (!receivers.computeIntersection(lightViewBox(), overlap)) return CScreenRect();
  return projectBox(driver, camera.getNear(), overlap);
}

// The bound stays in the driver until the next call, so each stage sets the rectangle it needs.
void CLightingPass::setScissor(const CScreenRect& rect) { driver.setViewport(toScissor(rect)); }

void CLightingPass::drawScissorRects(const CScreenRect& rectLive, const CScreenRect& rectBaked) {
  Driver3D::CUtil3D* util = driver.getUtil3D();
  if (!util) return;
  Driver3D::COrtho2DScope flat(&driver, 1.0f, 1.0f, true);
  driver.setModelMatrix(Util::CMatrix34::Identity);
  driver.setVertexShader(nullptr);
  if (!rectLive.empty)
    util->drawWireRect(rectLive.x, rectLive.y, rectLive.width, rectLive.height,
                       Util::CRGBA(255, 255, 0, 255));
  if (!rectBaked.empty)
    util->drawWireRect(rectBaked.x, rectBaked.y, rectBaked.width, rectBaked.height,
                       Util::CRGBA(255, 255, 0, 127));
}

// ---- shadows ----

void CLightingPass::renderShadowsAndLighting() {
  CScreenRect rectLive = receiverRect(live);
  const CScreenRect rectBaked = receiverRect(baked);
  if (context.debugDisplay.moreSwitches[1]) drawScissorRects(rectLive, rectBaked);
  // Shadows of the live casters fall on both sets and need the united rectangle; those of the
  // baked casters are used for the live set alone and get by with rectLive.
  CScreenRect rectAll = rectBaked;
  rectAll.unite(rectLive);
  const CScreenRect screen = getScreenRect();
  rectLive.clip(screen);
  rectAll.clip(screen);
  if (mode == CLight::ShadowStencil) {
    renderStencilMode(rectAll, rectLive);
  } else if (mode == CLight::ShadowPenumbraWedges) {
    renderWedgeMode(rectAll, rectLive);
  } else if (CLight::isShadowMapMode(mode)) {
    if (light.getSpotMode() == COmniLight::SpotOn && light.getSpotFrustum()) {
      renderShadowMapMode(rectAll, rectLive);
    } else {
      // An omni light has no frustum to take a shadow map from.
      traceShadowMode("shadow maps need a spot light; lit without shadows");
      lightUnshadowed();
    }
  } else {
    traceShadowMode("its shadow mode names no technique; nothing is drawn");
  }
}

void CLightingPass::traceShadowMode(const char* why) {
  if (light.shadowModeTraced) return;
  light.shadowModeTraced = true;
  Util::debugLog("light '%s': shadow mode %d: %s", light.getName().c_str(), mode, why);
}

void CLightingPass::renderStencilMode(const CScreenRect& rectAll, const CScreenRect& rectLive) {
  // Leaving here also spares the stencil buffer, so stencilDirty keeps its value for the next
  // light.
  if (rectAll.empty) {
    // No receiver in view gets a shadow from this light.
    lightUnshadowed();
    return;
  }
  // With this debug switch at zero the shadows are still rendered, but the lit draws ignore them.
  const bool stencilTested = context.debugDisplay.switches[3] != 0;
  setScissor(rectAll);
  if (context.stencilDirty)
    driver.clear(Driver3D::IDriver::ClearStencil, Util::CRGBA(0, 0, 0, 0), 1.0f, 0);
  context.stencilDirty = 1;
  light.renderStencilShadows(context, rectAll, live.casters, shadowsOnly);
  // This must stay between the two shadow renders; after the second, baked receivers would also be
  // darkened by the baked casters.
  if (!shadowsOnly) lightSet(baked, stencilTested);
  // The baked casters' shadows add to the live ones already in the stencil buffer.
  light.renderStencilShadows(context, rectLive, baked.casters, shadowsOnly);
  if (!shadowsOnly) lightSet(live, stencilTested);
}

void CLightingPass::renderWedgeMode(const CScreenRect& rectAll, const CScreenRect& rectLive) {
  // Stays true until a set of casters has been rendered, so with no live casters the baked call is
  // the one that starts the shadow buffer.
  bool first = true;
  const bool liveShadowed = !rectAll.empty && !live.casters.empty();
  if (liveShadowed) {
    light.renderWedges(context, rectAll, live.casters, first);
    first = false;
  }
  if (!shadowsOnly) lightSet(baked, liveShadowed);
  // The live set counts as shadowed if either kind of caster exists, since the live casters'
  // wedges from above still apply to it.
  const bool bakedShadowed = !rectLive.empty && !(live.casters.empty() && baked.casters.empty());
  if (bakedShadowed && !baked.casters.empty())
    light.renderWedges(context, rectLive, baked.casters, first);
  if (!shadowsOnly) lightSet(live, bakedShadowed);
}

void CLightingPass::renderShadowMapMode(const CScreenRect& rectAll, const CScreenRect& rectLive) {
  bool first = true;
  // A volumetric light asks for a map even without casters or visible receivers, because its later
  // pass reads it.
  bool liveShadowed = light.isVolumetric() || (!rectAll.empty && !live.casters.empty());
  // A map that could not be drawn (no target to lease) lights its set unshadowed.
  if (liveShadowed) liveShadowed = light.renderShadowMap(context, live.casters, first);
  if (!shadowsOnly) lightSet(baked, liveShadowed);
  // Cleared only after a successful render, so if the live map failed, the baked casters start a
  // map of their own.
  if (liveShadowed) first = false;
  // With live casters alone this stays true and the set reuses the map drawn above. If that render
  // failed, hasShadowMap is what turns the shadows off.
  bool bakedShadowed = !rectLive.empty && !(live.casters.empty() && baked.casters.empty());
  if (bakedShadowed && !baked.casters.empty())
    bakedShadowed = light.renderShadowMap(context, baked.casters, first);
  if (!shadowsOnly) lightSet(live, bakedShadowed && light.hasShadowMap());
  // The volumetric pass reads the maps later and gives them back itself.
  if (!light.isVolumetric()) light.releaseShadowMap(context);
}

// Also the fallback of the shadowed modes, so it checks shadowsOnly itself; such a call must not
// add any light.
void CLightingPass::lightUnshadowed() {
  if (shadowsOnly) return;
  lightSet(live, false);
  lightSet(baked, false);
}

}  // namespace Engine
