// Shaders, fonts and queries: placeholders until the area is built.
#include "driver3d/dx9/driver_dx9.h"

#include "util/trace.h"

namespace Driver3D {

CUtil3D* CDriverDX9::getUtil3D() {
  Util::debugLog("CDriverDX9::getUtil3D is not built yet");
  return nullptr;
}

void CDriverDX9::createPixelShaderDrvInfo(CPixelShader& /*shader*/) {
  Util::debugLog("CDriverDX9::createPixelShaderDrvInfo is not built yet");
}

void CDriverDX9::createVertexShaderDrvInfo(CVertexShader& /*shader*/) {
  Util::debugLog("CDriverDX9::createVertexShaderDrvInfo is not built yet");
}

gfx::PixelShader* CDriverDX9::devicePixelShader(CPixelShader& /*shader*/) {
  Util::debugLog("CDriverDX9::devicePixelShader is not built yet");
  return nullptr;
}

gfx::VertexShader* CDriverDX9::deviceVertexShader(CVertexShader& /*shader*/) {
  Util::debugLog("CDriverDX9::deviceVertexShader is not built yet");
  return nullptr;
}

std::string CDriverDX9::vertexShaderCacheKey(gfx::VertexShader* /*shader*/) { return "<unknown>"; }

IFont* CDriverDX9::createFont(const char* /*face*/, int /*height*/, int /*flags*/) {
  Util::debugLog("CDriverDX9::createFont is not built yet");
  return nullptr;
}

CCompiledShader* CDriverDX9::compileShader(const char* /*source*/, bool /*isFile*/,
                                           const TShaderMacros& /*macros*/,
                                           const std::string& /*profile*/,
                                           uint32_t /*compileFlags*/, std::string& /*errors*/) {
  Util::debugLog("CDriverDX9::compileShader is not built yet");
  return nullptr;
}

void CDriverDX9::serialShaderCache(Util::IMStream& /*stream*/) {
  Util::debugLog("CDriverDX9::serialShaderCache is not built yet");
}

void CDriverDX9::createCachedShaders() {
  Util::debugLog("CDriverDX9::createCachedShaders is not built yet");
}

IOcclusionQuery* CDriverDX9::createOcclusionQuery() {
  Util::debugLog("CDriverDX9::createOcclusionQuery is not built yet");
  return nullptr;
}

void CDriverDX9::releaseOcclusionQuery(IOcclusionQuery* /*query*/) {
  Util::debugLog("CDriverDX9::releaseOcclusionQuery is not built yet");
}

void CDriverDX9::releaseShaderObjects() {
  Util::debugLog("CDriverDX9::releaseShaderObjects is not built yet");
}

void CDriverDX9::initUtil3D() { Util::debugLog("CDriverDX9::initUtil3D is not built yet"); }

void CDriverDX9::releaseUtil3D() { Util::debugLog("CDriverDX9::releaseUtil3D is not built yet"); }

}  // namespace Driver3D
