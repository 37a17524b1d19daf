// Display memory as the graphics layer reports it. The layer's only memory figure is the
// device's estimate of available texture memory, so it stands for both the free and the total
// amount while a driver's device exists; otherwise both stay 0, as when the system cannot
// answer.
#include "driver3d/dx9/video_memory.h"

#include "driver3d/driver.h"
#include "platform/gfx/device.h"

namespace Driver3D {

namespace {

gfx::Device* videoMemoryDevice = nullptr;

}  // namespace

void setVideoMemoryDevice(gfx::Device* device) { videoMemoryDevice = device; }

void getVideoMemory(uint32_t* freeBytes, uint32_t* totalBytes) {
  const uint32_t bytes = videoMemoryDevice ? videoMemoryDevice->getAvailableTextureMem() : 0;
  if (freeBytes) *freeBytes = bytes;
  if (totalBytes) *totalBytes = bytes;
}

void getVideoMemory(uint32_t& freeBytes, uint32_t& totalBytes) {
  getVideoMemory(&freeBytes, &totalBytes);
}

}  // namespace Driver3D
