#pragma once
// Device textures: one per share name, shared by every texture object of that name through the
// driver's texture manager, and the link from a texture object to its device texture.
#include <cstdint>
#include <string>

#include "driver3d/dx9/device_object.h"
#include "driver3d/texture.h"
#include "platform/gfx/types.h"
#include "util/base/rsc.h"
#include "util/base/rsc_manager.h"

namespace gfx {
class BaseTexture;
}

namespace Util {
class CBitmap;
}

namespace Driver3D {

class CDriverDX9;

class CD3D9Texture : public Util::CRsc<std::string> {
 public:
  // Takes the share name when the texture is sharable, then creates and uploads.
  CD3D9Texture(CDriverDX9& driver, CTexture& texture);
  ~CD3D9Texture() override;

  const std::string& getKey() const override { return name; }

  // Null when creation or upload failed.
  gfx::BaseTexture* getBaseTexture() const { return baseTexture; }
  gfx::Format getFormat() const { return format; }

  void create(CDriverDX9& driver, CTexture& texture);
  void upload(CDriverDX9& driver, CTexture& texture);
  // Drops the device object, as when the driver lets the device go.
  void releaseBaseTexture();

 private:
  void create2D(CDriverDX9& driver, CTexture2D& texture);
  void createVolume(CDriverDX9& driver, CTexture3D& texture);
  void createCube(CDriverDX9& driver, CCubicTexture& texture);
  void upload2D(CDriverDX9& driver, CTexture2D& texture);
  void uploadVolume(CDriverDX9& driver, CTexture3D& texture);
  void uploadCube(CDriverDX9& driver, CCubicTexture& texture);
  // Fills one level of a 2D texture or of a cube face (face < 0 for 2D); false when the level
  // could not be locked.
  bool uploadLevel(const Util::CBitmap& bitmap, uint32_t level, int face);
  bool uploadSlices(CTexture3D& texture);

  CLiveObject<ELiveObject::DeviceTexture> live;
  gfx::BaseTexture* baseTexture = nullptr;
  std::string name;
  gfx::Format format = gfx::Format::Unknown;
};

using CTextureManagerDX9 = Util::CRscManager<CD3D9Texture>;

class CTextureDrvInfoD3D9 : public CTextureDrvInfo, public IDeviceObject {
 public:
  CTextureDrvInfoD3D9(CDriverDX9& driver, CD3D9Texture* deviceTexture);
  ~CTextureDrvInfoD3D9() override;

  CD3D9Texture* getDeviceTexture() const { return deviceTexture; }
  CDriverDX9* getDriver() const { return driver; }

  // Managed textures survive a reset: only the release of the device reaches them.
  void releaseDeviceObjects() override {}
  void recreateDeviceObjects() override {}
  void detachFromDriver() override;

 private:
  CLiveObject<ELiveObject::TextureDrvInfo> live;
  Util::CSmartPtr<CD3D9Texture> deviceTexture;
  CDriverDX9* driver;
};

}  // namespace Driver3D
