// Device textures: creation by texture kind, upload of every level, face and slice.
#include "driver3d/dx9/d3d9_texture.h"

#include <algorithm>
#include <cstring>

#include "driver3d/dx9/driver_dx9.h"
#include "platform/d3dx/surface_load.h"
#include "platform/gfx/format.h"
#include "platform/gfx/device.h"
#include "platform/gfx/resource.h"
#include "util/image/bitmap.h"
#include "util/base/trace.h"

namespace Driver3D {

namespace {

gfx::Rect wholeLevel(const Util::CBitmap::CLevel& level) {
  return gfx::Rect{0, 0, int32_t(level.width), int32_t(level.height)};
}

uint32_t levelPitch(const Util::CBitmap::CLevel& level) {
  return uint32_t(Util::CBitmap::getRowBytes(level.width, level.format));
}

// Copies the rows of a level (its rows of blocks, for a block format) to locked memory of
// another pitch.
void copyRows(const Util::CBitmap::CLevel& level, void* destination, int32_t pitch) {
  // Source rows are packed tightly while destination rows lie pitch bytes apart, so the copy goes
  // row by row and leaves any padding untouched.
  const size_t rowBytes = levelPitch(level);
  const uint32_t rows = Util::CBitmap::getRowCount(level.height, level.format);
  auto* out = static_cast<uint8_t*>(destination);
  for (uint32_t y = 0; y < rows; ++y)
    std::memcpy(out + size_t(y) * size_t(pitch), level.pixels.data() + size_t(y) * rowBytes,
                rowBytes);
}

// Colour levels bound for a compressed texture are filled through the surface loader, which
// compresses as it copies. Levels that are blocks already are copied as they are.
bool encodesOnUpload(gfx::Format format, const Util::CBitmap::CLevel& level) {
  return gfx::isCompressed(format) && level.format == Util::CBitmap::FormatRGBA;
}

// Whether a level fills the device level as it is: the same size, and rows (of blocks) of the
// device format's length. A bitmap whose levels differ in format (a stream may hold one) would
// otherwise be cut short or run past the locked memory.
bool fitsDeviceLevel(const Util::CBitmap::CLevel& texels, const gfx::BaseTexture& texture,
                     gfx::Format format, uint32_t level) {
  if (texels.width != texture.levelWidth(level) || texels.height != texture.levelHeight(level))
    return false;
  // The surface loader gets the source pitch and format itself, so equal dimensions are enough
  // here; comparing rows of texels with rows of blocks would wrongly reject the level.
  if (encodesOnUpload(format, texels)) return true;
  // Both comparisons are needed: at 64 x 64, A8R8G8B8 has 64 rows of 256 bytes, while DXT5 has 16
  // rows of blocks, also 256 bytes each.
  return levelPitch(texels) == gfx::rowPitch(format, texels.width) &&
         Util::CBitmap::getRowCount(texels.height, texels.format) ==
             gfx::rowCount(format, texels.height);
}

// Takes over the caller's reference to the surface and releases it whether or not the load
// succeeds. A null surface counts as a failed load, which is how callers learn that fetching the
// surface failed.
bool loadCompressedLevel(gfx::Surface* surface, const Util::CBitmap::CLevel& level) {
  if (!surface) return false;
  const gfx::Result result =
      d3dx::loadSurfaceFromMemory(surface, nullptr, level.pixels.data(), gfx::Format::A8R8G8B8,
                                  levelPitch(level), wholeLevel(level), d3dx::kFilterNone, 0);
  surface->release();
  return gfx::succeeded(result);
}

bool hasLevel(const Util::CBitmap* bitmap) { return bitmap && !bitmap->isEmpty(); }

}  // namespace

// ---- CD3D9Texture ----

CD3D9Texture::CD3D9Texture(CDriverDX9& driver, CTexture& texture) {
  // A texture that is not sharable keeps an empty name, and getKey() returns that.
  if (texture.isSharable()) name = texture.getShareName();
  // create() has to come first: it sets baseTexture and format, and upload() depends on both. If
  // creation fails, baseTexture stays null and upload() returns at once.
  create(driver, texture);
  upload(driver, texture);
}

CD3D9Texture::~CD3D9Texture() { releaseBaseTexture(); }

// The destructor calls this again after a failed upload already has, so the pointer must be null
// once it is released.
void CD3D9Texture::releaseBaseTexture() { gfx::safeRelease(baseTexture); }

void CD3D9Texture::create(CDriverDX9& driver, CTexture& texture) {
  if (!driver.getDevice()) return;
  // The casts below are unchecked, so getTextureType() must agree with the object's real class.
  switch (texture.getTextureType()) {
    case CTexture::Texture2D:
      create2D(driver, static_cast<CTexture2D&>(texture));
      break;
    case CTexture::TextureVolume:
      createVolume(driver, static_cast<CTexture3D&>(texture));
      break;
    case CTexture::TextureCube:
      createCube(driver, static_cast<CCubicTexture&>(texture));
      break;
    default:
      return;
  }
  // Listeners hear of a creation only when a device object exists; a failure shows only as a null
  // baseTexture.
  if (baseTexture) driver.notify(&IDriver::IDrvEventListener::onTextureCreated);
}

void CD3D9Texture::create2D(CDriverDX9& driver, CTexture2D& texture) {
  // A 2D texture without texels has nothing to make a device texture from.
  if (!texture.hasTexels()) return;
  const Util::CBitmap* bitmap = texture.buildTexels();
  if (!hasLevel(bitmap)) return;
  uint32_t levels = 0;
  // The format goes into the member, not a local, because the upload reads it later to decide
  // between a plain copy and compression.
  driver.chooseTextureFormat(*bitmap, format, levels, texture.isCompressible(),
                             gfx::ResourceType::Texture, 0);
  gfx::Texture* created = nullptr;
  // The managed pool lets the levels be locked for filling and keeps the texture alive across a
  // device reset.
  if (gfx::succeeded(driver.getDevice()->createTexture(bitmap->getWidth(0), bitmap->getHeight(0),
                                                       levels, 0, format, gfx::Pool::Managed,
                                                       &created)))
    baseTexture = created;
}

void CD3D9Texture::createVolume(CDriverDX9& driver, CTexture3D& texture) {
  // The first slice stands for the whole volume when the format is chosen; the dimensions come
  // from the texture object. An empty first slice therefore means no device texture, even if later
  // slices hold texels.
  const Util::CBitmap* slice = texture.getSliceTexels(0);
  if (!hasLevel(slice)) return;
  uint32_t levels = 0;
  driver.chooseTextureFormat(*slice, format, levels, texture.isCompressible(),
                             gfx::ResourceType::VolumeTexture, 0);
  gfx::Device* device = driver.getDevice();
  gfx::VolumeTexture* created = nullptr;
  // Volumes are made with a single level, so uploadSlices() fills level 0 only.
  if (gfx::failed(device->createVolumeTexture(texture.getWidth(), texture.getHeight(),
                                              texture.getDepth(), 1, 0, format, gfx::Pool::Managed,
                                              &created))) {
    // When the chosen format is refused, a second attempt uses plain 32-bit colour. Storing it in
    // the member also steers uploadSlices() to the locked copy instead of the DXT5 path.
    format = gfx::Format::A8R8G8B8;
    if (gfx::failed(device->createVolumeTexture(texture.getWidth(), texture.getHeight(),
                                                texture.getDepth(), 1, 0, format,
                                                gfx::Pool::Managed, &created)))
      created = nullptr;
  }
  baseTexture = created;
}

void CD3D9Texture::createCube(CDriverDX9& driver, CCubicTexture& texture) {
  uint32_t edge = 0;
  uint32_t levels = 0;
  bool sized = false;
  // The first face with texels sets the edge, and each later one must match it in width and
  // height. Empty faces are passed over. If face 0 is 128 wide and face 1 is 64, the mismatch is
  // logged and no device texture is made.
  for (uint32_t face = 0; face < NumCubeFaces; ++face) {
    const Util::CBitmap* bitmap = texture.buildTexels(face);
    if (!hasLevel(bitmap)) continue;
    driver.chooseTextureFormat(*bitmap, format, levels, texture.isCompressible(),
                               gfx::ResourceType::CubeTexture, 0);
    if (!sized) {
      edge = bitmap->getWidth(0);
      sized = true;
    } else if (bitmap->getWidth(0) != edge || bitmap->getHeight(0) != edge) {
      Util::debugLog(
          "Required size is %d x %d, found size \t\t\t\t\t\t\t\t         for face %d is %d x %d",
          int(edge), int(edge), int(face), int(bitmap->getWidth(0)), int(bitmap->getHeight(0)));
      return;
    }
  }
  if (!sized) return;
  // uploadCube() applies the same limit, so creation and upload must change together.
  if (!driver.getCaps().mipmappedCubeTextures) levels = 1;
  gfx::CubeTexture* created = nullptr;
  if (gfx::succeeded(driver.getDevice()->createCubeTexture(edge, levels, 0, format,
                                                           gfx::Pool::Managed, &created)))
    baseTexture = created;
}

void CD3D9Texture::upload(CDriverDX9& driver, CTexture& texture) {
  // Without a device object nothing is uploaded and no upload event is sent.
  if (!baseTexture) return;
  switch (texture.getTextureType()) {
    case CTexture::Texture2D:
      upload2D(driver, static_cast<CTexture2D&>(texture));
      break;
    case CTexture::TextureVolume:
      uploadVolume(driver, static_cast<CTexture3D&>(texture));
      break;
    case CTexture::TextureCube:
      uploadCube(driver, static_cast<CCubicTexture&>(texture));
      break;
    default:
      break;
  }
}

// The sign of face decides which type baseTexture is cast to, so it must match the texture's kind.
// A level of the wrong size or row layout also gives false, as does a failed compression, and
// callers then drop the whole device texture.
bool CD3D9Texture::uploadLevel(const Util::CBitmap& bitmap, uint32_t level, int face) {
  const Util::CBitmap::CLevel& texels = bitmap.getLevel(level);
  if (!fitsDeviceLevel(texels, *baseTexture, format, level)) return false;
  if (face < 0) {
    auto* texture = static_cast<gfx::Texture*>(baseTexture);
    if (encodesOnUpload(format, texels)) {
      // Starting from null lets a failed fetch reach loadCompressedLevel() as a null surface,
      // which it reports as false.
      gfx::Surface* surface = nullptr;
      texture->getSurfaceLevel(level, &surface);
      return loadCompressedLevel(surface, texels);
    }
    // The null rectangle locks the entire level; fitsDeviceLevel() has already made sure that the
    // rows to be copied fit into it.
    gfx::LockedRect locked{};
    if (gfx::failed(texture->lockRect(level, &locked, nullptr, 0))) return false;
    copyRows(texels, locked.bits, locked.pitch);
    texture->unlockRect(level);
    return true;
  }
  auto* cube = static_cast<gfx::CubeTexture*>(baseTexture);
  // The index is used directly as the enumeration value, so the texture's faces have to be
  // numbered in the device's face order.
  const auto cubeFace = static_cast<gfx::CubeFace>(face);
  if (encodesOnUpload(format, texels)) {
    gfx::Surface* surface = nullptr;
    cube->getCubeMapSurface(cubeFace, level, &surface);
    return loadCompressedLevel(surface, texels);
  }
  gfx::LockedRect locked{};
  if (gfx::failed(cube->lockRect(cubeFace, level, &locked, nullptr, 0))) return false;
  copyRows(texels, locked.bits, locked.pitch);
  cube->unlockRect(cubeFace, level);
  return true;
}

void CD3D9Texture::upload2D(CDriverDX9& driver, CTexture2D& texture) {
  if (!texture.hasTexels()) return;
  Util::CBitmap* bitmap = texture.buildTexels();
  if (!hasLevel(bitmap)) return;
  // Mipmaps are built before the levels are counted below. Only RGBA bitmaps get them here; other
  // formats keep the levels they came with.
  if (texture.isMipMapOn() && bitmap->getFormat() == Util::CBitmap::FormatRGBA)
    bitmap->buildMipmaps();
  // Every level the device texture was made with is filled: a level left out would sample as
  // undefined texels.
  const uint32_t levels = std::min(bitmap->getNumLevels(), baseTexture->levelCount());
  // The smaller count bounds the loop, so neither side is asked for a level it lacks: 9 levels in
  // the bitmap and 4 on the device upload levels 0 to 3.
  for (uint32_t level = 0; level < levels; ++level) {
    if (!uploadLevel(*bitmap, level, -1)) {
      // A partly filled texture is not kept. This path leaves the texels unreleased and sends no
      // event.
      releaseBaseTexture();
      return;
    }
  }
  // The bitmap belongs to the texture object and must not be used after this call.
  texture.releaseTexels();
  driver.notify(&IDriver::IDrvEventListener::onTextureUploaded);
}

bool CD3D9Texture::uploadSlices(CTexture3D& texture) {
  auto* volume = static_cast<gfx::VolumeTexture*>(baseTexture);
  const uint32_t depth = std::min(texture.getDepth(), baseTexture->levelDepth(0));
  // DXT5 volumes go through the D3DX loader, which compresses each slice as it copies; the other
  // route writes texels straight into locked memory.
  if (format == gfx::Format::DXT5) {
    gfx::Volume* level = nullptr;
    if (gfx::failed(volume->getVolumeLevel(0, &level))) return false;
    for (uint32_t z = 0; z < depth; ++z) {
      const Util::CBitmap* slice = texture.getSliceTexels(z);
      if (hasLevel(slice)) {
        const Util::CBitmap::CLevel& texels = slice->getLevel(0);
        const uint32_t pitch = levelPitch(texels);
        // Each slice is a bitmap of its own, so the source box always spans depth 0 to 1 while the
        // target moves: slice 5 fills depth 5 to 6.
        const gfx::Box box{0, 0, texels.width, texels.height, z, z + 1};
        const gfx::Box source{0, 0, texels.width, texels.height, 0, 1};
        d3dx::loadVolumeFromMemory(level, &box, texels.pixels.data(), gfx::Format::A8R8G8B8, pitch,
                                   pitch * texels.height, source, d3dx::kFilterNone, 0);
      }
      // Texels are let go slice by slice, so those already copied need not stay in memory while
      // later ones are fetched.
      texture.releaseSliceTexels(z);
    }
    // Gives back the reference that getVolumeLevel() handed out.
    level->release();
    return true;
  }
  gfx::LockedBox locked{};
  // One lock covers all slices, and slice z starts z * slicePitch bytes in: with a slice pitch of
  // 16384, slice 3 begins at byte 49152.
  if (gfx::failed(volume->lockBox(0, &locked, nullptr, 0))) return false;
  const uint32_t width = baseTexture->levelWidth(0), height = baseTexture->levelHeight(0);
  for (uint32_t z = 0; z < depth; ++z) {
    const Util::CBitmap* slice = texture.getSliceTexels(z);
    // Slices of another size than the volume's would overrun it, and blocks are no texels of
    // a volume: they are left out.
    if (hasLevel(slice) && slice->getWidth(0) == width && slice->getHeight(0) == height &&
        !Util::CBitmap::isBlockFormat(slice->getFormat()) &&
        Util::CBitmap::getBytesPerPixel(slice->getFormat()) * width <= uint32_t(locked.rowPitch))
      copyRows(slice->getLevel(0),
               static_cast<uint8_t*>(locked.bits) + size_t(z) * locked.slicePitch, locked.rowPitch);
    else  // the lock of the whole volume hands out memory it leaves unset
      std::memset(static_cast<uint8_t*>(locked.bits) + size_t(z) * locked.slicePitch, 0,
                  size_t(locked.slicePitch));
    texture.releaseSliceTexels(z);
  }
  volume->unlockBox(0);
  // Null marks the whole volume as changed, so the managed copy is sent to device memory again.
  volume->addDirtyBox(nullptr);
  return true;
}

void CD3D9Texture::uploadVolume(CDriverDX9& driver, CTexture3D& texture) {
  // False means that the volume level could not be fetched or locked; a slice that does not fit is
  // no failure and does not drop the texture.
  if (!uploadSlices(texture)) {
    releaseBaseTexture();
    return;
  }
  texture.releaseTexels();
  driver.notify(&IDriver::IDrvEventListener::onTextureUploaded);
}

void CD3D9Texture::uploadCube(CDriverDX9& driver, CCubicTexture& texture) {
  // The size is read back from the device texture, which createCube() made from the first face
  // with texels.
  const uint32_t edge = baseTexture->levelWidth(0);
  for (uint32_t face = 0; face < NumCubeFaces; ++face) {
    const Util::CBitmap* bitmap = texture.buildTexels(face);
    // Empty faces, and faces of another size, have nothing that fits the device texture.
    if (!hasLevel(bitmap) || bitmap->getWidth(0) != edge || bitmap->getHeight(0) != edge) continue;
    uint32_t levels = std::min(bitmap->getNumLevels(), baseTexture->levelCount());
    if (!driver.getCaps().mipmappedCubeTextures) levels = 1;
    for (uint32_t level = 0; level < levels; ++level) {
      // A face index is never negative, which selects the cube branch of uploadLevel(). One failed
      // level drops all six faces, including those already filled.
      if (!uploadLevel(*bitmap, level, int(face))) {
        releaseBaseTexture();
        return;
      }
    }
  }
  // Released only after the last face, since the bitmaps read in the loop belong to the texture
  // object.
  texture.releaseTexels();
  driver.notify(&IDriver::IDrvEventListener::onCubeTextureUploaded);
}

// ---- CTextureDrvInfoD3D9 ----

CTextureDrvInfoD3D9::CTextureDrvInfoD3D9(CDriverDX9& owner, CD3D9Texture* texture)
    : deviceTexture(texture), driver(&owner) {
  // Registration lets the driver reach this object through IDeviceObject and detach it when the
  // device goes; the destructor or detachFromDriver() undoes it.
  driver->registerDeviceObject(EDeviceObjectKind::TextureDrvInfo, this);
}

CTextureDrvInfoD3D9::~CTextureDrvInfoD3D9() {
  // After a detach the pointer is null, so an info that outlives its driver does not touch it.
  if (driver) driver->unregisterDeviceObject(EDeviceObjectKind::TextureDrvInfo, this);
}

void CTextureDrvInfoD3D9::detachFromDriver() {
  // Only the driver info lets go of the device texture: the manager may still hold it, and the
  // driver empties the manager itself.
  deviceTexture = nullptr;
  // Unregistering needs the pointer, so it is cleared only afterwards. From then on getDriver()
  // returns null, and a second detach has no effect.
  if (driver) driver->unregisterDeviceObject(EDeviceObjectKind::TextureDrvInfo, this);
  driver = nullptr;
}

}  // namespace Driver3D
