#include "engine/light_info.h"

#include "engine/instance.h"
#include "engine/light.h"
#include "engine/light_map.h"
#include "sl/shading_context.h"

namespace Engine {

void CLightInfo::deleteAll(CLightInfo*& head) {
  while (head) head->unlink();
}

bool CLightInfo::findLightMap() {
  lightMap = nullptr;
  CLight* light = getLight();
  if (light->isAnimated()) return false;
  for (const Util::CSmartPtr<CLightMap>& candidate : light->getLightMaps()) {
    if (candidate && candidate->getInstance() == getInstance()) {
      lightMap = candidate.get();
      return true;
    }
  }
  return false;
}

// Light-mapped geometry is drawn by the meshes; until a pair has one, the light draws the
// instance's own parts, and nothing of a static instance.
Driver3D::CVertexData* CLightInfo::getVertexData() const {
  if (lightMap || getInstance()->isStatic()) return nullptr;
  return getInstance()->getVertexData();
}

uint32_t CLightInfo::getNumParts() const {
  if (lightMap || getInstance()->isStatic()) return 0;
  return getInstance()->getNumParts();
}

CMaterialBase* CLightInfo::getPart(uint32_t index) const {
  if (lightMap || getInstance()->isStatic()) return nullptr;
  return getInstance()->getPartMaterial(index);
}

void CLightInfo::drawPart(CSceneRenderContext& context, uint32_t part, SL::CShader* pass) const {
  if (lightMap || getInstance()->isStatic()) return;
  getInstance()->renderPart(context, part, pass);
}

void CLightInfo::setIndirectLight(const Util::CVector (&colours)[6], const Util::CVector& factor) {
  for (int i = 0; i < 6; ++i) indirectColours[i] = colours[i];
  indirectFactor = factor;
  indirectLight = 1;
}

void CLightInfo::setupIndirectLighting(SL::CShadingContext& shading) const {
  for (int i = 0; i < 6; ++i) shading.IndirectLight[i] = Util::CVector4(indirectColours[i]);
  shading.IndirectLightFactor = Util::CVector4(indirectFactor);
}

}  // namespace Engine
