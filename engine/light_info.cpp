/*
 * Implements the record of one light and instance pair: how it is removed, which light map belongs
 * to it, what geometry it draws and the indirect light it hands to shading. findLightMap decides
 * the geometry for the methods after it, which use the light map's mesh if one was found, nothing
 * for other static instances, and the instance's own parts otherwise.
 */
#include "engine/light_info.h"

#include "engine/instance.h"
#include "engine/light.h"
#include "engine/light_map.h"
#include "engine/mesh.h"
#include "sl/shading_context.h"

namespace Engine {

// Takes the list's own head by reference: each unlink moves it to the next record, which ends the
// loop.
void CLightInfo::deleteAll(CLightInfo*& head) {
  while (head) head->unlink();
}

bool CLightInfo::findLightMap() {
  // Cleared first, so a failed lookup does not leave an earlier map in place.
  lightMap = nullptr;
  CLight* light = getLight();
  if (light->isAnimated()) return false;
  for (const Util::CSmartPtr<CLightMap>& candidate : light->getLightMaps()) {
    if (candidate && candidate->getInstance() == getInstance()) {
      // A plain pointer; the light's list holds the reference, so the lookup must be repeated if
      // that list changes.
      lightMap = candidate.get();
      return true;
    }
  }
  return false;
}

// A pair with a light map draws the light map's geometry; without one the instance's own parts,
// and nothing of a static instance, which static lights reach through light maps only.
Driver3D::CVertexData* CLightInfo::getVertexData() const {
  // Null does not mean there is nothing to draw: a pair with a light map returns null here, yet
  // getNumParts counts the parts of its mesh.
  if (lightMap || getInstance()->isStatic()) return nullptr;
  return getInstance()->getVertexData();
}

uint32_t CLightInfo::getNumParts() const {
  if (lightMap) return lightMap->getMesh() ? lightMap->getMesh()->getNumParts() : 0;
  if (getInstance()->isStatic()) return 0;
  return getInstance()->getNumParts();
}

CMaterialBase* CLightInfo::getPart(uint32_t index) const {
  if (lightMap) return lightMap->getMesh() ? lightMap->getMesh()->getPartMaterial(index) : nullptr;
  if (getInstance()->isStatic()) return nullptr;
  return getInstance()->getPartMaterial(index);
}

// Makes the same choice as getNumParts and getPart, so an index means the same part in all three.
// Change them together.
void CLightInfo::drawPart(CSceneRenderContext& context, uint32_t part, SL::CShader* pass) const {
  if (lightMap) {
    CMesh* mesh = lightMap->getMesh();
    if (!mesh) return;
    if (pass)
      mesh->drawPartWithShader(context, part, *pass, nullptr);
    else
      mesh->drawPart(context, part, nullptr);
    return;
  }
  if (getInstance()->isStatic()) return;
  getInstance()->renderPart(context, part, pass);
}

void CLightInfo::setIndirectLight(const Util::CVector (&colours)[6], const Util::CVector& factor) {
  for (int i = 0; i < 6; ++i) indirectColours[i] = colours[i];
  indirectFactor = factor;
  indirectLight = 1;
}

// Does not look at the indirectLight flag. clearIndirectLight leaves the old colours in place, so
// hasIndirectLight has to be asked first.
void CLightInfo::setupIndirectLighting(SL::CShadingContext& shading) const {
  for (int i = 0; i < 6; ++i) shading.IndirectLight[i] = Util::CVector4(indirectColours[i]);
  shading.IndirectLightFactor = Util::CVector4(indirectFactor);
}

}  // namespace Engine
