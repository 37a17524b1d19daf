/*
 * Derives the fog light's bounding box and its depth slab from the volume mesh and the world
 * matrix. Replacing the mesh or reading the light from a stream marks the cached box stale, while
 * the slab is computed afresh for each camera passed in.
 */
#include "engine/volume_fog.h"

#include "util/math/aabbox.h"
#include "util/stream/stream.h"

namespace Engine {

Util::CRGBA CVolumeFogLight::CRampTexFunc::getTexel(float, float v) {
  // Expects v within 0..1, since the product must fit a byte: 0.5 gives 127.5, stored as 127.
  return Util::CRGBA(0, 0, 0, uint8_t(v * 255.0f));
}

void CVolumeFogLight::serial(Util::IMStream& stream) {
  stream.serialTag(Util::makeTag("VFOG"));
  CLight::serial(stream);
  stream.serial(color);
  stream.serial(fogRadius);
  stream.serialPtr(volumeMesh);
  if (stream.isReading()) invalidateAABBox();
}

void CVolumeFogLight::setVolumeMesh(CMesh* mesh) {
  volumeMesh = mesh;
  invalidateAABBox();
}

void CVolumeFogLight::computeAABBox(Util::CAABBox& box) {
  if (!volumeMesh) {
    box.setCenterHalfSize(getWorldMatrix().getTrans(), Util::CVector(0.0f, 0.0f, 0.0f));
    return;
  }
  volumeMesh->getLocalAABBox().transform(getWorldMatrix(), box);
}

CVolumeFogLight::CSlab CVolumeFogLight::computeSlab(const Util::CVector& cameraPosition,
                                                    const Util::CVector& viewDirection) const {
  const Util::CVector localCentre =
      volumeMesh ? volumeMesh->getLocalAABBox().getCenter() : Util::CVector(0.0f, 0.0f, 0.0f);
  const Util::CVector centre = getWorldMatrix() * localCentre;
  CSlab slab;
  slab.centreDepth = Util::dotProduct(centre - cameraPosition, viewDirection);
  slab.inside = fogRadius > slab.centreDepth;
  slab.nearDepth = slab.centreDepth - fogRadius;
  slab.farDepth = slab.centreDepth + fogRadius;
  // Centre depth 300 and radius 100 give near 200, far 400, scale 0.005 and offset -1, so depth
  // 300 maps to 0.5. A zero radius would divide by zero, hence the fixed scale.
  slab.scale = slab.farDepth == slab.nearDepth ? 1.0f : 1.0f / (slab.farDepth - slab.nearDepth);
  slab.offset = -slab.nearDepth * slab.scale;
  return slab;
}

}  // namespace Engine
