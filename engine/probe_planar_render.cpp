// The mirror probe's frame: the scene seen through the mirror (refraction) and reflected in it
// (reflection), each into its own screen-space target, and the users redrawn with both.
#include <algorithm>
#include <vector>

#include "driver3d/driver.h"
#include "driver3d/render_target_pool.h"
#include "driver3d/texture.h"
#include "engine/frustum.h"
#include "engine/probe.h"
#include "engine/probe_render_state.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "util/math/plane.h"

namespace Engine {

namespace {

// Size asked of the pool when there is a margin; without one the targets follow the screen size.
constexpr uint32_t MarginTargetSize = 512;
constexpr uint32_t ClearAll = Driver3D::IDriver::ClearColour | Driver3D::IDriver::ClearStencil |
                              Driver3D::IDriver::ClearDepth;

// The window area of the points (camera space) under the driver's projection, origin top left.
Driver3D::CViewport projectedRect(Driver3D::IDriver& driver,
                                  const std::vector<Util::CVector>& points) {
  std::vector<Util::CVector> projected(points.size());
  driver.projectPoints(projected.data(), points.data(), uint32_t(points.size()));
  // Needs at least one point, since the bounds start from the first.
  float minX = projected[0].x, maxX = minX, minY = projected[0].y, maxY = minY;
  for (const Util::CVector& p : projected) {
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y);
    maxY = std::max(maxY, p.y);
  }
  // Projected coordinates run from -1 to 1 with y up, while the window runs from 0 to 1 with y
  // down, so the top edge comes from maxY. For x from -0.5 to 0.5 and y from 0 to 1 the result is
  // x 0.25, y 0, width 0.5, height 0.5.
  Driver3D::CViewport rect;
  rect.x = (minX + 1.0f) / 2.0f;
  rect.y = (1.0f - maxY) / 2.0f;
  rect.width = (maxX - minX) / 2.0f;
  rect.height = (maxY - minY) / 2.0f;
  return rect;
}

bool anyUserPart(CSceneRenderContext& context, std::vector<CProbeInstanceBase::TUser>& users,
                 bool (CInstance::*test)(uint32_t, CSceneRenderContext&)) {
  for (CProbeInstanceBase::TUser& user : users) {
    const uint32_t count = user.first->getNumProbes(context);
    for (uint32_t i = 0; i < count; ++i)
      if ((user.first->*test)(i, context)) return true;
  }
  return false;
}

}  // namespace

// Switches context and driver state in the middle of a frame, so the order is strict: measure,
// take the snapshot, switch, render up to two views, switch back, redraw the users. probeDepth
// counts the nesting while the views render.
void CPlanarProbeInstance::render(CSceneRenderContext& context) {
  Driver3D::IDriver* driver = context.getDriver();
  CFrustum* camera = context.getFrustum();
  CScene* probeScene = getScene();
  if (!driver || !camera || !probeScene) return;
  // 1.
  const Util::CMatrix34 toView = camera->getViewMatrix() * getWorldMatrix();
  std::vector<Util::CVector> polygon;
  for (const Util::CVector& corner : corners) polygon.push_back(toView * corner);
  // 2.
  const float margin = getLargestProjectionScale(context, true, true);
  // One user part that passes is enough to need the view; when none does, a whole scene render is
  // spared.
  const bool reflective = anyUserPart(context, getUsers(), &CInstance::isPartReflective);
  const bool refractive = anyUserPart(context, getUsers(), &CInstance::isPartRefractive);
  // 3.
  CFrustum portal;
  portal.setMatrix(camera->getMatrix());
  Util::CPlane mirrorPlane;
  Util::CVector4 marginRect;
  if (margin != 0.0f)
    portal.setFromPortalWithMargin(*camera, polygon, margin, marginRect, mirrorPlane);
  else
    portal.setFromPortal(*camera, polygon, mirrorPlane);
  // Leaves before anything is changed, so there is nothing to put back. projectedRect relies on
  // the polygon not being empty.
  if (portal.isEmpty() || polygon.empty()) return;
  // Must be built before the depth and frustum change below, or it would record the probe's values
  // as the frame's.
  CProbeRenderState found(context, *this);
  // 4.
  ++context.probeDepth;
  // The portal is a local, so the context must point back at the camera before this method
  // returns.
  context.setFrustum(&portal);
  const Util::CVector4 savedViewport = context.viewport;
  // 5.
  Driver3D::CViewport rect =
      margin != 0.0f ? toDriverViewport(marginRect) : projectedRect(*driver, polygon);
  // 6.
  if (!rect.intersect(Driver3D::CViewport())) {
    // The driver is still untouched here, so only the depth and the frustum go back. Disarming the
    // guard spares a full restore, with its target changes.
    --context.probeDepth;
    context.setFrustum(camera);
    found.finished();
    return;
  }
  context.viewport = toContextViewport(rect);
  // Targets are changed between scenes: the frame's scene ends here and begins again once its own
  // targets are bound in step 10.
  driver->endScene();
  Driver3D::CTexture* frameColour = nullptr;
  Driver3D::CTexture* frameDepth = nullptr;
  int frameFace = 0;
  driver->getRenderTarget(frameColour, frameDepth, &frameFace, nullptr, 0);
  // Held while the probe changes the binding, which may drop the driver's own references.
  const Util::CSmartPtr<Driver3D::CTexture> heldColour = frameColour, heldDepth = frameDepth;
  // Keeps the users out of the views they are about to show.
  hideUsers(true);
  driver->enableClipPlane(0, true);

  Driver3D::CRenderTargetPool& pool = context.getRenderTargetPool();
  const auto leaseTarget = [&](Driver3D::CRenderTargetLease& lease, int type) {
    lease.reset(margin != 0.0f ? pool.allocPow2RT2D(type, MarginTargetSize)
                               : pool.allocScreenSizedRT(type, 0, false));
    checkRenderTarget(lease.get());
    return lease.get();
  };
  // The view from the portal frustum (as it stands) into a new colour target.
  const auto renderView = [&](Driver3D::CRenderTargetLease& colour) {
    // Read from the portal on each call, because the reflection view runs after the portal has
    // been mirrored and needs the new plane.
    driver->setClipPlane(0, portal.getVolume().getWorldPlanes().at(0).flipped());
    Driver3D::CTexture* target = leaseTarget(colour, Driver3D::CTexture::ColorBuffer);
    // The depth target is leased for this view alone, while the colour lease belongs to the caller
    // and lasts until the users are redrawn.
    Driver3D::CRenderTargetLease depth(&pool, nullptr);
    driver->setRenderTarget(target, leaseTarget(depth, Driver3D::CTexture::DepthStencilBuffer), 0);
    driver->setViewport(rect);
    driver->clear(ClearAll, Util::CRGBA(0, 0, 0, 255), 1.0f, 0);
    driver->beginScene();
    const int previousViewId = probeScene->getCurrentViewId();
    // The scene renders under the probe's own view id. If the render throws, the guard puts the
    // previous id back.
    probeScene->setCurrentViewId(getViewId());
    probeScene->render(context, probeScene->getPassFlags(), false, Util::CRGBA(255, 255, 255, 255));
    probeScene->setCurrentViewId(previousViewId);
    driver->endScene();
  };
  // 7.
  Driver3D::CRenderTargetLease refraction(&pool, nullptr);
  if (refractive) renderView(refraction);
  // 8.
  Driver3D::CRenderTargetLease reflection(&pool, nullptr);
  if (reflective) {
    // Mirrors the portal in place, so the refraction view has to be rendered before this.
    portal.reflect(mirrorPlane);
    // Mirroring reverses the winding of triangles. A toggle rather than a set value keeps nested
    // mirrors right: a reflection inside a reflection goes from 1 back to 0.
    context.cullFlip ^= 1;
    renderView(reflection);
  }
  // 9.
  driver->enableClipPlane(0, false);
  hideUsers(false);
  if (reflective) context.cullFlip ^= 1;
  // 10.
  --context.probeDepth;
  context.setFrustum(camera);
  // Targets first, then the scene, with the viewport set after the targets it applies to; the
  // guard's restore keeps the same order.
  driver->setRenderTarget(heldColour.get(), heldDepth.get(), frameFace);
  driver->beginScene();
  driver->setViewMatrix(camera->getViewMatrix());
  context.applyCamera();
  context.viewport = savedViewport;
  driver->setViewport(toDriverViewport(savedViewport));
  driver->setCullFlip(context.cullFlip != 0);
  // Disarmed before the users are drawn, so that the destructor does not end and restart the scene
  // a second time.
  found.finished();
  // 11.
  CProbeTextureSlots slots(context, reflection.get(), refraction.get());
  for (const TUser& user : getUsers()) user.first->renderProbePart(context, user.second, margin);
}

}  // namespace Engine
