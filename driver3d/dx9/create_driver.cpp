/*
 * Registers the streamable texture classes, then builds a DX9 driver which the caller owns.
 */
#include <memory>

#include "driver3d/driver_textures.h"
#include "driver3d/dx9/driver_dx9.h"

namespace Driver3D {

IDriver* createDriver() {
  registerTextureClasses();
  auto driver = std::make_unique<CDriverDX9>();
  driver->createDirect3D();
  return driver.release();
}

}  // namespace Driver3D
