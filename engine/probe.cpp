/*
 * Serializes the cubic and planar probe models and their instances, and supplies the helpers their
 * rendering leans on. The same serial calls read or write in one fixed order, so reordering them
 * changes the stored format. A model makes its own kind of instance and passes itself in; the
 * planar instance also takes its rectangle from the model at that moment. The instance base keeps
 * a list of users, which the code here only walks, to hide or show them or to take a maximum over
 * them.
 */
#include "engine/probe.h"

#include <algorithm>
#include <string>

#include "driver3d/render_target_pool.h"
#include "engine/scene.h"
#include "engine/scene_link.h"
#include "engine/scene_render_context.h"
#include "util/math/aabbox.h"
#include "util/stream/stream.h"

namespace Engine {

void CCubicProbe::serial(Util::IMStream& stream) {
  stream.serial(pooled);
  stream.serial(size);
  stream.serial(blurPasses);
  stream.serial(name);
  // Writing ends here; the checks below concern only values that came from the stream.
  if (!stream.isReading()) return;
  // The size makes the map's textures: a size no map can have would fail every frame.
  const std::string sizeText = "cubic probe: face size " + std::to_string(size);
  // Comes before the power-of-two test, which 0 would pass: 0 & -1 is 0.
  if (size <= 0) throw Util::EStreamFormatException(sizeText + " is not positive");
  const uint32_t largest = Driver3D::CRenderTargetPool::MaxPow2Size;
  if (pooled && ((size & (size - 1)) != 0 || uint32_t(size) > largest))
    throw Util::EStreamFormatException(
        sizeText + " of a pooled map is not a power of two from 1 to " + std::to_string(largest));
}

CInstance* CCubicProbe::createInstance() { return new CCubicProbeInstance(this); }

int CCubicProbe::uploadTextures(CSceneRenderContext& context) {
  if (!pooled) return 0;
  Driver3D::CRenderTargetPool& pool = context.getRenderTargetPool();
  // The lease ends with this scope, which leaves the new target in the pool for later frames.
  Driver3D::CRenderTargetLease lease(
      &pool, pool.allocPow2RTCubic(Driver3D::CTexture::ColorBuffer, uint32_t(size)));
  return 0;
}

void CPlanarProbe::serial(Util::IMStream& stream) {
  stream.serial(width);
  stream.serial(height);
  stream.serial(name);
}

CInstance* CPlanarProbe::createInstance() {
  auto* instance = new CPlanarProbeInstance(this);
  // Half extents: a 4 by 2 mirror gives a = 2 and b = 1. A later setSize on the model does not
  // reach this instance.
  instance->setCorners(width / 2.0f, height / 2.0f);
  return instance;
}

void CProbeInstanceBase::computeAABBox(Util::CAABBox& box) {
  const Util::CVector position = getWorldMatrix().getTrans();
  box.setMinMax(position, position);
}

void CProbeInstanceBase::serial(Util::IMStream& stream) {
  CInstance::serial(stream);
  stream.serial(lightMaskEnabled);
}

void CProbeInstanceBase::hideUsers(bool hide) {
  for (TUser& user : users) user.first->setHidden(hide);
}

float CProbeInstanceBase::getLargestProjectionScale(CSceneRenderContext& context, bool planar,
                                                    bool flag) {
  float largest = 0.0f;
  for (TUser& user : users)
    largest = std::max(largest, user.first->getProbeProjectionScale(context, planar, flag));
  return largest;
}

void CCubicProbeInstance::serial(Util::IMStream& stream) {
  stream.serialTag(Util::makeTag("cbpr"));
  CProbeInstanceBase::serial(stream);
}

void CCubicProbeInstance::serialExtra(Util::IMStream& stream) {
  CInstance::serialExtra(stream);
  stream.serialVersion(1);
  // The link works on the base type, so a local carries the light out when writing and receives
  // the linked object when reading.
  CTransformable* maskLight = light.get();
  // The scene owns the light; the probe only watches it.
  serialSceneLink(stream, maskLight, getScene(), "probe light");
  // Anything but a light cannot light the mask; it reads as none.
  if (stream.isReading()) light = dynamic_cast<CLight*>(maskLight);
}

void CPlanarProbeInstance::serial(Util::IMStream& stream) {
  stream.serialTag(Util::makeTag("pprb"));
  stream.serialVersion(0);
  CProbeInstanceBase::serial(stream);
}

void CPlanarProbeInstance::setCorners(float a, float b) {
  corners = {Util::CVector(-a, 0.0f, b), Util::CVector(a, 0.0f, b), Util::CVector(a, 0.0f, -b),
             Util::CVector(-a, 0.0f, -b)};
}

int32_t CPlanarProbeInstance::getViewId() {
  // Without a scene the id stays -1, and the next call tries again.
  if (viewId == -1 && getScene()) viewId = getScene()->allocateViewId();
  return viewId;
}

}  // namespace Engine
