// Loading an instance's matrices for drawing.
#include "driver3d/driver.h"
#include "engine/frustum.h"
#include "engine/instance.h"
#include "engine/scene_render_context.h"
#include "util/matrix4.h"

namespace Engine {

namespace {

void readRows(const Util::CMatrix4& matrix, Util::CVector4 (&rows)[4]) {
  for (int r = 0; r < 4; ++r)
    rows[r].set(matrix.m[4 * r], matrix.m[4 * r + 1], matrix.m[4 * r + 2], matrix.m[4 * r + 3]);
}

}  // namespace

void CInstance::setupModelMatrices(CSceneRenderContext& context) {
  Driver3D::IDriver* driver = context.getDriver();
  SL::CShadingContext& shading = context.getShadingContext();
  if (driver) driver->setModelMatrix(getWorldMatrix());
  shading.ModelMatrix = getWorldMatrix();
  shading.InvertedModelMatrix = getInvertedWorldMatrix();
  if (driver) {
    Util::CMatrix4 readBack;
    driver->getModelViewProjMatrix(readBack);
    readRows(readBack, shading.MVPRows);
    shading.refreshModelMatrix();
    driver->getModelViewMatrix4(readBack);
    readRows(readBack, shading.ModelViewRows);
  }
  if (CFrustum* frustum = context.getFrustum())
    shading.LocalViewer = getInvertedWorldMatrix() * frustum->getMatrix().getTrans();
}

}  // namespace Engine
