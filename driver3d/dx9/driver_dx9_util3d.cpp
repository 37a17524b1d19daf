// Placeholders of the drawing utility, fonts and queries until they are built.
#include "driver3d/dx9/driver_dx9.h"

#include "util/trace.h"

namespace Driver3D {

CUtil3D* CDriverDX9::getUtil3D() { return util3D.get(); }

IFont* CDriverDX9::createFont(const char* /*face*/, int /*height*/, int /*flags*/) {
  Util::debugLog("CDriverDX9::createFont is not built yet");
  return nullptr;
}

IOcclusionQuery* CDriverDX9::createOcclusionQuery() {
  Util::debugLog("CDriverDX9::createOcclusionQuery is not built yet");
  return nullptr;
}

void CDriverDX9::releaseOcclusionQuery(IOcclusionQuery* /*query*/) {}

void CDriverDX9::initUtil3D() {}

void CDriverDX9::releaseUtil3D() {}

}  // namespace Driver3D
