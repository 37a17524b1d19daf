// The lit draws of one relation set: base passes, combined passes and additive light passes,
// the deferred draws that take their shadow term from destination alpha, and the static
// geometry's entries.
#include "driver3d/driver.h"
#include "driver3d/vertex_data.h"
#include "engine/light_info.h"
#include "engine/light_map.h"
#include "engine/light_pass_states.h"
#include "engine/material.h"
#include "engine/omni_light_lighting_pass.h"
#include "engine/scene.h"
#include "sl/shader.h"
#include "sl/shading_context.h"

namespace Engine {

namespace {

int boneModeOf(CInstance& instance, CSceneRenderContext& context) {
  return instance.needsSkinning(context) ? 1 : 0;
}

// Relations without vertex data of their own fall back to the format of their instance.
uint32_t vertexFormatOf(const CLightInfo& info) {
  const Driver3D::CVertexData* data = info.getVertexData();
  return data ? data->getFormat() : info.getInstance()->getVertexFormat();
}

// Skinned or moving geometry lit by indirect static lights takes its indirect values per draw.
bool usesIndirectPass(const CInstance& instance) {
  return instance.getIndirectLightCount() != 0 &&
         (instance.isSkinned() || instance.isAnimatedInHierarchy());
}

}  // namespace

// Base terms reach beyond the light, so the base-only and combined lists draw over the full
// screen, while the additive list is bounded by the light's rectangle. Deferred draws are flushed
// after each of these two stages, while the rectangle they were queued under is still set. The
// full screen is back in place on return.
void CLightingPass::lightSet(const CRelationSet& set, bool shadowed) {
  const bool stencilShadowed = shadowed && mode == CLight::ShadowStencil;
  const CScreenRect screen = getScreenRect();
  setScissor(screen);
  // Under stencil shadows the sort puts a receiver that needs a base into both this list and the
  // light-only one, so its base is laid down without the stencil test and shadowed areas keep
  // their ambient terms.
  drawList(set.baseOnly, {true, false, false, false});
  drawList(set.combined, {true, true, shadowed && !stencilShadowed, stencilShadowed});
  drawDeferred();
  if (!lightRect.empty) setScissor(lightRect);
  drawList(set.lightOnly, {false, true, shadowed, stencilShadowed});
  drawDeferred();
  // A static light's entries come from light maps and draw over the full screen; a moving light's
  // entries stay inside its rectangle.
  if (light.isStatic()) setScissor(screen);
  drawLightMapEntries(shadowed);
  if (!light.isStatic()) setScissor(screen);
}

void CLightingPass::drawLightMapEntries(bool shadowed) {
  // The entries hold static geometry, which is stored in world space, so the light's world
  // position serves as the local one for all of them.
  context.getShadingContext().LocalLight = light.getWorldMatrix().getTrans();
  CRenderEntryStore& store = scene.getRenderEntryStore();
  const uint32_t variant = uint32_t(shadowed ? mode : 0);
  store.drawEntries(context, PassKindLit, context.entryLists, &light, variant, false, nullptr);
  store.drawEntries(context, PassKindLitMore, context.entryLists, &light, variant, false, nullptr);
}

void CLightingPass::drawList(const std::vector<CLightInfo*>& list, const CListOptions& options) {
  for (CLightInfo* info : list) drawRelation(*info, options);
}

// Three cases: a light map under a static light files the map's entries, static geometry without a
// map files the instance's extra entries, and a map under a moving light returns false so that
// drawRelation goes through the parts itself. Filing draws nothing yet; drawLightMapEntries does
// that at the end of the set.
bool CLightingPass::fileStaticEntries(CLightInfo& info, bool stencilShadowed) {
  CInstance& instance = *info.getInstance();
  CLightMap* map = info.getLightMap();
  CRenderEntryStore& store = scene.getRenderEntryStore();
  if (map && light.isStatic()) {
    map->fileEntries(store, context.entryLists, stencilShadowed ? 2 : 0, 2);
  } else if (!map) {
    instance.collectExtraRenderEntries(store, context.entryLists);
  } else {
    // A moving light draws the light map's geometry itself, below.
    return false;
  }
  // Marked at filing time, ahead of the actual draw, so later queries in this render already count
  // the instance as drawn.
  instance.markDrawnInCurrentRender();
  return true;
}

void CLightingPass::drawRelation(CLightInfo& info, const CListOptions& options) {
  CInstance& instance = *info.getInstance();
  if (instance.isStatic() && fileStaticEntries(info, options.stencilShadowed)) return;
  // Read once before the loop and marked after it, so all parts of the instance get the same
  // value; marking inside the loop would make the second part look like a repeat draw.
  const bool firstDraw = !instance.hasDrawnInCurrentRender();
  // Fetched just for draws that include the base pass, so an additive light pass does not add the
  // indirect light a second time.
  const CLightInfo* indirect =
      options.basePass && usesIndirectPass(instance) ? instance.getIndirectLightInfo() : nullptr;
  const bool fog = scene.getFog().enabled;
  // The set may be stencil shadowed while this instance takes no shadows; it is then lit without
  // the test.
  const bool stencilTest = options.stencilShadowed && instance.receivesShadows();
  SL::CShadingContext& shading = context.getShadingContext();
  bool loaded = false;
  const uint32_t parts = info.getNumParts();
  for (uint32_t part = 0; part < parts; ++part) {
    CMaterialBase* material = info.getPart(part);
    if (!material) continue;
    const CMaterialDesc& desc = material->getMaterialDesc(context);
    if (desc.transparent || !desc.lighted) continue;
    if (options.basePass && !indirect && !material->needsBasePass(context) && !desc.emissive)
      continue;
    SL::CShader* shader = light.getLitMaterial(
        material, context, options.basePass, options.lightPass, instance.supportsNormalMapping(),
        options.shadowed, indirect != nullptr, info.getVertexData(), boneModeOf(instance, context));
    if (!shader) continue;
    // Such a shader keeps its shadow term in a separate variant and cannot finish in one draw. The
    // part is queued with the firstDraw value of this moment, because the instance is marked as
    // drawn before the queue is flushed.
    if (options.shadowed && shader->hasSingleVariant()) {
      context.deferredLightDraws.push_back({&info, part, shader, firstDraw});
      continue;
    }
    if (indirect) indirect->setupIndirectLighting(shading);
    setLightPassStates(*shader, {fog, firstDraw, false, stencilTest});
    // Matrices and local light are loaded at the first part that really draws; a relation whose
    // parts are all skipped or deferred loads nothing here.
    if (!loaded) loadRelation(info);
    loaded = true;
    info.drawPart(context, part, shader);
  }
  // sortRelation reads this mark: the next light in the same render files the instance as
  // light-only, so its base terms are not added twice.
  if (options.basePass) instance.markBasePassInCurrentRender();
  instance.markDrawnInCurrentRender();
}

void CLightingPass::loadRelation(const CLightInfo& info) {
  CInstance& instance = *info.getInstance();
  // Static geometry is stored in world space.
  if (instance.isStatic())
    context.resetModelMatrices();
  else
    instance.setupModelMatrices(context);
  // updateLocalLight prepared this value in the space chosen above: world space for static
  // geometry, object space otherwise.
  context.getShadingContext().LocalLight = info.getLocalLight();
}

// ---- deferred draws ----

void CLightingPass::drawDeferred() {
  // The sweeps each cover the whole queue, and their order matters: bases first, then the shadow
  // terms, then the lighting that reads those terms. Emptying the queue keeps these draws out of
  // the next flush.
  if (context.deferredLightDraws.empty()) return;
  drawDeferredBasePasses();
  drawDeferredShadowTerms();
  drawDeferredLighting();
  context.deferredLightDraws.clear();
}

void CLightingPass::drawDeferredBasePasses() {
  const bool fog = scene.getFog().enabled;
  for (CSceneRenderContext::CDeferredLightDraw& entry : context.deferredLightDraws) {
    CLightInfo& info = *entry.relation;
    CInstance& instance = *info.getInstance();
    // An instance with indirect light takes its base from the material's indirect pass; otherwise
    // the shader's alternate variants supply it, if it has them. An entry with neither keeps its
    // firstDraw value for the lighting sweep.
    if (usesIndirectPass(instance)) {
      loadRelation(info);
      if (const CLightInfo* indirect = instance.getIndirectLightInfo())
        indirect->setupIndirectLighting(context.getShadingContext());
      CMaterialBase* material = info.getPart(entry.part);
      SL::CShader* pass = material
                              ? material->getIndirectLitPass(context, vertexFormatOf(info),
                                                             boneModeOf(instance, context),
                                                             instance.supportsNormalMapping(), true)
                              : nullptr;
      if (!pass) continue;
      setLightPassStates(*pass, {fog, entry.firstDraw, false, false});
      info.drawPart(context, entry.part, pass);
      // The base now covers these pixels, so the lighting sweep must not treat its own draw as the
      // first.
      entry.firstDraw = false;
    } else if (entry.material->hasAlternateVariants()) {
      loadRelation(info);
      // The switch changes the shader object itself, so it is undone right after the draw; left
      // on, the lighting sweep would draw the base variant again.
      entry.material->enableAlternateVariants();
      setLightPassStates(*entry.material, {fog, entry.firstDraw, false, false});
      entry.firstDraw = false;
      info.drawPart(context, entry.part, entry.material);
      entry.material->disableAlternateVariants();
    }
  }
}

void CLightingPass::drawDeferredShadowTerms() {
  // Fog would alter the shadow values being written. The lighting sweep sets it back to the
  // scene's setting.
  driver.enableFog(false);
  for (const CSceneRenderContext::CDeferredLightDraw& entry : context.deferredLightDraws) {
    loadRelation(*entry.relation);
    entry.material->enableSingleVariant();
    entry.material->getBaseStateBlock().depthBias = 0.0f;
    entry.relation->drawPart(context, entry.part, entry.material);
    entry.material->disableSingleVariant();
  }
}

void CLightingPass::drawDeferredLighting() {
  const bool fog = scene.getFog().enabled;
  driver.enableFog(fog);
  for (const CSceneRenderContext::CDeferredLightDraw& entry : context.deferredLightDraws) {
    loadRelation(*entry.relation);
    // The third flag is true in this sweep alone; it marks a draw whose shadow term is already
    // waiting in the target.
    setLightPassStates(*entry.material, {fog, entry.firstDraw, true, false});
    entry.relation->drawPart(context, entry.part, entry.material);
  }
}

}  // namespace Engine
