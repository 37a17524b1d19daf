// The driver's shell: creation of the device, display modes, scenes, clears and presents.
#include "driver3d/dx9/driver_dx9.h"

#include <stdexcept>

#include "driver3d/dx9/display_mode.h"
#include "driver3d/dx9/video_memory.h"
#include "platform/gfx/device.h"
#include "platform/gfx/direct3d.h"
#include "platform/system/window.h"
#include "util/base/trace.h"
#include "util/files/memory_file.h"

namespace Driver3D {

namespace {

// The display formats the adapter lists modes for, with the bits they stand for.
struct CAdapterFormat {
  gfx::Format format;
  int bitsPerPixel;
};
// Two 32-bit formats are listed, so an adapter that offers a size under both yields it twice in
// getDisplayModes(); nothing there removes duplicates.
constexpr CAdapterFormat DisplayFormats[] = {
    {gfx::Format::X8R8G8B8, 32}, {gfx::Format::A8R8G8B8, 32}, {gfx::Format::R5G6B5, 16}};

std::list<std::string> toList(const std::vector<std::string>& names) {
  return std::list<std::string>(names.begin(), names.end());
}

// Why the platform could not give the device, in the user's terms and with what the user can
// do, first; then the device's own text.
std::string withCause(const std::string& text) {
  const std::string& cause = gfx::lastFailureCause();
  return cause.empty() ? text : cause + "\n(" + text + ")";
}

}  // namespace

CDriverDX9::CDriverDX9() = default;

CDriverDX9::~CDriverDX9() {
  // A destructor must not throw: a failure while releasing is only logged.
  try {
    release();
  } catch (const std::exception& error) {
    Util::debugLog("Driver release failed: %s", error.what());
  } catch (...) {
    Util::debugLog("Driver release failed");
  }
  // Runs even when release() threw, and comes last because the device was created from this
  // interface.
  gfx::safeRelease(direct3d);
}

// Has to run before create(), which makes the device through this interface. The mode lists need
// only this step, not a device.
void CDriverDX9::createDirect3D() {
  direct3d = gfx::createDirect3D(gfx::Direct3D::kSdkVersion);
  if (!direct3d) throw std::runtime_error(withCause("Unable to create D3D interface !"));
}

// The order matters. The window comes first because the device is created on it, and the surfaces
// are fetched before createMultisampleDepth() reads their size. The sample count is tested only
// after createDevice(), whose fallback may have set it to 0.
void CDriverDX9::create(const CDisplayMode& mode, const char* title, bool show,
                        uint32_t textureCacheLimit) {
  windowState.maximised = true;
  windowState.shown = windowState.minimised = windowState.active = windowState.sizing = false;
  displayMode = withClampedMultiSample(mode);
  deviceSurvivors.clear();

  createWindow(title, show);
  createDevice();
  fetchDeviceSurfaces();
  allocateStreamedBuffers();
  fillCaps();
  setDefaultDeviceStates();
  if (displayMode.multiSampleCount != 0) createMultisampleDepth();
  multisampled = displayMode.multiSampleCount != 0;
  updateClientRect();
  frameCount = 0;
  try {
    initUtil3D();
  } catch (...) {
    release();
    throw;
  }
  setTextureCacheLimit(textureCacheLimit);
  // The device starts with its own defaults: make it and the state cache agree.
  resetRenderStates();
}

void CDriverDX9::createDevice() {
  SDL_Window* deviceWindow = window->sdlWindow();
  presentParameters = presentParametersFromMode(displayMode, *direct3d, deviceWindow);
  const uint32_t behaviour =
      gfx::CreateFlags::HardwareVertexProcessing | gfx::CreateFlags::PureDevice;
  gfx::Result result = direct3d->createDevice(0, gfx::DeviceType::Hal, deviceWindow, behaviour,
                                              &presentParameters, &device);
  // Multisampling is what a device most often cannot offer: try once more without it.
  if (gfx::failed(result) && displayMode.multiSampleCount != 0) {
    displayMode.multiSampleCount = 0;
    // Rebuilt rather than patched, because the swap effect depends on the count: with 4 samples it
    // was Discard, with 0 it becomes Flip.
    presentParameters = presentParametersFromMode(displayMode, *direct3d, deviceWindow);
    result = direct3d->createDevice(0, gfx::DeviceType::Hal, deviceWindow, behaviour,
                                    &presentParameters, &device);
  }
  if (gfx::failed(result)) {
    device = nullptr;
    throw std::runtime_error(withCause(deviceCreationError(result)));
  }
  drvWnd.device = device;
  setVideoMemoryDevice(device);
}

// In Direct3D 9 both calls add a reference to the surface, and a reset fails while the back buffer
// is still referenced, so releaseDeviceSurfaces() must give them back first.
void CDriverDX9::fetchDeviceSurfaces() {
  device->getBackBuffer(0, 0, gfx::BackBufferType::Mono, &backBuffer);
  device->getDepthStencilSurface(&deviceDepthStencil);
}

void CDriverDX9::releaseDeviceSurfaces() {
  gfx::safeRelease(backBuffer);
  gfx::safeRelease(deviceDepthStencil);
}

void CDriverDX9::fillCaps() {
  gfx::Caps deviceCaps{};
  device->getDeviceCaps(&deviceCaps);
  CDeviceCounts counts;
  fillDriverCaps(deviceCaps, *direct3d, caps, counts);
  numTextureStages = counts.numTextureStages;
  numSamplers = counts.numSamplers;
  numStreams = counts.numStreams;
  maxClipPlanes = counts.maxClipPlanes;
}

// With Keep for all three outcomes and a comparison that always passes, turning the stencil test
// on changes nothing until other states are set. The masks of 255 cover the 8 stencil bits of
// D24S8.
void CDriverDX9::setDefaultDeviceStates() {
  using gfx::RenderState;
  const uint32_t keep = static_cast<uint32_t>(gfx::StencilOp::Keep);
  device->setRenderState(RenderState::StencilEnable, 0);
  device->setRenderState(RenderState::StencilFail, keep);
  device->setRenderState(RenderState::StencilZFail, keep);
  device->setRenderState(RenderState::StencilPass, keep);
  device->setRenderState(RenderState::StencilFunc, static_cast<uint32_t>(gfx::Compare::Always));
  device->setRenderState(RenderState::StencilRef, 0);
  device->setRenderState(RenderState::StencilMask, 255);
  device->setRenderState(RenderState::StencilWriteMask, 255);
  // The viewport is drawn through the scissor rectangle, so the test stays on for good.
  device->setRenderState(RenderState::ScissorTestEnable, 1);
}

// The size is read from the back buffer rather than the mode, so fetchDeviceSurfaces() must have
// run; without a back buffer it would be 0 by 0.
void CDriverDX9::createMultisampleDepth() {
  multisampleDepth =
      createRenderableTexture2D(0, getBackBufferWidth(), getBackBufferHeight(), "", false);
}

// Needs the interface but no device; without the interface the list is just empty. A mode that
// cannot be read is skipped, so the result may be shorter than the adapter's count.
void CDriverDX9::getDisplayModes(std::vector<CDisplayMode>& modes) {
  modes.clear();
  if (!direct3d) return;
  for (const CAdapterFormat& adapterFormat : DisplayFormats) {
    const uint32_t count = direct3d->getAdapterModeCount(0, adapterFormat.format);
    for (uint32_t index = 0; index < count; ++index) {
      gfx::DisplayMode mode;
      if (gfx::failed(direct3d->enumAdapterModes(0, adapterFormat.format, index, &mode))) continue;
      CDisplayMode entry;
      entry.x = entry.y = 0;
      entry.width = static_cast<int>(mode.width);
      entry.height = static_cast<int>(mode.height);
      entry.bitsPerPixel = adapterFormat.bitsPerPixel;
      entry.fullscreen = true;
      entry.multiSampleCount = 0;
      modes.push_back(entry);
    }
  }
}

// Unlike getDisplayModes(), this asks for a single format, takes the bits from the format each
// mode reports, and marks the entries as windowed.
void CDriverDX9::getAdapterModes(std::vector<CDisplayMode>& modes) {
  modes.clear();
  if (!direct3d) return;
  const uint32_t count = direct3d->getAdapterModeCount(0, gfx::Format::A8R8G8B8);
  for (uint32_t index = 0; index < count; ++index) {
    gfx::DisplayMode mode;
    if (gfx::failed(direct3d->enumAdapterModes(0, gfx::Format::A8R8G8B8, index, &mode))) continue;
    if (mode.format != gfx::Format::A8R8G8B8 && mode.format != gfx::Format::R5G6B5) continue;
    CDisplayMode entry;
    entry.width = static_cast<int>(mode.width);
    entry.height = static_cast<int>(mode.height);
    entry.bitsPerPixel = mode.format == gfx::Format::R5G6B5 ? 16 : 32;
    entry.fullscreen = false;
    entry.multiSampleCount = 0;
    modes.push_back(entry);
  }
}

void CDriverDX9::getMultiSampleTypes(const CDisplayMode& mode, std::vector<uint32_t>& counts) {
  counts.clear();
  if (!direct3d) return;
  const gfx::Format surfaceFormat = backBufferFormat(mode);
  const bool windowed = !mode.fullscreen;
  for (int count = 0; count < 16; ++count) {
    // One sample means none here: clampMultiSampleCount() turns 1 into 0, which the loop has
    // already tried.
    if (count == 1) continue;
    const bool surfaceOk = gfx::succeeded(direct3d->checkDeviceMultiSampleType(
        0, gfx::DeviceType::Hal, surfaceFormat, windowed, count, nullptr));
    const bool depthOk = gfx::succeeded(direct3d->checkDeviceMultiSampleType(
        0, gfx::DeviceType::Hal, gfx::Format::D24S8, windowed, count, nullptr));
    // The back buffer and its automatic depth surface share one sample count, so a count is
    // offered only when both formats support it.
    if (surfaceOk && depthOk) counts.push_back(static_cast<uint32_t>(count));
  }
}

// Nothing is sent to the device here: the new parameters are stored and the reset is left pending.
// Building them can throw for a windowed mode and comes first, so that failure leaves the current
// mode as it was.
void CDriverDX9::setDisplayMode(const CDisplayMode& mode) {
  const CDisplayMode next = withClampedMultiSample(mode);
  presentParameters =
      presentParametersFromMode(next, *direct3d, window ? window->sdlWindow() : nullptr);
  resetPending = true;
  // Compares the old mode with the new one, so it must come before displayMode is overwritten.
  if (displayMode.fullscreen && !next.fullscreen) restoreWindowFrame = true;
  displayMode = next;
}

const CDisplayMode& CDriverDX9::getDisplayMode() { return displayMode; }

bool CDriverDX9::isFullscreen() { return displayMode.fullscreen; }

uint32_t CDriverDX9::getAvailableTextureMem() {
  return device ? device->getAvailableTextureMem() : 0;
}

// Asks the surface itself, since displayMode may already describe a mode whose reset is still
// pending. Returns 0 when there is no back buffer or it cannot be described.
uint32_t CDriverDX9::getBackBufferWidth() {
  gfx::SurfaceDesc desc{};
  if (!backBuffer || gfx::failed(backBuffer->getDesc(&desc))) return 0;
  return desc.width;
}

uint32_t CDriverDX9::getBackBufferHeight() {
  gfx::SurfaceDesc desc{};
  if (!backBuffer || gfx::failed(backBuffer->getDesc(&desc))) return 0;
  return desc.height;
}

CDrvWnd* CDriverDX9::getWindow() { return &drvWnd; }

void CDriverDX9::getWindowState(CWindowState& state) { state = windowState; }

const CDriverCaps& CDriverDX9::getCaps() { return caps; }

int CDriverDX9::reservedSlot() { return 0; }

// The flags change even without a device. Before the first scene both sceneEnded and inScene are
// false, so one is not simply the opposite of the other.
void CDriverDX9::beginScene() {
  if (device) device->beginScene();
  sceneEnded = false;
  inScene = true;
}

void CDriverDX9::endScene() {
  if (device) device->endScene();
  sceneEnded = true;
  inScene = false;
}

bool CDriverDX9::isSceneEnded() { return sceneEnded; }

void CDriverDX9::clear(uint32_t flags, const Util::CRGBA& colour, float depth, uint32_t stencil) {
  uint32_t deviceFlags = 0;
  if (flags & ClearColour) deviceFlags |= gfx::ClearFlags::Target;
  if (flags & ClearStencil) deviceFlags |= gfx::ClearFlags::Stencil;
  if (flags & ClearDepth) deviceFlags |= gfx::ClearFlags::ZBuffer;
  // Bits outside the three above are dropped, so a call with none of them clears nothing.
  if (!device || deviceFlags == 0) return;
  const uint32_t argb = gfx::colorArgb(colour.a, colour.r, colour.g, colour.b);
  device->clear(0, nullptr, deviceFlags, argb, depth, stencil);
}

// Counts the frame and empties the statistics even without a device. The statistics start afresh
// here, so a frame's figures have to be read before this call.
void CDriverDX9::present() {
  if (device) device->present();
  ++frameCount;
  stats = CDriverStats();
}

uint64_t CDriverDX9::getFrameCount() { return frameCount; }

void CDriverDX9::registerMemoryFile(const std::string& path, const std::vector<uint8_t>* bytes) {
  Util::registerMemoryFile(path, bytes);
}

// Appends to the caller's list, unlike the mode queries, which clear theirs first. The names pass
// through a temporary list because splice moves nodes from one list to another.
void CDriverDX9::getMemoryFileNames(std::list<std::string>& names) {
  std::vector<std::string> found;
  Util::getMemoryFileNames(found);
  names.splice(names.end(), toList(found));
}

void CDriverDX9::getAccessedFiles(std::list<std::string>& names) {
  std::vector<std::string> found;
  Util::getAccessedFiles(found);
  names.splice(names.end(), toList(found));
}

}  // namespace Driver3D
