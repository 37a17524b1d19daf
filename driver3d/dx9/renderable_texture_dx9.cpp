// Render-target textures: their device objects, and what a lost device or a resize does to them.
#include "driver3d/dx9/renderable_texture_dx9.h"

#include <cstring>

#include "driver3d/dx9/driver_dx9.h"
#include "platform/gfx/device.h"
#include "platform/gfx/resource.h"
#include "util/image/bitmap.h"

namespace Driver3D {

namespace {

// Kind 4 becomes a D24S8 texture with depth-stencil usage. It is meant to be sampled, so
// getSurface returns null for it.
constexpr int DepthTextureKind = 4;
// Index 27 is the last entry of the format table, A32B32G32R32F: four 4-byte floats, 16 bytes per
// texel. It is the one kind readTexels copies out.
constexpr int Float4Kind = 27;

}  // namespace

gfx::Format cubeTargetFormat(int kind) {
  return kind == CTexture::ColorBuffer ? gfx::Format::A8R8G8B8 : toD3DFormat(kind);
}

// ---- CTexture2DRenderableDX9 ----

CTexture2DRenderableDX9::CTexture2DRenderableDX9(CDriverDX9& owner, int bufferKind, uint32_t w,
                                                 uint32_t h, const std::string& shareName,
                                                 bool inSystemMemory)
    : kind(bufferKind),
      name(shareName),
      width(w),
      height(h),
      systemMemory(inSystemMemory),
      driver(&owner) {
  // Construction only registers the object. needsCreate starts out true, so the first
  // ensureResource or recreateDeviceObjects makes the device object.
  driver->registerDeviceObject(EDeviceObjectKind::RenderTarget2D, this);
}

CTexture2DRenderableDX9::~CTexture2DRenderableDX9() {
  releaseResource();
  // After detachFromDriver the driver is null and the object is already unregistered, so this must
  // be skipped.
  if (driver) driver->unregisterDeviceObject(EDeviceObjectKind::RenderTarget2D, this);
}

bool CTexture2DRenderableDX9::createResource() {
  gfx::Device* device = driver ? driver->getDevice() : nullptr;
  if (!device) return false;
  // The create calls below write straight into the member pointers, so references still held have
  // to be dropped first or they would leak. With no device the method has already returned and
  // keeps what it had.
  releaseResource();
  gfx::Result result;
  // The order of the tests matters: system memory wins over the kind, so such a target is a plain
  // surface even for a depth kind. Each branch fills either surface or texture, and the other
  // stays null after the release above. Kinds without a branch of their own take their format from
  // the index table, for example 8 gives R5G6B5.
  if (systemMemory)
    result = device->createOffscreenPlainSurface(width, height, toD3DFormat(kind),
                                                 gfx::Pool::SystemMem, &surface);
  else if (kind == DepthStencilBuffer)
    result =
        device->createDepthStencilSurface(width, height, gfx::Format::D24S8, 0, 0, false, &surface);
  else if (kind == DepthTextureKind)
    result = device->createTexture(width, height, 1, gfx::Usage::DepthStencil, gfx::Format::D24S8,
                                   gfx::Pool::Default, &texture);
  else if (kind == PBuffer)
    result =
        device->createRenderTarget(width, height, gfx::Format::A8R8G8B8, 0, 0, false, &surface);
  else
    result = device->createTexture(width, height, 1, gfx::Usage::RenderTarget, toD3DFormat(kind),
                                   gfx::Pool::Default, &texture);
  if (gfx::failed(result)) {
    surface = nullptr;
    texture = nullptr;
    return false;
  }
  // Cleared only on success, so an object whose creation failed in ensureResource is tried again
  // at the next call. contentLost is left alone, because a new device object does not bring the
  // old contents back.
  needsCreate = false;
  driver->notify(&IDriver::IDrvEventListener::onTextureCreated);
  return true;
}

bool CTexture2DRenderableDX9::ensureResource() {
  if (needsCreate) createResource();
  // The answer comes from the pointers rather than from createResource, so it also holds when
  // nothing had to be made.
  return surface || texture;
}

void CTexture2DRenderableDX9::releaseResource() {
  gfx::safeRelease(surface);
  gfx::safeRelease(texture);
}

bool CTexture2DRenderableDX9::isContentLost(bool clear) {
  // The flag outlives the recreation of the device object, so the user can still learn afterwards
  // that it must render again. Passing false only looks; passing true also acknowledges the loss.
  const bool lost = contentLost;
  if (clear) contentLost = false;
  return lost;
}

gfx::Surface* CTexture2DRenderableDX9::getSurface() const {
  if (surface) {
    // getSurfaceLevel below hands out a reference of its own. Adding one here gives both paths the
    // same rule: the caller releases what it gets.
    surface->addRef();
    return surface;
  }
  if (!texture || kind == DepthTextureKind) return nullptr;
  gfx::Surface* level = nullptr;
  if (gfx::failed(texture->getSurfaceLevel(0, &level))) return nullptr;
  return level;
}

int CTexture2DRenderableDX9::readTexels(Util::CBitmap& out, bool testOnly) {
  // Results: 4 when there is no system-memory surface or it cannot be locked, 3 when testOnly asks
  // about a readable surface, 2 when the kind is not the float format, 1 when the texels were
  // copied. The test answers before the lock and does not look at the kind.
  if (!systemMemory || !surface) return 4;
  if (testOnly) return 3;
  gfx::LockedRect locked{};
  if (gfx::failed(surface->lockRect(&locked, nullptr, gfx::Lock::ReadOnly))) return 4;
  if (kind != Float4Kind) {
    // The surface is already locked here, so this early return has to unlock it as well.
    surface->unlockRect();
    return 2;
  }
  out.init(width, height, Util::CBitmap::FormatFloat4);
  // Rows are copied one at a time because the surface's pitch may exceed the texels' bytes. A
  // width of 100 gives 1600 bytes per row, packed tightly in the bitmap, while the source advances
  // by the pitch.
  const size_t rowBytes = size_t(width) * 16;
  for (uint32_t y = 0; y < height; ++y)
    std::memcpy(out.getPixels(0) + y * rowBytes,
                static_cast<const uint8_t*>(locked.bits) + size_t(y) * size_t(locked.pitch),
                rowBytes);
  surface->unlockRect();
  return 1;
}

// Only the new size is recorded; the device object follows at the next ensureResource or
// recreateDeviceObjects. Until then getSurface and getTexture return null.
void CTexture2DRenderableDX9::resize(uint32_t newWidth, uint32_t newHeight) {
  releaseResource();
  width = newWidth;
  height = newHeight;
  needsCreate = contentLost = true;
}

void CTexture2DRenderableDX9::releaseDeviceObjects() {
  // Direct3D 9 refuses to reset a device while default-pool resources exist, so the reference must
  // be gone before the reset.
  releaseResource();
  needsCreate = contentLost = true;
}

void CTexture2DRenderableDX9::recreateDeviceObjects() {
  // An object that ensureResource has already made again is left as it is.
  if (needsCreate) createResource();
}

void CTexture2DRenderableDX9::detachFromDriver() {
  releaseResource();
  // With the driver gone createResource fails at its first check, so from here on ensureResource
  // reports false instead of reaching a dead device.
  needsCreate = contentLost = true;
  if (driver) driver->unregisterDeviceObject(EDeviceObjectKind::RenderTarget2D, this);
  driver = nullptr;
}

// ---- CTextureCubicRenderableDX9 ----

CTextureCubicRenderableDX9::CTextureCubicRenderableDX9(CDriverDX9& owner, int bufferKind,
                                                       uint32_t edge, const std::string& shareName)
    : name(shareName), size(edge), kind(bufferKind), driver(&owner) {
  // The cube is created with a single level, so there are no smaller levels to sample.
  setMipMapOn(false);
  driver->registerDeviceObject(EDeviceObjectKind::RenderTargetCube, this);
}

CTextureCubicRenderableDX9::~CTextureCubicRenderableDX9() {
  releaseResource();
  if (driver) driver->unregisterDeviceObject(EDeviceObjectKind::RenderTargetCube, this);
}

bool CTextureCubicRenderableDX9::createResource() {
  gfx::Device* device = driver ? driver->getDevice() : nullptr;
  if (!device) return false;
  // As for the 2D targets, the old cube is released before its pointer is overwritten, and
  // needsCreate is cleared only once the new one exists.
  releaseResource();
  if (gfx::failed(device->createCubeTexture(size, 1, gfx::Usage::RenderTarget,
                                            cubeTargetFormat(kind), gfx::Pool::Default, &cube))) {
    cube = nullptr;
    return false;
  }
  needsCreate = false;
  driver->notify(&IDriver::IDrvEventListener::onTextureCreated);
  return true;
}

bool CTextureCubicRenderableDX9::ensureResource() {
  if (needsCreate) createResource();
  return cube != nullptr;
}

void CTextureCubicRenderableDX9::releaseResource() { gfx::safeRelease(cube); }

bool CTextureCubicRenderableDX9::isContentLost(bool clear) {
  const bool lost = contentLost;
  if (clear) contentLost = false;
  return lost;
}

gfx::Surface* CTextureCubicRenderableDX9::getFaceSurface(int face) const {
  // The range is checked before the cast, so only real face numbers reach the device. The
  // reference from getCubeMapSurface passes to the caller.
  if (!cube || face < 0 || face >= int(NumCubeFaces)) return nullptr;
  gfx::Surface* surface = nullptr;
  if (gfx::failed(cube->getCubeMapSurface(static_cast<gfx::CubeFace>(face), 0, &surface)))
    return nullptr;
  return surface;
}

void CTextureCubicRenderableDX9::resize(uint32_t newSize) {
  releaseResource();
  size = newSize;
  needsCreate = contentLost = true;
}

void CTextureCubicRenderableDX9::releaseDeviceObjects() {
  releaseResource();
  needsCreate = contentLost = true;
}

void CTextureCubicRenderableDX9::recreateDeviceObjects() {
  if (needsCreate) createResource();
}

void CTextureCubicRenderableDX9::detachFromDriver() {
  releaseResource();
  needsCreate = contentLost = true;
  if (driver) driver->unregisterDeviceObject(EDeviceObjectKind::RenderTargetCube, this);
  driver = nullptr;
}

}  // namespace Driver3D
