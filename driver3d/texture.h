#pragma once
// Textures: the device-independent description of an image that the driver turns into a device
// texture on demand. A texture carries its sampler settings, a few flags, the means to produce
// its texels on the CPU and a link to the driver-side object attached on first upload.
#include <cstdint>
#include <string>

#include "util/base/class_registry.h"
#include "util/base/obs_ptr.h"
#include "util/base/smart_ptr.h"

namespace Util {
class CBitmap;
class IMStream;
}  // namespace Util

namespace Driver3D {

// The driver's side of a texture; the texture owns it and deletes it with itself.
class CTextureDrvInfo : public Util::CObsPtrTarget {
 public:
  ~CTextureDrvInfo() override;
};

// Number of cube faces, in the device's order +X, -X, +Y, -Y, +Z, -Z.
constexpr uint32_t NumCubeFaces = 6;

class CTexture : public Util::CRefCounter, public Util::CObsPtrTarget, public Util::IStreamable {
 public:
  // Render-target format kinds: the renderable format indices 0..27 (see toD3DFormat). Four are
  // named; 4 is a depth texture, 5..27 are textures of the formats of the index table.
  enum TBufferType : int {
    DepthStencilBuffer = 0,
    ColorBuffer = 1,
    ColorBufferFP16 = 2,
    PBuffer = 3,
  };

  // What getTextureType answers.
  enum TTextureType : int {
    Texture2D = 0,
    TextureVolume = 1,
    TextureCube = 2,
    TextureRenderable2D = 3,
    TextureRenderableCube = 4,
  };

  // Sampler values: filters 0 point, 1 linear, anything else none; addressing 0 clamp, 1 wrap,
  // 2 mirror, 3 mirror once.
  enum : int32_t { FilterPoint = 0, FilterLinear = 1, FilterNone = 2 };
  enum : int32_t { AddressClamp = 0, AddressWrap = 1, AddressMirror = 2, AddressMirrorOnce = 3 };

  // The name of a buffer type value: the four named kinds, else
  // "unknown CTexture::TBufferType value".
  static const char* getBufferTypeName(int type);

  CTexture() = default;
  ~CTexture() override;

  // The renderable format index; plain textures are A8R8G8B8 (6).
  virtual int getBufferType() const { return 6; }
  // A fixed answer per kind: false only for renderable 2D textures, which cannot be given texels
  // from the CPU.
  virtual bool hasCpuTexels() const { return true; }
  // The driver may share one device texture among every texture of the same share name.
  virtual bool isSharable() const { return true; }
  // A bound texture that answers true is uploaded again every time the driver binds it.
  virtual bool hasChangingTexels() const { return false; }
  virtual int getTextureType() const = 0;
  // Drops the CPU texels after upload; the next build produces them again.
  virtual void releaseTexels() = 0;
  virtual const std::string& getShareName() const = 0;
  virtual uint32_t getTexCoordDimension() const = 0;
  // Renderable textures report once that their contents were lost (device reset, resize).
  virtual bool isContentLost(bool clear);
  // 0 for kinds that do not know their size before their texels are built.
  virtual uint32_t getWidth() const { return 0; }
  virtual uint32_t getHeight() const { return 0; }
  // Reads the texels back from the device copy: 0 nothing read, 1 read, 2 wrong format, 3 a
  // test call that would read, 4 not readable.
  virtual int readTexels(Util::CBitmap& out, bool testOnly);
  virtual const char* getFileName() const { return ""; }
  // The file names of the six faces of a composite cube; other kinds leave them alone.
  virtual void getFaceFileNames(std::string (&names)[NumCubeFaces]) const { (void)names; }

  // The base record 'text'.
  void serial(Util::IMStream& stream) override;

  // Sampler settings: each setter stores its value unchecked and marks the settings dirty.
  void setMinFilter(int32_t filter);
  void setMagFilter(int32_t filter);
  void setMipFilter(int32_t filter);
  void setWrapU(int32_t mode);
  void setWrapV(int32_t mode);
  void setWrapW(int32_t mode);
  // Point sampling without mip-mapping.
  void setNearestSampling();
  void setMipMapOn(bool on) { mipMapOn = on; }
  void setCompressible(bool on) { compressible = on; }
  void setProjected(bool on) { projected = on; }

  int32_t getMinFilter() const { return minFilter; }
  int32_t getMagFilter() const { return magFilter; }
  int32_t getMipFilter() const { return mipFilter; }
  int32_t getWrapU() const { return addressU; }
  int32_t getWrapV() const { return addressV; }
  int32_t getWrapW() const { return addressW; }
  bool isProjected() const { return projected; }
  bool isMipMapOn() const { return mipMapOn; }
  bool isCompressible() const { return compressible; }
  bool isFilterDirty() const { return filterDirty; }
  bool isAddressDirty() const { return addressDirty; }

  // The driver attaches its object on first upload; the texture owns it from then on.
  CTextureDrvInfo* getDriverInfo() const { return driverInfo.get(); }
  void setDriverInfo(CTextureDrvInfo* info) { driverInfo = info; }

 private:
  int32_t minFilter = FilterLinear;
  int32_t magFilter = FilterLinear;
  int32_t mipFilter = FilterLinear;
  int32_t addressU = AddressWrap;
  int32_t addressV = AddressWrap;
  int32_t addressW = AddressWrap;
  bool projected = false;
  bool mipMapOn = true;
  bool compressible = true;
  Util::CObsPtr<CTextureDrvInfo> driverInfo;
  // While set, the driver compares the settings with the sampler's whenever the texture stays
  // bound; nothing clears them, so a texture changed once is compared for good.
  bool filterDirty = true;
  bool addressDirty = true;
};

// True for every buffer type but the two depth kinds (0 and 4).
bool isColorBufferKind(int type);

// 2D textures whose texels the CPU builds.
class CTexture2D : public CTexture {
 public:
  int getTextureType() const override { return Texture2D; }
  uint32_t getTexCoordDimension() const override { return 2; }
  // The texels, built on demand and kept until releaseTexels; null when there are none.
  virtual Util::CBitmap* buildTexels() = 0;
  virtual bool hasTexels() const { return true; }
};

// Volume textures, built slice by slice.
class CTexture3D : public CTexture {
 public:
  int getTextureType() const override { return TextureVolume; }
  uint32_t getTexCoordDimension() const override { return 3; }
  virtual uint32_t getDepth() const = 0;
  virtual Util::CBitmap* getSliceTexels(uint32_t slice) = 0;
  virtual void releaseSliceTexels(uint32_t slice) = 0;
};

// Cube textures, built face by face (faces 0..5: +X, -X, +Y, -Y, +Z, -Z).
class CCubicTexture : public CTexture {
 public:
  int getTextureType() const override { return TextureCube; }
  uint32_t getTexCoordDimension() const override { return 3; }
  virtual Util::CBitmap* buildTexels(uint32_t face) = 0;
};

// A 2D texture the device renders into; the driver makes them (createRenderableTexture2D).
class CTexture2DRenderable : public CTexture {
 public:
  int getTextureType() const override { return TextureRenderable2D; }
  uint32_t getTexCoordDimension() const override { return 2; }
  bool hasCpuTexels() const override { return false; }
  // Drops the device object; it is made again at the new size when next bound.
  virtual void resize(uint32_t width, uint32_t height) = 0;
};

// A cube texture the device renders into, face by face.
class CTextureCubicRenderable : public CTexture {
 public:
  int getTextureType() const override { return TextureRenderableCube; }
  uint32_t getTexCoordDimension() const override { return 3; }
  virtual uint32_t getSize() const = 0;
  virtual void resize(uint32_t size) = 0;
};

}  // namespace Driver3D
