#pragma once
// The device that answers getVideoMemory: the one driver of the run sets it while its device
// lives.
namespace gfx {
class Device;
}

namespace Driver3D {

void setVideoMemoryDevice(gfx::Device* device);

}  // namespace Driver3D
