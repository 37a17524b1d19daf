// Transforms, states, buffers and draws: placeholders until the area is built.
#include "driver3d/dx9/driver_dx9.h"

#include "util/trace.h"

namespace Driver3D {

void CDriverDX9::setViewport(const CViewport& /*viewport*/) {
  Util::debugLog("CDriverDX9::setViewport is not built yet");
}

CViewport CDriverDX9::getViewport() {
  Util::debugLog("CDriverDX9::getViewport is not built yet");
  return CViewport();
}

void CDriverDX9::setDepthRange(float /*minZ*/, float /*maxZ*/) {
  Util::debugLog("CDriverDX9::setDepthRange is not built yet");
}

void CDriverDX9::getDepthRange(float& minZ, float& maxZ) {
  Util::debugLog("CDriverDX9::getDepthRange is not built yet");
  minZ = 0.0f;
  maxZ = 1.0f;
}

uint32_t CDriverDX9::getMaxClipPlanes() {
  Util::debugLog("CDriverDX9::getMaxClipPlanes is not built yet");
  return maxClipPlanes;
}

void CDriverDX9::setClipPlane(uint32_t /*index*/, const Util::CPlane& /*plane*/) {
  Util::debugLog("CDriverDX9::setClipPlane is not built yet");
}

void CDriverDX9::getClipPlane(uint32_t /*index*/, Util::CPlane& /*plane*/) {
  Util::debugLog("CDriverDX9::getClipPlane is not built yet");
}

void CDriverDX9::enableClipPlane(uint32_t /*index*/, bool /*enabled*/) {
  Util::debugLog("CDriverDX9::enableClipPlane is not built yet");
}

bool CDriverDX9::isClipPlaneEnabled(uint32_t /*index*/) {
  Util::debugLog("CDriverDX9::isClipPlaneEnabled is not built yet");
  return false;
}

void CDriverDX9::setVertexShaderConstant(uint32_t /*reg*/, const float* /*values*/) {
  Util::debugLog("CDriverDX9::setVertexShaderConstant is not built yet");
}

void CDriverDX9::setVertexShaderConstant4f(uint32_t /*reg*/, float /*x*/, float /*y*/, float /*z*/,
                                           float /*w*/) {
  Util::debugLog("CDriverDX9::setVertexShaderConstant4f is not built yet");
}

void CDriverDX9::setVertexShaderConstantMVP(uint32_t /*reg*/) {
  Util::debugLog("CDriverDX9::setVertexShaderConstantMVP is not built yet");
}

void CDriverDX9::setVertexShaderConstantModelView(uint32_t /*reg*/) {
  Util::debugLog("CDriverDX9::setVertexShaderConstantModelView is not built yet");
}

void CDriverDX9::setVertexShaderConstantModel(uint32_t /*reg*/) {
  Util::debugLog("CDriverDX9::setVertexShaderConstantModel is not built yet");
}

void CDriverDX9::setFog(const CFogDesc& /*fog*/) {
  Util::debugLog("CDriverDX9::setFog is not built yet");
}

CFogDesc CDriverDX9::getFog() {
  Util::debugLog("CDriverDX9::getFog is not built yet");
  return CFogDesc();
}

void CDriverDX9::enableFog(bool /*enabled*/) {
  Util::debugLog("CDriverDX9::enableFog is not built yet");
}

bool CDriverDX9::isFogEnabled() {
  Util::debugLog("CDriverDX9::isFogEnabled is not built yet");
  return false;
}

void CDriverDX9::setFogColor(Util::CRGBA /*colour*/) {
  Util::debugLog("CDriverDX9::setFogColor is not built yet");
}

bool CDriverDX9::setModelMatrix(const Util::CMatrix34& /*matrix*/) {
  Util::debugLog("CDriverDX9::setModelMatrix is not built yet");
  return true;
}

bool CDriverDX9::setViewMatrix(const Util::CMatrix34& /*matrix*/) {
  Util::debugLog("CDriverDX9::setViewMatrix is not built yet");
  return true;
}

void CDriverDX9::setProjectionMatrix(const Util::CMatrix4& /*matrix*/) {
  Util::debugLog("CDriverDX9::setProjectionMatrix is not built yet");
}

void CDriverDX9::setFrustum(float /*halfWidth*/, float /*halfHeight*/, float /*zNear*/,
                            float /*zFar*/) {
  Util::debugLog("CDriverDX9::setFrustum is not built yet");
}

void CDriverDX9::setInfiniteFrustum(float /*halfWidth*/, float /*halfHeight*/, float /*zNear*/,
                                    float /*q*/) {
  Util::debugLog("CDriverDX9::setInfiniteFrustum is not built yet");
}

void CDriverDX9::setOrtho2D(float /*width*/, float /*height*/, bool /*flipY*/) {
  Util::debugLog("CDriverDX9::setOrtho2D is not built yet");
}

void CDriverDX9::getModelMatrix(Util::CMatrix34& /*matrix*/) {
  Util::debugLog("CDriverDX9::getModelMatrix is not built yet");
}

void CDriverDX9::getViewMatrix(Util::CMatrix34& /*matrix*/) {
  Util::debugLog("CDriverDX9::getViewMatrix is not built yet");
}

void CDriverDX9::getModelViewMatrix(Util::CMatrix34& /*matrix*/) {
  Util::debugLog("CDriverDX9::getModelViewMatrix is not built yet");
}

void CDriverDX9::getModelViewProjMatrix(Util::CMatrix4& /*matrix*/) {
  Util::debugLog("CDriverDX9::getModelViewProjMatrix is not built yet");
}

void CDriverDX9::getModelViewMatrix4(Util::CMatrix4& /*matrix*/) {
  Util::debugLog("CDriverDX9::getModelViewMatrix4 is not built yet");
}

void CDriverDX9::getProjectionMatrix(Util::CMatrix4& /*matrix*/) {
  Util::debugLog("CDriverDX9::getProjectionMatrix is not built yet");
}

void CDriverDX9::getModelMatrix4(Util::CMatrix4& /*matrix*/) {
  Util::debugLog("CDriverDX9::getModelMatrix4 is not built yet");
}

void CDriverDX9::project(const Util::CVector& /*in*/, Util::CVector& /*out*/) {
  Util::debugLog("CDriverDX9::project is not built yet");
}

void CDriverDX9::projectPoints(Util::CVector* /*out*/, const Util::CVector* /*in*/,
                               uint32_t /*count*/) {
  Util::debugLog("CDriverDX9::projectPoints is not built yet");
}

void CDriverDX9::setBumpEnvMatrix(uint32_t /*stage*/, const float* /*values*/) {
  Util::debugLog("CDriverDX9::setBumpEnvMatrix is not built yet");
}

void CDriverDX9::setPixelShaderConstant4f(uint32_t /*reg*/, float /*x*/, float /*y*/, float /*z*/,
                                          float /*w*/) {
  Util::debugLog("CDriverDX9::setPixelShaderConstant4f is not built yet");
}

}  // namespace Driver3D
