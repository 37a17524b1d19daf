// Device textures: sharing by share name, the cache of unused ones, format choice, uploads and
// the creation of render-target textures.
#include <memory>

#include "driver3d/dx9/d3d9_texture.h"
#include "driver3d/dx9/driver_dx9.h"
#include "driver3d/dx9/renderable_texture_dx9.h"
#include "platform/gfx/direct3d.h"
#include "platform/gfx/resource.h"
#include "util/image/bitmap.h"

namespace Driver3D {

namespace {

// The smallest side a texture is compressed from: smaller ones lose too much to the blocks.
constexpr uint32_t MinCompressedSide = 17;

// Both sides must be multiples of the 4-texel block and at least the minimum. Side 16 is too small
// and 18 is not a multiple, so the smallest accepted side is 20.
bool isCompressibleSize(uint32_t width, uint32_t height) {
  return width % 4 == 0 && height % 4 == 0 && width >= MinCompressedSide &&
         height >= MinCompressedSide;
}

// Gives null both for a texture without driver info and for info of another type, so callers need
// one check.
CTextureDrvInfoD3D9* driverInfoOf(const CTexture& texture) {
  return dynamic_cast<CTextureDrvInfoD3D9*>(texture.getDriverInfo());
}

}  // namespace

void CDriverDX9::uploadTexture(CTexture* texture) {
  if (!texture) return;
  const int type = texture->getTextureType();
  // Render targets hold no bitmap to upload; their resource is made by their own classes.
  if (type == CTexture::TextureRenderable2D || type == CTexture::TextureRenderableCube) return;
  attachDeviceTexture(*texture);
}

// Makes sure the texture has driver info belonging to this driver, reusing a shared device texture
// where possible. If it already has one, nothing is uploaded again.
void CDriverDX9::attachDeviceTexture(CTexture& texture) {
  if (CTextureDrvInfoD3D9* info = driverInfoOf(texture)) {
    if (info->getDriver() == this) return;
  }
  // An info left from a driver that let its device go links to nothing: it is replaced.
  if (CTextureDrvInfo* stale = texture.getDriverInfo()) {
    // Unlinked before the delete, so the texture does not point at freed info, even if the method
    // then leaves for want of a device.
    texture.setDriverInfo(nullptr);
    delete stale;
  }
  if (!device) return;

  Util::CSmartPtr<CD3D9Texture> deviceTexture;
  const bool sharable = texture.isSharable() && textureManager;
  if (sharable) {
    CD3D9Texture* found = textureManager->find(texture.getShareName());
    // A cached entry that has lost its device object is passed over, and a new texture is made and
    // inserted instead.
    if (found && found->getBaseTexture()) deviceTexture = found;
  }
  if (!deviceTexture) {
    deviceTexture = new CD3D9Texture(*this, texture);
    if (sharable) textureManager->insert(deviceTexture);
  }
  texture.setDriverInfo(new CTextureDrvInfoD3D9(*this, deviceTexture));
}

// Picks the device format and level count for a bitmap. An empty bitmap or an unlisted format
// leaves both outputs untouched, so the caller must set them beforehand.
void CDriverDX9::chooseTextureFormat(const Util::CBitmap& bitmap, gfx::Format& format,
                                     uint32_t& levels, bool compressible, gfx::ResourceType type,
                                     uint32_t usage) {
  if (bitmap.isEmpty()) return;
  const uint32_t bitmapLevels = bitmap.getNumLevels();
  switch (bitmap.getFormat()) {
    case Util::CBitmap::FormatRGBA: {
      // The checks run from cheap to costly, and direct3d is tested before it is used. If one
      // fails, the bitmap stays uncompressed: a 16 by 16 image becomes A8R8G8B8 whatever the
      // device supports.
      const bool dxt5 =
          compressible && isCompressibleSize(bitmap.getWidth(0), bitmap.getHeight(0)) && direct3d &&
          gfx::succeeded(direct3d->checkDeviceFormat(0, gfx::DeviceType::Hal, gfx::Format::X8R8G8B8,
                                                     usage, type, gfx::Format::DXT5));
      format = dxt5 ? gfx::Format::DXT5 : gfx::Format::A8R8G8B8;
      levels = bitmapLevels;
      break;
    }
    case Util::CBitmap::FormatDUDV:
      format = gfx::Format::V8U8;
      // Offset maps get a single level, however many the bitmap has.
      levels = 1;
      break;
    case Util::CBitmap::FormatAlpha:
      format = gfx::Format::A8;
      levels = bitmapLevels;
      break;
    case Util::CBitmap::FormatLuminance:
      format = gfx::Format::L8;
      levels = bitmapLevels;
      break;
    case Util::CBitmap::FormatFloat4:
      format = gfx::Format::A32B32G32R32F;
      levels = bitmapLevels;
      break;
    case Util::CBitmap::FormatFloat2:
      format = gfx::Format::G32R32F;
      levels = bitmapLevels;
      break;
    // Blocks go to the device as they are, with their levels: the device takes every block
    // format wherever it takes DXT5.
    case Util::CBitmap::FormatDXT1:
      format = gfx::Format::DXT1;
      levels = bitmapLevels;
      break;
    case Util::CBitmap::FormatDXT3:
      format = gfx::Format::DXT3;
      levels = bitmapLevels;
      break;
    case Util::CBitmap::FormatDXT5:
      format = gfx::Format::DXT5;
      levels = bitmapLevels;
      break;
    default:
      break;
  }
}

// Returns the device texture for a sampler, or null if there is none. A new binding first creates
// what is missing; with stillBound set, creation is skipped and just changing texels are uploaded.
gfx::BaseTexture* CDriverDX9::prepareSamplerTexture(CTexture* texture, bool stillBound) {
  if (!texture) return nullptr;
  switch (texture->getTextureType()) {
    case CTexture::TextureRenderable2D: {
      auto* target = static_cast<CTexture2DRenderableDX9*>(texture);
      if (!stillBound) target->ensureResource();
      return target->getTexture();
    }
    case CTexture::TextureRenderableCube: {
      auto* target = static_cast<CTextureCubicRenderableDX9*>(texture);
      if (!stillBound) target->ensureResource();
      return target->getTexture();
    }
    default:
      break;
  }
  if (!stillBound) attachDeviceTexture(*texture);
  CTextureDrvInfoD3D9* info = driverInfoOf(*texture);
  CD3D9Texture* deviceTexture = info ? info->getDeviceTexture() : nullptr;
  if (!deviceTexture) return nullptr;
  if (stillBound && texture->hasChangingTexels()) deviceTexture->upload(*this, *texture);
  return deviceTexture->getBaseTexture();
}

CTexture* CDriverDX9::createRenderableTexture2D(int format, uint32_t width, uint32_t height,
                                                const std::string& name, bool lockable) {
  if (!device) return nullptr;
  auto target =
      std::make_unique<CTexture2DRenderableDX9>(*this, format, width, height, name, lockable);
  // On failure the unique_ptr deletes the half-made target; on success release hands ownership to
  // the caller.
  if (!target->createResource()) return nullptr;
  return target.release();
}

CTexture* CDriverDX9::createRenderableCubeTexture(int format, uint32_t size,
                                                  const std::string& name) {
  // Cube targets are refused in the FP16 format before anything is allocated.
  if (!device || format == CTexture::ColorBufferFP16) return nullptr;
  auto target = std::make_unique<CTextureCubicRenderableDX9>(*this, format, size, name);
  if (!target->createResource()) return nullptr;
  return target.release();
}

// The manager is created by the first call made while a device exists. Until then
// attachDeviceTexture shares nothing, and each texture gets its own device copy.
void CDriverDX9::setTextureCacheLimit(uint32_t limit) {
  if (!textureManager) {
    // Nothing is cached once the device is gone.
    if (!device) return;
    textureManager = new CTextureManagerDX9;
  }
  textureManager->setMemoryBudget(limit);
}

// Sharing stops after this until setTextureCacheLimit makes a new manager.
void CDriverDX9::releaseTextureManager() { textureManager = nullptr; }

}  // namespace Driver3D
