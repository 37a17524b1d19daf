// Placeholders of the drawing utility until it is built.
#include "driver3d/dx9/driver_dx9.h"

#include "util/trace.h"

namespace Driver3D {

CUtil3D* CDriverDX9::getUtil3D() { return util3D.get(); }

void CDriverDX9::initUtil3D() {}

void CDriverDX9::releaseUtil3D() {}

}  // namespace Driver3D
