// Device loss, reset and release, the registries of device objects and the event listeners.
#include <algorithm>
#include <initializer_list>
#include <stdexcept>

#include "driver3d/dx9/display_mode.h"
#include "driver3d/dx9/driver_dx9.h"
#include "driver3d/dx9/video_memory.h"
#include "platform/gfx/device.h"
#include "platform/gfx/direct3d.h"
#include "platform/system/window.h"
#include "util/base/trace.h"
#include "util/base/trace_detail.h"

namespace Driver3D {

// --- Registries ---

void CDriverDX9::registerDeviceObject(EDeviceObjectKind kind, IDeviceObject* object) {
  // Null and repeated registrations are ignored. One entry per object and kind means
  // walkDeviceObjects calls its hook once per walk. The registry holds plain pointers and owns
  // nothing, so an object has to unregister before it is destroyed.
  if (!object || isDeviceObjectRegistered(kind, object)) return;
  deviceObjects[static_cast<int>(kind)].push_back(object);
}

// Harmless for an object that is not registered, for instance after release has emptied the
// registries.
void CDriverDX9::unregisterDeviceObject(EDeviceObjectKind kind, IDeviceObject* object) {
  std::vector<IDeviceObject*>& objects = deviceObjects[static_cast<int>(kind)];
  objects.erase(std::remove(objects.begin(), objects.end(), object), objects.end());
}

bool CDriverDX9::isDeviceObjectRegistered(EDeviceObjectKind kind, IDeviceObject* object) const {
  const std::vector<IDeviceObject*>& objects = deviceObjects[static_cast<int>(kind)];
  return std::find(objects.begin(), objects.end(), object) != objects.end();
}

size_t CDriverDX9::getNumDeviceObjects(EDeviceObjectKind kind) const {
  return deviceObjects[static_cast<int>(kind)].size();
}

// Calls one hook on the objects of each given kind, in the order the kinds are listed, so callers
// use the list to fix the order of release or creation. Objects that register under a kind during
// its walk are not visited in that walk.
void CDriverDX9::walkDeviceObjects(std::initializer_list<EDeviceObjectKind> kinds,
                                   void (IDeviceObject::*operation)()) {
  for (EDeviceObjectKind kind : kinds) {
    // An object may unregister itself, or others, from inside its hook: walk a copy and skip
    // whatever has left the registry meanwhile.
    const std::vector<IDeviceObject*> snapshot = deviceObjects[static_cast<int>(kind)];
    for (IDeviceObject* object : snapshot)
      if (isDeviceObjectRegistered(kind, object)) (object->*operation)();
  }
}

// --- Listeners ---

void CDriverDX9::addEventListener(IDrvEventListener* listener) {
  if (listener) listeners.insert(listener);
}

void CDriverDX9::removeEventListener(IDrvEventListener* listener) { listeners.erase(listener); }

bool CDriverDX9::hasEventListener(IDrvEventListener* listener) {
  return listeners.count(listener) != 0;
}

// Walks the container itself, not a copy as walkDeviceObjects does, so a listener must not remove
// itself from inside the call.
void CDriverDX9::notify(void (IDrvEventListener::*operation)()) {
  for (IDrvEventListener* listener : listeners) (listener->*operation)();
}

// --- Loss and reset ---

void CDriverDX9::releaseDeviceDependentObjects() {
  using Kind = EDeviceObjectKind;
  // Textures and shaders are let go before the surfaces and buffers. This method runs again on
  // each check while the device stays lost, so the hooks must accept being called when there is
  // nothing left to release.
  unbindSamplerTextures();
  releaseShaderObjects();
  walkDeviceObjects({Kind::VertexShader, Kind::PixelShader}, &IDeviceObject::releaseDeviceObjects);
  releaseDeviceSurfaces();
  // Set before the render target binding is reset, as resetDevice also does.
  multisampled = displayMode.multiSampleCount != 0;
  resetRenderTargetBinding();
  walkDeviceObjects({Kind::RenderTarget2D, Kind::RenderTargetCube, Kind::VertexBuffer,
                     Kind::IndexBuffer, Kind::Font, Kind::OcclusionQuery},
                    &IDeviceObject::releaseDeviceObjects);
}

// More than a query: unless the answer is DeviceUsable or there is no device, the device-dependent
// objects have been released by the time it returns. A missing device is reported as lost.
int CDriverDX9::checkDeviceState() {
  if (!device) return DeviceLost;
  const gfx::Result state = device->testCooperativeLevel();
  if (state == gfx::Result::DeviceLost) {
    releaseDeviceDependentObjects();
    return DeviceLost;
  }
  // A pending reset forces the reset path even when the device itself reports that it is fine.
  if (!resetPending && state != gfx::Result::DeviceNotReset) return DeviceUsable;
  releaseDeviceDependentObjects();
  return DeviceNeedsReset;
}

void CDriverDX9::resetDevice() {
  using Kind = EDeviceObjectKind;
  // While the device is still lost this returns with the objects already released, and a later
  // call does the rest once a reset is possible.
  if (checkDeviceState() != DeviceNeedsReset) return;
  // Direct3D 9 refuses a reset while resources in the default pool exist, so the streamed buffers
  // must go too; checkDeviceState does not release them.
  releaseStreamedBuffers();
  const gfx::Result result = device->reset(presentParameters);
  if (gfx::failed(result)) {
    // Nothing can be made on a device that was not reset; the pending reset stays, so the
    // next check answers "must be reset" again.
    Util::debugLog("Couldn't reset the D3D device (%s)", gfx::resultName(result));
    resetPending = true;
    return;
  }
  // The surfaces from before the reset are gone, so new ones are fetched before the render target
  // binding is set up again.
  fetchDeviceSurfaces();
  multisampleDepth = nullptr;
  if (displayMode.multiSampleCount != 0) createMultisampleDepth();
  multisampled = displayMode.multiSampleCount != 0;
  resetRenderTargetBinding();
  walkDeviceObjects({Kind::VertexShader, Kind::PixelShader, Kind::RenderTarget2D,
                     Kind::RenderTargetCube, Kind::VertexBuffer, Kind::IndexBuffer},
                    &IDeviceObject::recreateDeviceObjects);
  // The streamed buffers come back before the fonts are recreated; occlusion queries follow at the
  // very end.
  allocateStreamedBuffers();
  walkDeviceObjects({Kind::Font}, &IDeviceObject::recreateDeviceObjects);
  // A reset puts the device's render states back to their defaults, so the driver's own have to be
  // set up again.
  resetRenderStates();
  // Cleared only after the objects are back. If a step above throws, a pending reset stays pending
  // and the next check asks for it again.
  resetPending = false;
  // Done once after a return to windowed mode; clearing the flag keeps later resets from moving
  // the window again.
  if (!displayMode.fullscreen && restoreWindowFrame && window) {
    window->setWindowPos(sys::ZOrder::NotTopmost, windowRectFromMode(displayMode),
                         sys::PosNoCopyBits | sys::PosDeferErase);
    restoreWindowFrame = false;
  }
  updateClientRect();
  walkDeviceObjects({Kind::OcclusionQuery}, &IDeviceObject::recreateDeviceObjects);
}

// --- Release ---

void CDriverDX9::release() {
  // The failure is only remembered here and thrown as the last step. Without a device, the window
  // and the cached state are still cleaned up.
  bool resetFailed = false;
  multisampleDepth = nullptr;
  releaseDeviceSurfaces();
  releaseUtil3D();
  if (window) window->setUserData(nullptr);
  if (device) {
    using Kind = EDeviceObjectKind;
    releaseStreamedBuffers();
    releaseShaderObjects();
    // Detaches the objects instead of merely releasing their device parts, because they may live
    // on after the driver lets go of the device.
    walkDeviceObjects(
        {Kind::VertexShader, Kind::PixelShader, Kind::OcclusionQuery, Kind::TextureDrvInfo},
        &IDeviceObject::detachFromDriver);
    releaseTextureManager();
    resetRenderTargetBinding();
    walkDeviceObjects({Kind::RenderTarget2D, Kind::RenderTargetCube, Kind::VertexBuffer,
                       Kind::IndexBuffer, Kind::Font},
                      &IDeviceObject::detachFromDriver);
    // Drops whatever is still registered, so no pointer to an object that outlives this release
    // stays behind.
    for (std::vector<IDeviceObject*>& objects : deviceObjects) objects.clear();
    if (displayMode.fullscreen) resetFailed = !resetToWindowedForRelease();
    multisampleDepth = nullptr;
    drvWnd.device = nullptr;
    setVideoMemoryDevice(nullptr);
    // The return value is the number of references left. Anything but zero means something else
    // still holds the device, and the pointer remains valid for the question below.
    const bool deviceOutlivesDriver = device->release() != 0;
    // Still alive, so still safe to ask: only now are the bindings gone that are no leak.
    if (deviceOutlivesDriver) deviceSurvivors = device->liveObjectsText();
    // An empty text would look like a clean release, so a general one takes its place.
    if (deviceOutlivesDriver && deviceSurvivors.empty())
      deviceSurvivors = "references to the device or its buffers";
    device = nullptr;
    writeLeakReport();
    if (deviceOutlivesDriver) keepWindowForLeakedDevice();
  }
  destroyWindow();
  windowState = CWindowState();
  resetPending = restoreWindowFrame = false;
  resetCachedStates();
  setTextureCacheLimit(0);
  // Reported only now, so that a failed reset still leaves nothing behind.
  if (resetFailed) throw std::runtime_error("Couldn't reset the D3D device");
}

// Takes the device out of fullscreen by resetting it to a 100 by 100 window at the origin. If that
// fails and multisampling was on, it tries once more without. displayMode keeps the windowed
// values afterwards; false makes release throw at its end.
bool CDriverDX9::resetToWindowedForRelease() {
  CDisplayMode windowed = displayMode;
  windowed.fullscreen = false;
  windowed.x = windowed.y = 0;
  windowed.width = windowed.height = 100;
  displayMode = windowed;
  SDL_Window* deviceWindow = window ? window->sdlWindow() : nullptr;
  presentParameters = presentParametersFromMode(displayMode, *direct3d, deviceWindow);
  if (gfx::succeeded(device->reset(presentParameters))) return true;
  if (displayMode.multiSampleCount == 0) return false;
  displayMode.multiSampleCount = 0;
  presentParameters = presentParametersFromMode(displayMode, *direct3d, deviceWindow);
  return gfx::succeeded(device->reset(presentParameters));
}

void CDriverDX9::keepWindowForLeakedDevice() {
  // Objects that were never released still hold the device, and the device draws into this
  // window until the last of them goes: closing the window under it would leave the device
  // without a context. So the window is hidden and kept for the rest of the run.
  Util::debugLog("The D3D device is still in use after release: its window is kept");
  // Allocated and never deleted, so that static destruction at exit does not close the windows
  // while a device may still use them.
  static auto* keptWindows = new std::vector<std::unique_ptr<sys::Window>>;
  if (!window) return;
  window->setUserData(nullptr);
  window->show(sys::ShowCommand::Hide);
  // Moving the window out leaves the member empty, so the destroyWindow call that follows in
  // release no longer has this window to close.
  keptWindows->push_back(std::move(window));
  drvWnd.window = nullptr;
}

// Logs how many objects of each kind are still alive. It runs after the driver has dropped its own
// references, so what is counted is held elsewhere.
void CDriverDX9::writeLeakReport() {
  auto line = [](const char* text, long count) { Util::debugDetail("%s%ld", text, count); };
  auto live = [&line](const char* text, ELiveObject kind) { line(text, liveObjectCount(kind)); };
  live("Num tex Rsc Left = ", ELiveObject::DeviceTexture);
  live("Num tex_drv_info    Rsc Left = ", ELiveObject::TextureDrvInfo);
  live("Num vertex_shader   Rsc Left = ", ELiveObject::VertexShaderDrvInfo);
  live("Num pixel_shader    Rsc Left = ", ELiveObject::PixelShaderDrvInfo);
  live("Num shared_vertex_shader   Rsc Left = ", ELiveObject::VertexShaderRecord);
  live("Num shared_pixel_shader    Rsc Left = ", ELiveObject::PixelShaderRecord);
  // Vertex buffers are fetched as a list of numbers rather than a count, so each one left over can
  // be named in the log.
  const std::vector<uint32_t> vertexBuffers = liveVertexBufferNumbers();
  line("Num vertex_buffer   Rsc Left = ", static_cast<long>(vertexBuffers.size()));
  for (uint32_t number : vertexBuffers) Util::debugLog("VB %u was not freed", number);
  live("Num index_buffer    Rsc Left = ", ELiveObject::IndexBuffer);
  live("Num font\t\t     Rsc Left = ", ELiveObject::Font);
  live("Num occlusion query Rsc Left = ", ELiveObject::OcclusionQuery);
}

}  // namespace Driver3D
