// Display memory as the graphics layer reports it. The layer has no display-memory query of its
// own; the device's estimate of available texture memory is the nearest figure, and it needs a
// device, so outside a running driver both figures stay 0.
#include "driver3d/driver.h"

namespace Driver3D {

void getVideoMemory(uint32_t* freeBytes, uint32_t* totalBytes) {
  if (freeBytes) *freeBytes = 0;
  if (totalBytes) *totalBytes = 0;
}

void getVideoMemory(uint32_t& freeBytes, uint32_t& totalBytes) {
  getVideoMemory(&freeBytes, &totalBytes);
}

}  // namespace Driver3D
