#pragma once
// The Direct3D 9 object: adapter modes, format and multisample checks, device creation.
#include <string>
#include <vector>

#include "platform/gfx/object.h"
#include "platform/gfx/types.h"

namespace gfx {

class Device;

// Limits of the OpenGL implementation, read once from a probe context.
struct AdapterLimits {
  int maxSamples = 0;
  // Bit n: n samples per pixel work for both the colour and the depth-stencil formats of a
  // frame. OpenGL rounds other counts up, so only these are offered.
  uint32_t sampleCounts = 0;
  int maxTextureSize = 0;
  int max3dTextureSize = 0;
  int maxCubeSize = 0;
  int maxDrawBuffers = 0;
  int maxClipDistances = 0;
  bool s3tc = false;  // DXT compressed textures
  // Highest anisotropy the sampler offers; 1 when OpenGL has no anisotropic filtering.
  int maxAnisotropy = 1;
};

// What the adapter is, as OpenGL names it: its renderer ("llvmpipe (LLVM 15.0.6, 256 bits)"),
// maker and version text ("4.5 (Core Profile) Mesa 22.3.6").
struct AdapterIdentifier {
  std::string description;
  std::string vendor;
  std::string version;
};

class Direct3D : public Unknown {
 public:
  static constexpr unsigned kSdkVersion = 32;

  uint32_t getAdapterCount() const { return 1; }
  Result getAdapterDisplayMode(uint32_t adapter, DisplayMode* mode) const;
  // Every resolution the display offers, the same list for each of X8R8G8B8, A8R8G8B8 and
  // R5G6B5; other formats have none.
  uint32_t getAdapterModeCount(uint32_t adapter, Format format) const;
  Result enumAdapterModes(uint32_t adapter, Format format, uint32_t mode, DisplayMode* out) const;
  Result checkDeviceFormat(uint32_t adapter, DeviceType type, Format adapterFormat, uint32_t usage,
                           ResourceType resourceType, Format checkFormat) const;
  Result checkDeviceMultiSampleType(uint32_t adapter, DeviceType type, Format format, bool windowed,
                                    int multiSampleType, uint32_t* qualityLevels) const;
  Result checkDepthStencilMatch(uint32_t adapter, DeviceType type, Format adapterFormat,
                                Format renderTargetFormat, Format depthFormat) const;
  Result getDeviceCaps(uint32_t adapter, DeviceType type, Caps* caps) const;
  Result getAdapterIdentifier(uint32_t adapter, AdapterIdentifier* identifier) const;
  // A null `window` makes the device open its own hidden window.
  Result createDevice(uint32_t adapter, DeviceType type, SDL_Window* window, uint32_t behaviorFlags,
                      PresentParameters* parameters, Device** device);

  const AdapterLimits& limits() const { return limits_; }
  // Whether surfaces can have exactly `samples` samples per pixel (0 and 1: not multisampled).
  bool supportsSampleCount(int samples) const;

 protected:
  ~Direct3D() override;

 private:
  friend Direct3D* createDirect3D(unsigned sdkVersion);
  Direct3D(const AdapterLimits& limits, AdapterIdentifier identifier, SDL_Window* probeWindow,
           void* probeContext);
  // The context the adapter was probed with, on `target` (or a new hidden window of the given
  // size, returned in `created`): made once, a context costs as much as the rest of a small
  // program's start. Null when it was taken already or cannot draw there.
  void* takeProbeContext(SDL_Window* target, int width, int height, SDL_Window*& created);
  void dropProbeContext();

  std::vector<DisplayMode> modes_;
  AdapterLimits limits_;
  AdapterIdentifier identifier_;
  bool videoInitialised_ = false;
  SDL_Window* probeWindow_ = nullptr;
  void* probeContext_ = nullptr;  // SDL_GLContext
};

// Null when no OpenGL 4.5 core context can be made (the cause goes to the debug output).
Direct3D* createDirect3D(unsigned sdkVersion = Direct3D::kSdkVersion);

// Why the last createDirect3D or createDevice failed, said for the program's user (what the
// program needs and what the system offers); empty when it did not fail or has no such words.
const std::string& lastFailureCause();

}  // namespace gfx
