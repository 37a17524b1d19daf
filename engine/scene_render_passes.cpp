// The per-instance steps of a render: visibility stamps and entry filing, base passes,
// transparent parts, environment probes, and the fog constant.
#include "driver3d/driver.h"
#include "driver3d/vertex_data.h"
#include "engine/frustum.h"
#include "engine/instance.h"
#include "engine/instance_prefetch.h"
#include "engine/light_info.h"
#include "engine/material.h"
#include "engine/probe.h"
#include "engine/render_entry_store.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "engine/script_limits.h"
#include "sl/shader.h"

namespace Engine {

namespace {

constexpr uint32_t NoNormalMapsFlag = 8;
constexpr uint32_t EmissiveBaseFlag = 0x10;

bool isDrawable(const CInstance& instance) {
  return instance.isRenderable() && !instance.isHidden();
}

uint32_t vertexFormatOf(CInstance& instance) {
  const Driver3D::CVertexData* data = instance.getVertexData();
  return data ? data->getFormat() : instance.getVertexFormat();
}

int boneModeOf(CInstance& instance, CSceneRenderContext& context) {
  return instance.needsSkinning(context) ? 1 : 0;
}

// Loads the instance's matrices before its first drawn part only.
class CPartDrawer {
 public:
  CPartDrawer(CInstance& drawn, CSceneRenderContext& renderContext)
      : instance(drawn), context(renderContext) {}
  void draw(uint32_t part, SL::CShader* pass) {
    if (!pass) return;
    if (!matricesLoaded) instance.setupModelMatrices(context);
    matricesLoaded = true;
    instance.renderPart(context, part, pass);
  }

 private:
  CInstance& instance;
  CSceneRenderContext& context;
  bool matricesLoaded = false;
};

struct CBasePassChoice {
  bool normalBase;
  bool withNormalMaps;
  bool fogOn;
};

// The base pass of a lit part, or null when the part needs none.
SL::CShader* chooseLitBasePass(CInstance& instance, CMaterialBase& material,
                               const CMaterialDesc& desc, CSceneRenderContext& context,
                               const CBasePassChoice& choice) {
  const bool indirect = instance.getIndirectLightCount() != 0;
  if (!indirect && !desc.emissive && !(choice.normalBase && material.needsBasePass(context)))
    return nullptr;
  const uint32_t format = vertexFormatOf(instance);
  const int boneMode = boneModeOf(instance, context);
  if (!choice.normalBase) return material.getEmissivePass(context, format, boneMode);
  if (indirect && (instance.isSkinned() || instance.isAnimatedInHierarchy())) {
    if (const CLightInfo* info = instance.getIndirectLightInfo())
      info->setupIndirectLighting(context.getShadingContext());
    return material.getIndirectLitPass(context, format, boneMode, instance.supportsNormalMapping(),
                                       choice.withNormalMaps);
  }
  return material.getAmbientPass(context, format, boneMode);
}

// The first pass drawn for an instance lays its colour; later ones add to it.
void setBaseBlending(SL::CShader& pass, bool fogOn, bool drawnBefore) {
  Driver3D::CStateBlock& block = pass.getStateBlock(!fogOn);
  if (drawnBefore) {
    block.setBlend(true);
    block.setBlendFactors(Driver3D::BlendOne, Driver3D::BlendOne);
  } else {
    block.setBlend(false);
  }
}

void drawInstanceBasePasses(CInstance& instance, CSceneRenderContext& context,
                            const CBasePassChoice& choice) {
  const bool baseDone = instance.hasBasePassInCurrentRender();
  const bool drawnBefore = instance.hasDrawnInCurrentRender();
  CPartDrawer drawer(instance, context);
  const uint32_t parts = instance.getNumParts();
  for (uint32_t part = 0; part < parts; ++part) {
    CMaterialBase* material = instance.getPartMaterial(part);
    if (!material) continue;
    const CMaterialDesc& desc = material->getMaterialDesc(context);
    if (desc.transparent) continue;
    if (!desc.lighted) {
      drawer.draw(part, material->getUnlitPass(context, vertexFormatOf(instance),
                                               boneModeOf(instance, context), nullptr));
      continue;
    }
    if (baseDone) continue;
    SL::CShader* pass = chooseLitBasePass(instance, *material, desc, context, choice);
    if (!pass) continue;
    setBaseBlending(*pass, choice.fogOn, drawnBefore);
    drawer.draw(part, pass);
  }
  instance.markDrawnInCurrentRender();
  instance.markBasePassInCurrentRender();
}

bool isInChain(const CProbeInstanceBase* head, const CProbeInstanceBase* probe) {
  for (; head; head = head->getNextInChain())
    if (head == probe) return true;
  return false;
}

// The probes of one render, chained by kind; the links and user lists are undone on the way out
// whatever happens, so that the next render starts from empty chains.
class CProbeChains {
 public:
  CProbeChains() = default;
  CProbeChains(const CProbeChains&) = delete;
  CProbeChains& operator=(const CProbeChains&) = delete;
  ~CProbeChains() {
    unlink(cubic);
    unlink(planar);
  }

  void add(CProbeInstanceBase* probe, CInstance* holder, uint32_t index) {
    CProbeInstanceBase*& head = probe->getKind() == CProbeInstanceBase::KindCubic ? cubic : planar;
    if (!isInChain(head, probe)) {
      probe->setNextInChain(head);
      head = probe;
    }
    probe->getUsers().emplace_back(holder, index);
  }

  CProbeInstanceBase* cubic = nullptr;
  CProbeInstanceBase* planar = nullptr;

 private:
  static void unlink(CProbeInstanceBase* head) {
    while (head) {
      CProbeInstanceBase* next = head->getNextInChain();
      head->getUsers().clear();
      head->setNextInChain(nullptr);
      head = next;
    }
  }
};

bool facesCamera(CProbeInstanceBase& probe, const Util::CVector& camera) {
  const Util::CMatrix34& world = probe.getWorldMatrix();
  const Util::CVector normal = world.getJ();
  return Util::dotProduct(normal, camera) - Util::dotProduct(normal, world.getTrans()) > 0.0f;
}

}  // namespace

void CScene::updateVisibility(CSceneRenderContext& context, std::vector<CInstance*>& visible,
                              std::vector<CInstance*>& probeHolders,
                              CRenderEntryLists& entryLists) {
  for (size_t i = 0; i < visible.size();) {
    prefetchAhead(visible, i);
    CInstance* instance = visible[i];
    instance->markVisibleInCurrentRender();
    if (instance->getNumProbes(context)) probeHolders.push_back(instance);
    if (instance->isStatic() &&
        instance->collectRenderEntries(context, *renderEntryStore, entryLists)) {
      // Its entries draw it from now on; the last instance takes its slot and is examined next.
      visible[i] = visible.back();
      visible.pop_back();
    } else {
      ++i;
    }
  }
}

void CScene::drawBasePasses(const std::vector<CInstance*>& visible, CSceneRenderContext& context) {
  const CBasePassChoice choice{(passFlags & EmissiveBaseFlag) == 0,
                               (passFlags & NoNormalMapsFlag) == 0, fog.enabled};
  CDrawScriptPass pass;
  for (size_t i = 0; i < visible.size(); ++i) {
    prefetchAhead(visible, i);
    if (isDrawable(*visible[i])) drawInstanceBasePasses(*visible[i], context, choice);
  }
}

void CScene::drawTransparentParts(const std::vector<CInstance*>& visible,
                                  CSceneRenderContext& context) {
  CDrawScriptPass pass;
  for (size_t i = 0; i < visible.size(); ++i) {
    prefetchAhead(visible, i);
    CInstance* instance = visible[i];
    if (!isDrawable(*instance)) continue;
    CPartDrawer drawer(*instance, context);
    const uint32_t parts = instance->getNumParts();
    for (uint32_t part = 0; part < parts; ++part) {
      CMaterialBase* material = instance->getPartMaterial(part);
      if (!material || !material->getMaterialDesc(context).transparent) continue;
      drawer.draw(part, material->getTransparentPass(context, vertexFormatOf(*instance),
                                                     boneModeOf(*instance, context)));
    }
    instance->afterRender(context);
  }
}

void CScene::renderProbes(const std::vector<CInstance*>& probeHolders,
                          CSceneRenderContext& context) {
  const Util::CVector camera = context.getFrustum()->getMatrix().getTrans();
  CProbeChains chains;
  for (CInstance* holder : probeHolders) {
    if (!isDrawable(*holder)) continue;
    const uint32_t count = holder->getNumProbes(context);
    for (uint32_t j = 0; j < count; ++j)
      if (CProbeInstanceBase* probe = holder->getProbe(j, context)) chains.add(probe, holder, j);
  }
  for (CProbeInstanceBase* probe = chains.planar; probe; probe = probe->getNextInChain())
    if (facesCamera(*probe, camera)) probe->render(context);
  // Cubic probes see the scene from everywhere around them; flares have no place in them.
  const uint8_t lateDraw = context.lateDraw;
  context.lateDraw = 0;
  try {
    for (CProbeInstanceBase* probe = chains.cubic; probe; probe = probe->getNextInChain())
      probe->render(context);
  } catch (...) {
    // A failed probe must not leave flares switched off for every later frame.
    context.lateDraw = lateDraw;
    throw;
  }
  context.lateDraw = lateDraw;
}

Util::CVector4 CScene::computeFogVector(const Util::CMatrix4& projection, float start, float end) {
  // The device reads a factor of 1 as no fog and 0 as all fog colour, so the factor falls from
  // 1 at the start distance to 0 at the end: (end - z) / (end - start) of the view depth z.
  const float range = end - start;
  const float v[4] = {0.0f, 0.0f, -1.0f / range, end / range};
  const Util::CMatrix4 inverse = projection.inverted();
  float g[4];
  for (int j = 0; j < 4; ++j) {
    g[j] = 0.0f;
    for (int i = 0; i < 4; ++i) g[j] += v[i] * inverse(i, j);
  }
  return Util::CVector4(g[0], g[1], g[2], g[3]);
}

}  // namespace Engine
