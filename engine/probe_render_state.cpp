/*
 * Saves render state when an object is built and puts it back when the object goes out of scope,
 * so a probe render can be left by an exception at any step. The larger guard covers context,
 * driver, scene view id and the users' hidden flags, and acts only while it is armed. The smaller
 * one swaps two texture slots of the shading context and has no such switch.
 */
#include "engine/probe_render_state.h"

#include "driver3d/texture.h"
#include "engine/frustum.h"
#include "engine/probe.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "util/base/trace.h"

namespace Engine {

Driver3D::CViewport toDriverViewport(const Util::CVector4& rect) {
  Driver3D::CViewport viewport;
  viewport.x = rect.x;
  viewport.y = rect.y;
  viewport.width = rect.z;
  viewport.height = rect.w;
  return viewport;
}

Util::CVector4 toContextViewport(const Driver3D::CViewport& viewport) {
  return Util::CVector4(viewport.x, viewport.y, viewport.width, viewport.height);
}

// The context must have a driver, as it is dereferenced at once. The driver member is declared
// before those read through it, and that order must stay.
CProbeRenderState::CProbeRenderState(CSceneRenderContext& renderContext,
                                     CProbeInstanceBase& renderedProbe)
    : context(renderContext),
      probe(renderedProbe),
      driver(*renderContext.getDriver()),
      probeDepth(renderContext.probeDepth),
      camera(renderContext.getFrustum()),
      viewport(renderContext.viewport),
      driverViewport(driver.getViewport()),
      cullFlip(renderContext.cullFlip),
      driverCullFlip(driver.getCullFlip()),
      clipPlaneEnabled(driver.isClipPlaneEnabled(0)),
      sceneEnded(driver.isSceneEnded()),
      viewId(renderedProbe.getScene() ? renderedProbe.getScene()->getCurrentViewId() : 0) {
  driver.getClipPlane(0, clipPlane);
  driver.getRenderTargets(targets);
  // One flag per user, in list order; restore pairs them by index.
  for (const CProbeInstanceBase::TUser& user : probe.getUsers())
    usersHidden.push_back(user.first->isHidden() ? 1 : 0);
}

CProbeRenderState::~CProbeRenderState() {
  if (!armed) return;
  // A destructor that throws during unwinding ends the program, so every exception stops here.
  try {
    restore();
  } catch (const std::exception& error) {
    // Already leaving through another failure: that one is the one to report.
    Util::debugLog("probe render: %s", error.what());
  } catch (...) {
  }
}

void CProbeRenderState::restore() {
  std::vector<CProbeInstanceBase::TUser>& users = probe.getUsers();
  // Bounded by both sizes in case the user list changed during the render.
  for (size_t i = 0; i < users.size() && i < usersHidden.size(); ++i)
    users[i].first->setHidden(usersHidden[i] != 0);
  if (CScene* scene = probe.getScene()) scene->setCurrentViewId(viewId);
  context.probeDepth = probeDepth;
  context.setFrustum(camera);
  context.viewport = viewport;
  context.cullFlip = cullFlip;
  // A failure may come inside or outside a scene. Any open one is ended before the targets change,
  // and one is begun again only if it was open at the start.
  if (!driver.isSceneEnded()) driver.endScene();
  driver.setRenderTargets(targets);
  if (!sceneEnded) driver.beginScene();
  driver.setClipPlane(0, clipPlane);
  driver.enableClipPlane(0, clipPlaneEnabled);
  driver.setCullFlip(driverCullFlip);
  if (camera) {
    driver.setViewMatrix(camera->getViewMatrix());
    context.applyCamera();
  }
  // Comes last, after the targets and the camera are back.
  driver.setViewport(driverViewport);
}

CProbeTextureSlots::CProbeTextureSlots(CSceneRenderContext& renderContext,
                                       Driver3D::CTexture* reflection,
                                       Driver3D::CTexture* refraction)
    : context(renderContext),
      savedReflection(renderContext.getShadingContext().ReflectionTexture),
      savedRefraction(renderContext.getShadingContext().RefractionTexture) {
  // Either texture may be null, when no user needed that view.
  SL::CShadingContext& shading = context.getShadingContext();
  shading.ReflectionTexture = reflection;
  shading.RefractionTexture = refraction;
}

CProbeTextureSlots::~CProbeTextureSlots() {
  SL::CShadingContext& shading = context.getShadingContext();
  shading.ReflectionTexture = savedReflection;
  shading.RefractionTexture = savedRefraction;
}

}  // namespace Engine
