#include "driver3d/driver.h"

#include "driver3d/texture.h"
#include "util/vector.h"

namespace Driver3D {

CRenderTargets::CRenderTargets() : face{0, 0, 0, 0}, enabled{true, false, false, false} {}

CRenderTargets::CRenderTargets(const CRenderTargets& other) = default;

CRenderTargets& CRenderTargets::operator=(const CRenderTargets& other) = default;

CRenderTargets::~CRenderTargets() = default;

CDrvWnd::~CDrvWnd() = default;

IDriver::~IDriver() = default;

void IDriver::setPixelShaderConstant(uint32_t reg, const Util::CVector4& value) {
  setPixelShaderConstant4f(reg, value.x, value.y, value.z, value.w);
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

}  // namespace Driver3D
