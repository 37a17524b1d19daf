/*
 * Maintains the list of CLightInfo records that tie a light to the instances it touches, and
 * derives shadow decisions from it. Moving the light marks the list dirty, updateLitInstances
 * brings it in line with the light box and reports changes through the onInstance hooks, and
 * classifyLitInstances turns the result into flags and acknowledges the change. The rest resolves
 * the configured shadow modes against scene and context, and streams the modes and light maps.
 */
#include "engine/light.h"

#include <stdexcept>

#include "engine/layout.h"
#include "engine/light_info.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "util/stream/stream.h"

namespace Engine {

namespace {

// Shared by every light; updates never run at the same time.
std::vector<CInstance*>& litScratchList() {
  // The list keeps its capacity between updates. A hook called during an update must not start
  // another one, which would clear the list being walked.
  static std::vector<CInstance*> list;
  return list;
}

}  // namespace

CLight::CLight() = default;

// Unlinking takes each record out of the instance's list as well, so no instance keeps a record of
// a destroyed light.
CLight::~CLight() { CLightInfo::deleteAll(relations); }

void CLight::updateWorldMatrix() {
  litListDirty = true;
  CInstance::updateWorldMatrix();
}

void CLight::getLightBox(Util::CAABBox& box) { box = getAABBox(); }

bool CLight::intersects(const Util::CAABBox& box) {
  Util::CAABBox lightBox;
  getLightBox(lightBox);
  return lightBox.intersects(box);
}

// The list is cleared before the early return, so a light without a scene or layout gets no
// candidates, and updateLitInstances then drops all its relations.
void CLight::collectInstancesInBox(std::vector<CInstance*>& list) {
  list.clear();
  CScene* owner = getScene();
  if (!owner || !owner->getInstanceLayout()) return;
  Util::CAABBox lightBox;
  getLightBox(lightBox);
  owner->getInstanceLayout()->getInstancesInBox(lightBox, list);
}

// Appends to the list without clearing it, unlike collectInstancesInBox.
void CLight::getLitInstances(std::vector<CInstance*>& list) const {
  for (CLightInfo* info = relations; info; info = info->getNextOfLight())
    list.push_back(info->getInstance());
}

void CLight::getLitShadowCasters(std::vector<CInstance*>& list) const {
  for (CLightInfo* info = relations; info; info = info->getNextOfLight())
    if (info->getInstance()->castsShadows()) list.push_back(info->getInstance());
}

// Compares old and new relations with two marks on the instances. If A and B were related and the
// box now holds B and C, A has only the first mark and is removed, B has both and stays, and C
// gets a new record. Both marks must be clear again at the end, because the instances share them
// between lights. Each candidate must be listed once, since a new one does not get the mark that
// prevents a second record.
void CLight::updateLitInstances(CSceneRenderContext& context) {
  for (CLightInfo* info = relations; info; info = info->getNextOfLight()) {
    info->getInstance()->setWasRelatedMark(true);
    // Clears the valid flags of the cached silhouette and local light position, so neither is
    // taken as current after this pass.
    info->clearFlags();
  }
  std::vector<CInstance*>& candidates = litScratchList();
  candidates.clear();
  collectInstancesInBox(candidates);
  for (CInstance* instance : candidates) {
    if (!instance->isLightable() || !instance->isRenderable() || !instance->hasOpaquePart(context))
      continue;
    if (!instance->wasRelatedMark()) {
      CLightInfo* info = new CLightInfo;
      // Linking comes first because findLightMap reads the light and the instance from the record.
      // The lookup is made here for new records only.
      CLightInfo::link(info, instance, this, instance->getLightRelationsHead(), relations);
      if (!info->findLightMap() && instance->isStatic() && isStatic()) {
        // A static light lights static geometry through light maps only.
        info->unlink();
      } else {
        relationsChanged = true;
        onInstanceAdded(info);
      }
    }
    instance->setStillTouchingMark(true);
    // Only sets flags; classifyLitInstances clears them and works them out again from the
    // relations.
    noteCaster(*instance);
  }
  // Records added above are in this list too, so a new instance gets onInstanceStillLit after
  // onInstanceAdded.
  for (CLightInfo* info = relations; info;) {
    // Read before unlink, which destroys the record.
    CLightInfo* next = info->getNextOfLight();
    CInstance* instance = info->getInstance();
    if (instance->stillTouchingMark()) {
      onInstanceStillLit(info);
    } else {
      // Called while the record is still linked, so the hook can read both sides of the pair.
      onInstanceRemoved(info);
      info->unlink();
      relationsChanged = true;
    }
    instance->setWasRelatedMark(false);
    instance->setStillTouchingMark(false);
    info = next;
  }
  // Candidates that were never related still carry the still-touching mark of this pass.
  for (CInstance* instance : candidates) instance->setStillTouchingMark(false);
  litListDirty = false;
}

bool CLight::isDynamic(const CInstance& instance) {
  return instance.isAnimatedInHierarchy() || instance.isSkinned();
}

// Here static means not dynamic: an instance that is neither animated nor skinned counts as a
// static caster even if isStatic is false.
void CLight::noteCaster(const CInstance& instance) {
  if (!instance.castsShadows()) return;
  if (isDynamic(instance))
    dynamicCasterLit = true;
  else
    staticCasterLit = true;
}

void CLight::classifyLitInstances(CSceneRenderContext& context) {
  stencilShadowsUsed = false;
  staticCasterLit = dynamicCasterLit = dynamicInstanceLit = nonStaticInstanceLit = false;
  for (CLightInfo* info = relations; info; info = info->getNextOfLight()) {
    const CInstance& instance = *info->getInstance();
    noteCaster(instance);
    if (isDynamic(instance)) dynamicInstanceLit = true;
    if (!instance.isStatic()) nonStaticInstanceLit = true;
  }
  if (dynamicCasterLit && resolveShadowMode(context) == ShadowStencil) stencilShadowsUsed = true;
  // Static casters reach static receivers through the light maps unless the static mode asks
  // for real-time shadows.
  if (staticCasterLit && resolveSecondShadowMode(context) == ShadowStencil)
    stencilShadowsUsed = resolveShadowMode(context) == ShadowStencil;
  relationsChanged = false;
}

// A light without a scene falls back to 1, stencil. Penumbra wedges need a driver and pixel shader
// 2.0, and otherwise become stencil too; shadow-map mode 8 under pixel shader 1.4 becomes 4.
int CLight::resolveShadowMode(CSceneRenderContext& context) const {
  CScene* owner = getScene();
  int mode = shadowMode;
  if (mode == ShadowSceneDefault) mode = owner ? owner->getDefaultShadowMode() : 1;
  const bool hasDriver = context.getDriver() != nullptr;
  if (mode == ShadowPenumbraWedges)
    return hasDriver && context.canUsePixelShader20() ? ShadowPenumbraWedges : ShadowStencil;
  // Pixel shaders 1.4 cannot take more than one shadow-map sample.
  if (mode >= ShadowMap1 && mode <= ShadowMap21)
    return hasDriver && context.getPixelShaderModel() == CSceneRenderContext::PixelShader14
               ? int(ShadowMap1)
               : mode;
  return mode;
}

// Returns the configured mode as it is, with no fallback for what the context can run.
int CLight::resolveSecondShadowMode(CSceneRenderContext&) const {
  if (staticShadowMode != ShadowSceneDefault) return staticShadowMode;
  CScene* owner = getScene();
  return owner ? owner->getDefaultSecondShadowMode() : 1;
}

// The result is that of the base class alone; results from the light maps are not passed on.
int CLight::prepare(CSceneRenderContext& context) {
  const int result = CInstance::prepare(context);
  for (const Util::CSmartPtr<CLightMap>& map : lightMaps)
    if (map) map->prepare(context);
  return result;
}

void CLight::serial(Util::IMStream& stream) {
  stream.serialTag(Util::makeTag("ligh"));
  const uint32_t version = stream.serialVersion(2);
  CInstance::serial(stream);
  // Older records hold a single value here. It is read only to move the stream past it, and both
  // modes go back to the scene default.
  if (version < 2) {
    int32_t legacy = 0;
    stream.serial(legacy);
    shadowMode = staticShadowMode = ShadowSceneDefault;
    return;
  }
  stream.serial(shadowMode);
  stream.serial(staticShadowMode);
}

namespace {

// A light map lights an instance of its light's scene: the writer refuses to store another, the
// reader refuses a stream that names one.
void checkLightMapInScene(const CLight& light, const CLightMap* map, bool reading) {
  const CInstance* lit = map ? map->getInstance() : nullptr;
  // Passes when the light has no scene, or the map is empty or has no instance, since there is
  // nothing to compare.
  if (!light.getScene() || !lit || lit->getScene() == light.getScene()) return;
  const std::string what = "a light map of '" + light.getName() + "' lights '" + lit->getName() +
                           "', which is not in the scene";
  if (reading) throw Util::EStreamFormatException("corrupt scene stream: " + what);
  throw std::invalid_argument("CScene: " + what);
}

}  // namespace

void CLight::serialExtra(Util::IMStream& stream) {
  CInstance::serialExtra(stream);
  uint32_t stored = uint32_t(lightMaps.size());
  stream.serial(stored);
  if (stream.isReading()) {
    // The count is checked before the resize, so a bad one is tested before memory is set aside
    // for it.
    stream.checkCount(stored, stream.getSmallestPointerSize());
    lightMaps.clear();
    lightMaps.resize(stored);
  }
  const bool reading = stream.isReading();
  for (Util::CSmartPtr<CLightMap>& map : lightMaps) {
    // Writing checks before the pointer goes out; reading can check only afterwards, when the map
    // is known.
    if (!reading) checkLightMapInScene(*this, map.get(), false);
    stream.serialFixedPtr(map);
    if (reading) checkLightMapInScene(*this, map.get(), true);
  }
}

}  // namespace Engine
