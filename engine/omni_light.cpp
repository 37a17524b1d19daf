/*
 * Keeps a light's bounds, spot frustum and spot matrix in step with its settings and placement,
 * and streams them. The frustum exists just while the spot mode is on; moving the light carries
 * its new world matrix into both frustum and spot matrix. Queries for touched boxes and instances
 * go to the frustum when there is one and to the base light otherwise. Changes of radius or static
 * box invalidate the bounding box, and a new light material discards the cached texture count.
 */
#include "engine/omni_light.h"

#include <set>
#include <stdexcept>

#include "engine/layout.h"
#include "engine/scene.h"
#include "util/stream/stream.h"

namespace Engine {

// ---- animation ----

std::unique_ptr<Anim::IAnimable> COmniLight::createAnimable() {
  // Any mode but a spot lights as an omni light does, and is animated as one.
  if (spotMode == SpotOn) return std::make_unique<CAnimSpot>(*this);
  return CLight::createAnimable();
}

// ---- construction ----

COmniLight::COmniLight() = default;
COmniLight::~COmniLight() = default;

// ---- settings ----

void COmniLight::setSpotMode(int32_t mode) {
  spotMode = mode;
  updateSpotFrustum();
}

void COmniLight::checkSpotParams(const CFrustum::CParams& params) {
  // The spot matrix divides by right and top, the frustum by its width and height.
  if (params.right == 0.0f || params.top == 0.0f || params.right == params.left ||
      params.top == params.bottom)
    throw std::invalid_argument("a spot frustum needs a width and a height");
}

void COmniLight::setSpotParams(const CFrustum::CParams& params) {
  // Checked before anything is stored, so a refused frustum leaves the light as it was.
  checkSpotParams(params);
  spotParams = params;
  updateSpotFrustum();
  updateSpotMatrix();
}

void COmniLight::setRadius(float newRadius) {
  radius = newRadius;
  invalidateAABBox();
}

void COmniLight::setStaticBox(const Util::CAABBox& box) {
  staticBox = box;
  invalidateAABBox();
}

void COmniLight::setLightMaterial(CLightMaterialBase* material) {
  lightMaterial = material;
  lightMaterialTextureCount = -1;
}

bool COmniLight::isAttenuationOn() const {
  return lightMaterial ? lightMaterial->attenuationOn : attenuationOn;
}

void COmniLight::updateSpotFrustum() {
  if (spotMode != SpotOn) {
    spotFrustum.reset();
    return;
  }
  if (!spotFrustum) {
    spotFrustum = std::make_unique<CFrustum>();
    // A new frustum must be placed here, as otherwise it would stay unplaced until the light's
    // world matrix is next updated.
    spotFrustum->setMatrix(getWorldMatrix());
  }
  spotFrustum->setParams(spotParams);
}

void COmniLight::updateSpotMatrix() {
  Util::CMatrix34 scale = Util::CMatrix34::Identity;
  // Scales x and y so that the frustum's right and top edges at depth z land on z, and a division
  // by z gives 1 there. With nearDist 1 and right 0.5, the edge at depth 4 is x = 2, which becomes
  // 4.
  scale.setScale(spotParams.nearDist / spotParams.right, spotParams.nearDist / spotParams.top,
                 1.0f);
  spotMatrix = scale * getInvertedWorldMatrix();
}

// ---- light operations ----

void COmniLight::updateWorldMatrix() {
  // The base goes first: the frustum and the spot matrix are both taken from the light's world
  // matrix.
  CLight::updateWorldMatrix();
  if (spotMode != SpotOn || !spotFrustum) return;
  spotFrustum->setMatrix(getWorldMatrix());
  updateSpotMatrix();
}

void COmniLight::getLightBox(Util::CAABBox& box) {
  box.setCenterHalfSize(getWorldMatrix().getTrans(), Util::CVector(radius, radius, radius));
}

void COmniLight::computeAABBox(Util::CAABBox& box) {
  getLightBox(box);
  if (isStatic()) {
    Util::CAABBox joined;
    box.computeUnion(staticBox, joined);
    box = joined;
  }
}

bool COmniLight::intersects(const Util::CAABBox& box) {
  if (spotMode == SpotOn && spotFrustum) return spotFrustum->getVolume().intersectsBox(box);
  return CLight::intersects(box);
}

void COmniLight::collectInstancesInBox(std::vector<CInstance*>& list) {
  if (spotMode != SpotOn || !spotFrustum) {
    CLight::collectInstancesInBox(list);
    return;
  }
  // Cleared first, so a light without a scene or instance layout returns an empty list, not the
  // caller's old entries.
  list.clear();
  CScene* owner = getScene();
  if (owner && owner->getInstanceLayout())
    owner->getInstanceLayout()->getVisibleInstances(*spotFrustum, list, false);
}

uint32_t COmniLight::getLightMaterialTextureCount(CSceneRenderContext& context) {
  // -1 means not counted yet. The count is of distinct textures, as the set drops repeats, and a
  // light without a material or program node caches 0.
  if (lightMaterialTextureCount != -1) return uint32_t(lightMaterialTextureCount);
  lightMaterialTextureCount = 0;
  SL::CNode* node = lightMaterial ? lightMaterial->getProgramNode(context, getName()) : nullptr;
  if (node) {
    std::set<SL::CShaderTexture*> textures;
    node->collectTextures(textures);
    lightMaterialTextureCount = int32_t(textures.size());
  }
  return uint32_t(lightMaterialTextureCount);
}

// ---- stream ----

void COmniLight::serial(Util::IMStream& stream) {
  stream.serialTag(Util::makeTag("omni"));
  CLight::serial(stream);
  stream.serialVersion(1);
  stream.serial(color);
  stream.serial(radius);
  stream.serialPtr(lightMaterial);
  stream.serial(sourceRadius);
  if (isStatic()) stream.serialVectorPair(staticBox);
  stream.serial(spotMode);
  // The mode must pass through the stream before this test, since on reading it decides whether
  // the spot fields follow.
  if (spotMode == SpotOn) serialSpot(stream);
  stream.serial(shadowMapSize);
  stream.serial(attenuationOn);
  stream.serial(shadowBias);
  stream.serial(shadowCullFlip);
  stream.serial(volumetric);
  stream.serial(volumeColorScale);
  if (stream.isReading()) {
    lightMaterialTextureCount = -1;
    // Drops a frustum left from before the read; for a spot, serialSpot has already updated it.
    if (spotMode != SpotOn) updateSpotFrustum();
    invalidateAABBox();
  }
}

void COmniLight::serialSpot(Util::IMStream& stream) {
  stream.serialPtr(spotTexture);
  // Read into a copy, so that spotParams keeps its old values when the check refuses the new ones.
  // The refusal is rethrown as a stream format error, so callers see corrupt data and not a bad
  // argument.
  CFrustum::CParams params = spotParams;
  stream.serial(params.left);
  stream.serial(params.right);
  stream.serial(params.top);
  stream.serial(params.bottom);
  stream.serial(params.nearDist);
  stream.serial(params.farDist);
  if (!stream.isReading()) return;
  try {
    checkSpotParams(params);
  } catch (const std::invalid_argument& e) {
    throw Util::EStreamFormatException(std::string("corrupt omni light: ") + e.what());
  }
  spotParams = params;
  updateSpotFrustum();
}

}  // namespace Engine
