// One render of a scene: the frame pipeline from counters and culling through lights, base
// passes, probes, sky, transparent parts and late draws, back to the context as it was found.
#include <vector>

#include "driver3d/driver.h"
#include "engine/frustum.h"
#include "engine/instance.h"
#include "engine/instance_prefetch.h"
#include "engine/layout.h"
#include "engine/lens_flare.h"
#include "engine/light.h"
#include "engine/material.h"
#include "engine/render_entry_store.h"
#include "engine/scene.h"
#include "engine/probe_render_state.h"
#include "engine/scene_render_context.h"
#include "engine/script_limits.h"

namespace Engine {

namespace {

// With this bit set in the flags an ordinary render leaves depthPrePass() at once, so the sorting
// into the drawnLast and skipped lists done there does not happen either. Override renders ignore
// it, as that pass is all they draw.
constexpr uint32_t NoPrePassFlag = 1;

// The cast is unchecked: pass only instances known to be lights, as those of lists->lights are
// taken to be.
CLight* asLight(CInstance* instance) { return static_cast<CLight*>(instance); }

}  // namespace

// The state of one render; each step of the pipeline is one member function, in order.
class CSceneTraversal {
 public:
  // The driver and the frustum are dereferenced here, so both must exist before a traversal is
  // constructed; CScene::traverse() checks them.
  CSceneTraversal(CScene& renderedScene, CSceneRenderContext& renderContext, uint32_t passFlags,
                  CMaterialBase* override, bool colourOn, Util::CRGBA skyColour)
      : scene(renderedScene),
        context(renderContext),
        driver(*renderContext.getDriver()),
        frustum(*renderContext.getFrustum()),
        shading(renderContext.getShadingContext()),
        store(renderedScene.getRenderEntryStore()),
        flags(passFlags),
        overrideMaterial(override),
        colourFlag(colourOn),
        colour(skyColour) {}

  // Publishing stays outside the try block because the handler puts back what saveAndPublish()
  // saved: entering it earlier would restore pointers that were not yet stored.
  void run() {
    countRender();
    saveAndPublish();
    try {
      runPublished();
    } catch (...) {
      // A failed render must not leave the context holding this scene either.
      restorePublished();
      throw;
    }
  }

 private:
  void runPublished() {
    // Runs ahead of cull(), so that the layouts are asked for visible instances after the queued
    // world matrices are brought up to date.
    applyPendingWorldUpdates();
    setupCameraAndDriver();
    cull();
    updateLightRelations();
    const bool ps20 = context.canUsePixelShader20();
    const bool ps30 = context.canUsePixelShader30();
    lists->viewSpace.clear();
    if (!overrideMaterial) fillLightLists(ps20, ps30);
    lists->probeHolders.clear();
    if (!overrideMaterial)
      scene.updateVisibility(context, lists->visible, lists->probeHolders, lists->entries);
    // Override renders fill buffers that fog would spoil, so the switch holds for them too.
    if (!(colourFlag && scene.getFog().enabled)) driver.enableFog(false);
    depthPrePass();
    driver.enableFog(false);
    if (overrideMaterial) {
      endOverrideRender();
      return;
    }
    // Needs the list made by fillLightLists() and must run on every path that filled it, since it
    // also takes the marks off the listed instances.
    viewSpacePass();
    setupFog();
    collectLightMapEntries();
    drawRegisteredKinds();
    renderLights();
    scene.drawBasePasses(lists->visible, context);
    if (isTopLevel()) scene.renderProbes(lists->probeHolders, context);
    renderLightDebug();
    renderSky();
    drawEntries(PassKindLast, nullptr);
    scene.drawTransparentParts(lists->visible, context);
    for (CInstance* light : lists->lights) asLight(light)->renderVolume(context);
    lateDraws();
    restore();
  }

  // Neither a probe's render nor the sky's. Only such a render starts a new frame of the vertex
  // pool and renders probes, so a render made for a probe does not start probe renders in turn.
  bool isTopLevel() const { return context.probeDepth == 0 && !context.skyFlag; }

  void drawEntries(uint32_t kind, CMaterialBase* material) {
    CDrawScriptPass pass;
    store.drawEntries(context, kind, lists->entries, nullptr, 0, false, material);
  }

  void setViewport() { driver.setViewport(toDriverViewport(context.viewport)); }

  void loadCameraMatrices() {
    shading.ViewMatrix = frustum.getViewMatrix();
    shading.CameraMatrix = frustum.getMatrix();
  }

  // Nested renders happen in the middle of the outer one's frame, so they go on using the vertex
  // pool's current frame instead of starting another.
  void countRender() {
    scene.setPassFlags(flags);
    if (isTopLevel()) context.getVertexDataPool().newFrame();
    // Counts the frame of a top-level render too, and wraps the frame count at all ones.
    scene.countRender(isTopLevel());
  }

  // The previous values go into members of this traversal, so nested renders unwind like a stack,
  // each handing back what it found. The render lists are requested by the sky flag, because the
  // sky is rendered while the outer render still has its own lists in use. The entry lists are
  // sized to the store before any step collects into them.
  void saveAndPublish() {
    savedFogVector = shading.FogVector;
    savedScene = context.getCurrentScene();
    savedLists = context.getCurrentRenderLists();
    context.setCurrentScene(&scene);
    lists = &context.getRenderLists(context.skyFlag != 0);
    context.setCurrentRenderLists(lists);
    store.sizeEntryLists(lists->entries);
    store.sizeEntryLists(context.entryLists);
    savedRenderContext = scene.getCurrentRenderContext();
    scene.setCurrentRenderContext(&context);
  }

  void applyPendingWorldUpdates() {
    // An update may run a queued parent's update first; the parent then leaves through its mark.
    std::vector<CInstance*>& pending = scene.pendingWorldUpdates;
    // The size is read again at each step, so an instance queued during an update would still be
    // reached. The queue is not emptied here: updateLightRelations() walks it once more and then
    // clears it.
    for (size_t i = 0; i < pending.size(); ++i)
      if (pending[i]->isQueuedForWorldUpdate()) pending[i]->updateWorldMatrix();
  }

  // The driver's fog is saved here, before any step switches it off. The projection is read back
  // only after applyCamera(), and setupFog() later derives the fog vector from it.
  void setupCameraAndDriver() {
    shading.VBuffer = context.viewBuffer.get();
    shading.BackBufferWidth = driver.getBackBufferWidth();
    shading.BackBufferHeight = driver.getBackBufferHeight();
    loadCameraMatrices();
    context.lightPassMark = 0;
    setViewport();
    savedFog = driver.getFog();
    driver.setViewMatrix(frustum.getViewMatrix());
    driver.setCullFlip(context.cullFlip != 0);
    context.applyCamera();
    driver.getProjectionMatrix(projection);
  }

  // The lists are emptied first, so a scene without one of the layouts simply has nothing visible,
  // or no lights, in this render.
  void cull() {
    lists->clear();
    if (ILayout* layout = scene.getInstanceLayout())
      layout->getVisibleInstances(frustum, lists->visible, context.skyFlag != 0);
    if (ILayout* layout = scene.getLightLayout())
      layout->getVisibleInstances(frustum, lists->lights, false);
  }

  // Works in two rounds: first the visible instances that can be lit, then everything still queued
  // from world updates, in view or not, except lights. An instance in both is asked again in the
  // second round, so it is updated twice only if it still needs it. Clearing the queue must come
  // last, as both this step and applyPendingWorldUpdates() read it.
  void updateLightRelations() {
    const std::vector<CInstance*>& visible = lists->visible;
    for (size_t i = 0; i < visible.size(); ++i) {
      prefetchAhead(visible, i);
      CInstance* instance = visible[i];
      if (instance->isRenderable() && instance->isLightable() &&
          instance->needsLightRelationUpdate())
        instance->updateLightRelations(context);
    }
    std::vector<CInstance*>& pending = scene.pendingWorldUpdates;
    for (size_t i = 0; i < pending.size(); ++i)
      if (pending[i]->needsLightRelationUpdate() && !pending[i]->isLight())
        pending[i]->updateLightRelations(context);
    pending.clear();
  }

  // Refreshes each visible light's lit instances, then gathers those whose view-space coordinates
  // a light needs. A light counts if it resolves to penumbra wedges with pixel shader 2.0, or
  // needs its lit list with 3.0. With 2.0 alone, a light in another shadow mode is refreshed but
  // adds nothing.
  void fillLightLists(bool ps20, bool ps30) {
    for (CInstance* instance : lists->lights) {
      CLight* light = asLight(instance);
      if (light->needsLitInstancesUpdate()) light->updateLitInstances(context);
      if (light->hasLitInstancesChanged()) light->classifyLitInstances(context);
      const bool wedges = ps20 && light->resolveShadowMode(context) == CLight::ShadowPenumbraWedges;
      if (!wedges && !(ps30 && light->needsLitList())) continue;
      lists->scratch.clear();
      light->getLitInstances(lists->scratch);
      for (CInstance* lit : lists->scratch) {
        // The mark keeps the list free of duplicates: an instance lit by two such lights is added
        // by the first and passed over for the second. viewSpacePass() takes the mark off again.
        if (lit->isInViewSpaceList()) continue;
        lists->viewSpace.push_back(lit);
        lit->setInViewSpaceList(true);
      }
    }
  }

  // An ordinary render uses the utility depth material and sets some instances aside; an override
  // render draws every visible instance that is renderable and not hidden with its own material.
  void depthPrePass() {
    if (!overrideMaterial && (flags & NoPrePassFlag)) return;
    CMaterialBase* material =
        overrideMaterial ? overrideMaterial
                         : context.getUtilityMaterial(CSceneRenderContext::DepthPrePassMaterial);
    CDrawScriptPass pass;
    const std::vector<CInstance*>& visible = lists->visible;
    for (size_t i = 0; i < visible.size(); ++i) {
      prefetchAhead(visible, i);
      CInstance* instance = visible[i];
      if (!instance->isRenderable() || instance->isHidden()) continue;
      // Set aside for lateDraws(), and so absent from the depth laid down here.
      if (!overrideMaterial && instance->isDrawnLast()) {
        lists->drawnLast.push_back(instance);
      } else if (!overrideMaterial && instance->skipsPrePass()) {
        lists->skipped.push_back(instance);
      } else {
        const uint32_t parts = instance->getNumParts();
        // An instance with three parts adds one to the instance count and three to the part count;
        // one without parts adds to neither, though it is still set up and rendered.
        if (parts) ++context.drawnInstanceCount;
        context.drawnPartCount += parts;
        instance->setupModelMatrices(context);
        instance->renderWithOverride(context, material);
      }
    }
    drawEntries(PassKindOverride, material);
  }

  // Leaves the driver's fog off, but hands the context and the scene back as they were found:
  // the context must not keep a scene that may be deleted before the next render.
  void endOverrideRender() { restorePublished(); }

  // Draws the listed instances into the view-space coordinate texture, then returns to the saved
  // targets. Targets are switched only between endScene() and beginScene(), and the viewport and
  // camera are applied anew after each switch.
  void viewSpacePass() {
    if (lists->viewSpace.empty()) return;
    CMaterialBase* material =
        context.getUtilityMaterial(CSceneRenderContext::ViewSpaceCoordMaterial);
    driver.endScene();
    Driver3D::CRenderTargets savedTargets;
    driver.getRenderTargets(savedTargets);
    driver.setRenderTarget(context.viewSpaceCoordTex.get(), nullptr, 0);
    setViewport();
    driver.beginScene();
    driver.clear(Driver3D::IDriver::ClearColour, Util::CRGBA(0, 0, 0, 255), 1.0f, 0);
    context.applyCamera();
    for (CInstance* instance : lists->viewSpace) {
      // Static instances only collect entries here, which are drawn together after the loop; the
      // others are drawn at once with their own matrices.
      if (instance->isStatic()) {
        instance->collectBaseRenderEntries(store, lists->entries);
      } else {
        instance->setupModelMatrices(context);
        instance->renderWithOverride(context, material);
      }
      // Without this reset, fillLightLists() would take the instance for listed already in the
      // next render and leave it out.
      instance->setInViewSpaceList(false);
    }
    drawEntries(PassKindOverride, material);
    driver.endScene();
    driver.setRenderTargets(savedTargets);
    driver.beginScene();
    setViewport();
    context.applyCamera();
  }

  // When the scene has no fog the driver needs no call, as its fog was switched off after the
  // depth pre-pass; only the shaders' vector has to be zeroed.
  void setupFog() {
    const Driver3D::CFogDesc& fog = scene.getFog();
    if (fog.enabled) {
      shading.FogVector = CScene::computeFogVector(projection, fog.start, fog.end);
      driver.setFog(fog);
    } else {
      shading.FogVector = Util::CVector4(0.0f, 0.0f, 0.0f, 0.0f);
    }
  }

  void drawRegisteredKinds() {
    drawEntries(PassKindBase, nullptr);
    drawEntries(PassKindLit, nullptr);
    drawEntries(PassKindLitMore, nullptr);
  }

  // Light maps of visible instances that no real-time shadow reaches are drawn with the
  // registered kinds.
  void collectLightMapEntries() {
    for (CInstance* light : lists->lights)
      light->collectRenderEntries(context, store, lists->entries);
  }

  void renderLights() {
    {
      CDrawScriptPass pass;
      for (CInstance* light : lists->lights) light->render(context);
    }
    // Set again so that a viewport changed by a light's render does not carry over into the base
    // passes.
    setViewport();
  }

  void renderLightDebug() {
    if (!context.debugDisplay.lightDebug) return;
    for (CInstance* light : lists->lights) asLight(light)->renderDebug(context);
    setViewport();
  }

  // Renders the sky scene through the same context and frustum, nested in this render. The sky
  // flag stops the nested render from drawing a sky of its own. All that is changed for it must be
  // put back before the transparent parts are drawn.
  void renderSky() {
    CScene* sky = scene.getSkyScene();
    if (context.skyFlag || !sky) return;
    const bool clipPlaneOn = driver.isClipPlaneEnabled(0);
    driver.enableClipPlane(0, false);
    context.skyFlag = 1;
    const Util::CMatrix34 placement = frustum.getMatrix();
    // The sky lies at infinity: it turns with the camera but never comes nearer.
    Util::CMatrix34 rotation = placement;
    // A camera at (10, 5, 0) thus sees the sky from (0, 0, 0), with its rotation unchanged.
    rotation.setTrans(0.0f, 0.0f, 0.0f);
    frustum.setMatrix(rotation);
    auto leaveSky = [&] {
      frustum.setMatrix(placement);
      context.skyFlag = 0;
      driver.enableClipPlane(0, clipPlaneOn);
    };
    // The frustum belongs to the context, not to this render, so a failure must not leave it
    // without its position or leave the sky flag set.
    try {
      sky->render(context, scene.getPassFlags(), colourFlag, colour);
    } catch (...) {
      leaveSky();
      throw;
    }
    leaveSky();
    // The nested render loaded the rotated camera into the driver and the shading context; putting
    // the frustum back does not change those, so they are loaded again.
    context.applyCamera();
    loadCameraMatrices();
    driver.setViewMatrix(frustum.getViewMatrix());
  }

  // The drawnLast list comes from depthPrePass(), so it gains nothing in a render that skipped
  // that pass.
  void lateDraws() {
    if (!context.lateDraw) return;
    for (CInstance* instance : lists->drawnLast) instance->renderLate(context);
    driver.enableFog(false);
    if (lists->lateQueue.empty()) return;
    CLensFlareInstance::resetDriverState(context);
    for (CInstance* instance : lists->lateQueue) instance->testOcclusion(context);
  }

  // Shared by the three ways out: a finished render, an override render and a failed one. It
  // touches only the published pointers; fog is left to restore().
  void restorePublished() {
    scene.setCurrentRenderContext(savedRenderContext);
    context.setCurrentScene(savedScene);
    context.setCurrentRenderLists(savedLists);
  }

  void restore() {
    restorePublished();
    lists->clear();
    driver.setFog(savedFog);
    shading.FogVector = savedFogVector;
  }

  CScene& scene;
  CSceneRenderContext& context;
  Driver3D::IDriver& driver;
  CFrustum& frustum;
  SL::CShadingContext& shading;
  CRenderEntryStore& store;
  const uint32_t flags;
  // Null for an ordinary render; otherwise the render ends after the depth pre-pass.
  CMaterialBase* const overrideMaterial;
  const bool colourFlag;
  const Util::CRGBA colour;

  // Null until saveAndPublish() runs, so no step that uses the lists may come before it.
  CSceneRenderContext::CRenderLists* lists = nullptr;
  Util::CVector4 savedFogVector;
  CScene* savedScene = nullptr;
  CSceneRenderContext::CRenderLists* savedLists = nullptr;
  CSceneRenderContext* savedRenderContext = nullptr;
  Driver3D::CFogDesc savedFog;
  Util::CMatrix4 projection;
};

void CScene::render(CSceneRenderContext& context, uint32_t flags, bool colourFlag,
                    Util::CRGBA colour) {
  traverse(context, flags, nullptr, colourFlag, colour);
}

// The sky is not reached with an override material, so the colour passed here is not drawn; the
// false flag keeps the driver's fog off during the pass.
void CScene::renderWithMaterial(CSceneRenderContext& context, uint32_t flags,
                                const Util::CSmartPtr<CMaterialBase>& material) {
  traverse(context, flags, material, false, Util::CRGBA(255, 255, 255, 255));
}

void CScene::traverse(CSceneRenderContext& context, uint32_t flags,
                      const Util::CSmartPtr<CMaterialBase>& overrideMaterial, bool colourFlag,
                      Util::CRGBA colour) {
  // Without a device or a camera there is nothing to draw into or from.
  if (!context.getDriver() || !context.getFrustum()) return;
  // The traversal lives for this one call, so its saved state cannot leak into another render.
  CSceneTraversal(*this, context, flags, overrideMaterial.get(), colourFlag, colour).run();
}

}  // namespace Engine
