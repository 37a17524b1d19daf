/*
 * Holds the parts of the driver interface that need no device: the special members of its records,
 * convenience calls that forward to virtual operations, and the viewport rectangle arithmetic.
 */
#include "driver3d/driver.h"

#include <algorithm>

#include "driver3d/texture.h"
#include "util/math/vector.h"

namespace Driver3D {

// Only the first colour target starts enabled; the faces start at 0, not NoFace.
CRenderTargets::CRenderTargets() : face{0, 0, 0, 0}, enabled{true, false, false, false} {}

CRenderTargets::CRenderTargets(const CRenderTargets& other) = default;

CRenderTargets& CRenderTargets::operator=(const CRenderTargets& other) = default;

CRenderTargets::~CRenderTargets() = default;

CDrvWnd::~CDrvWnd() = default;

IDriver::~IDriver() = default;

void IDriver::setPixelShaderConstant(uint32_t reg, const Util::CVector4& value) {
  setPixelShaderConstant4f(reg, value.x, value.y, value.z, value.w);
}

// Default for drivers without a combined read: three separate getter calls, with the same results.
void IDriver::getShaderMatrices(Util::CMatrix4& modelViewProj, Util::CMatrix4& modelView,
                                Util::CMatrix4& model) {
  getModelViewProjMatrix(modelViewProj);
  getModelViewMatrix4(modelView);
  getModelMatrix4(model);
}

void IDriver::stretchTextureRect(CTexture* source, CTexture* destination, const int* sourceRect,
                                 const int* destinationRect, int sourceFace, int destinationFace) {
  stretchTextureRects(source, destination, 1, sourceRect, destinationRect, sourceFace,
                      destinationFace);
}

std::string driverTypeToString(int type) {
  switch (type) {
    case 0:
      return "Direct3D";
    case 1:
      return "OpenGL";
    default:
      return "UnknwowDriverType";
  }
}

void CViewport::setEdges(float left, float right, float top, float bottom) {
  x = left;
  width = right - left;
  y = top;
  height = bottom - top;
}

void CViewport::grow(float margin) {
  // The arguments are computed before setEdges changes a field, so each edge comes from the old
  // rectangle. There is no clamping: a margin below minus half the width makes the width negative.
  setEdges(x - margin, getRight() + margin, y - margin, getBottom() + margin);
}

// Rectangles that merely touch do not overlap, because the comparisons include equality.
bool CViewport::overlaps(const CViewport& other) const {
  return !(other.x >= getRight() || other.y >= getBottom() || x >= other.getRight() ||
           y >= other.getBottom());
}

bool CViewport::intersect(const CViewport& other) {
  if (!overlaps(other)) return false;
  // Intersecting 0 to 0.5 with 0.25 to 0.75 leaves x = 0.25 and width 0.25.
  const float left = std::max(x, other.x), top = std::max(y, other.y);
  setEdges(left, std::min(getRight(), other.getRight()), top,
           std::min(getBottom(), other.getBottom()));
  return true;
}

}  // namespace Driver3D
