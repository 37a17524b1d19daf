/*
 * Keeps a view frustum in step with a scene instance: a world matrix update also places the
 * frustum, and the six frustum values follow the instance record in the stream.
 */
#include "engine/camera.h"

#include "util/stream/stream.h"

namespace Engine {

CCamera::CCamera() { frustum.setParams(-1.0f, 1.0f, 1.0f, -1.0f, 1.0f, 1000.0f); }

void CCamera::computeAABBox(Util::CAABBox& box) {
  const Util::CVector& position = getWorldMatrix().getTrans();
  box.setMinMax(position, position);
}

void CCamera::updateWorldMatrix() {
  CInstance::updateWorldMatrix();
  // Runs after the base call, which has just recomputed the world matrix; in the other order the
  // frustum would lag one update behind.
  frustum.setMatrix(getWorldMatrix());
}

void CCamera::serial(Util::IMStream& stream) {
  CInstance::serial(stream);
  stream.serialTag(Util::makeTag("came"));
  float left = frustum.getLeft(), right = frustum.getRight();
  float bottom = frustum.getBottom(), top = frustum.getTop();
  float nearDist = frustum.getNear(), farDist = frustum.getFar();
  stream.serial(left);
  stream.serial(right);
  stream.serial(bottom);
  stream.serial(top);
  stream.serial(nearDist);
  stream.serial(farDist);
  // Going through the setter rebuilds planes and corners too. It takes top before bottom, while
  // the stream holds bottom first.
  if (stream.isReading()) setFrustum(left, right, top, bottom, nearDist, farDist);
}

void CCamera::setFrustum(float left, float right, float top, float bottom, float nearDist,
                         float farDist) {
  frustum.setParams(left, right, top, bottom, nearDist, farDist);
}

void CCamera::setFrustumParams(const CFrustum::CParams& params) { frustum.setParams(params); }

std::unique_ptr<Anim::IAnimable> CCamera::createAnimable() {
  return std::make_unique<CAnimCamera>(*this);
}

}  // namespace Engine
