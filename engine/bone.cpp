/*
 * Bounds a bone by its local box carried into world space, and drops the cached bound when a
 * stream replaces that box.
 */
#include "engine/bone.h"

#include "driver3d/driver.h"
#include "driver3d/util3d.h"
#include "engine/scene_render_context.h"
#include "util/math/rgba.h"
#include "util/stream/stream.h"

namespace Engine {

void CBone::serial(Util::IMStream& stream) {
  CInstance::serial(stream);
  stream.serialVectorPair(localBox);
  if (stream.isReading()) invalidateAABBox();
}

void CBone::computeAABBox(Util::CAABBox& box) { localBox.transform(getWorldMatrix(), box); }

void CBone::drawWireframe(CSceneRenderContext& context) {
  Driver3D::IDriver* driver = context.getDriver();
  if (!driver) return;
  // The box is drawn in local coordinates, so the model matrix has to be set first.
  driver->setModelMatrix(getWorldMatrix());
  if (Driver3D::CUtil3D* util = driver->getUtil3D())
    util->drawWireBox(localBox, Util::CRGBA(0, 255, 0, 255));
}

}  // namespace Engine
