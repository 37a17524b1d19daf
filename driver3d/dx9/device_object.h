#pragma once
// Objects that hold something in the device's video memory, and the counts of live driver
// objects that the driver reports when it releases the device.
//
// A device can be lost, and must be reset before it draws again; a reset succeeds only once
// every object in video memory is gone. So each such object registers with the driver
// (CDriverDX9::registerDeviceObject) under its kind, and the driver walks the kinds in the
// order of EDeviceObjectKind when the device is lost, reset or released.
#include <cstdint>
#include <vector>

namespace Driver3D {

// The order is the order of the walks: shaders go before the targets they draw into, buffers
// before fonts and queries.
enum class EDeviceObjectKind {
  VertexShader,
  PixelShader,
  RenderTarget2D,
  RenderTargetCube,
  VertexBuffer,
  IndexBuffer,
  Font,
  OcclusionQuery,
  TextureDrvInfo,
  Count
};

class IDeviceObject {
 public:
  // The device is lost or about to be reset: free whatever lives in video memory. Runs again
  // while the device stays lost, so it must tolerate finding nothing to free.
  virtual void releaseDeviceObjects() = 0;
  // The device was reset: make again what releaseDeviceObjects freed.
  virtual void recreateDeviceObjects() = 0;
  // The driver releases the device for good. The object frees every device object it holds and
  // forgets the driver; it may unregister, or delete, itself here.
  virtual void detachFromDriver() { releaseDeviceObjects(); }

 protected:
  ~IDeviceObject() = default;
};

// Process-wide counts of live driver objects, reported at release as leaks.
enum class ELiveObject {
  DeviceTexture,
  TextureDrvInfo,
  VertexShaderDrvInfo,
  PixelShaderDrvInfo,
  VertexShaderRecord,
  PixelShaderRecord,
  IndexBuffer,
  Font,
  OcclusionQuery,
  Count
};

int liveObjectCount(ELiveObject kind);

// A member (or base) that counts its owner among the live objects of a kind.
template <ELiveObject Kind>
class CLiveObject {
 public:
  CLiveObject() { change(+1); }
  CLiveObject(const CLiveObject&) { change(+1); }
  CLiveObject& operator=(const CLiveObject&) { return *this; }
  ~CLiveObject() { change(-1); }

 private:
  static void change(int delta);
};

void changeLiveObjectCount(ELiveObject kind, int delta);

template <ELiveObject Kind>
void CLiveObject<Kind>::change(int delta) {
  changeLiveObjectCount(Kind, delta);
}

// Vertex buffers are numbered rather than counted, so that the leak report can name them.
class CVertexBufferNumber {
 public:
  CVertexBufferNumber();
  CVertexBufferNumber(const CVertexBufferNumber&);
  CVertexBufferNumber& operator=(const CVertexBufferNumber&) { return *this; }
  ~CVertexBufferNumber();

  uint32_t get() const { return number; }

 private:
  uint32_t number;
};

// The numbers of the live vertex buffers, in ascending order.
std::vector<uint32_t> liveVertexBufferNumbers();

}  // namespace Driver3D
