// Loading an instance's matrices for drawing.
#include "driver3d/driver.h"
#include "engine/frustum.h"
#include "engine/instance.h"
#include "engine/scene_render_context.h"
#include "util/math/matrix4.h"

namespace Engine {

// Without a driver the shading context still receives both matrices.
void CInstance::setupModelMatrices(CSceneRenderContext& context) {
  Driver3D::IDriver* driver = context.getDriver();
  SL::CShadingContext& shading = context.getShadingContext();
  if (driver) driver->setModelMatrix(getWorldMatrix());
  shading.ModelMatrix = getWorldMatrix();
  const Util::CMatrix34& inverted = getInvertedWorldMatrix();
  shading.InvertedModelMatrix = inverted;
  context.readBackModelMatrices();
  // The inverted world matrix carries the frustum's position into model space. Without a frustum,
  // LocalViewer keeps its earlier value.
  if (CFrustum* frustum = context.getFrustum())
    shading.LocalViewer = inverted * frustum->getMatrix().getTrans();
}

}  // namespace Engine
