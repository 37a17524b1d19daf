#pragma once
// Where the texture of a sampler comes from: one fixed driver texture, or a texture the renderer
// puts into the shading context for each draw.
#include <string>

#include "driver3d/texture.h"
#include "driver3d/texture_fn.h"
#include "util/base/class_registry.h"
#include "util/base/smart_ptr.h"
#include "util/stream/stream.h"

namespace Driver3D {
class IDriver;
}  // namespace Driver3D

namespace SL {

class CShadingContext;

// Texture types, as the driver's textures report them.
enum : int {
  TextureType2D = Driver3D::CTexture::Texture2D,
  TextureType3D = Driver3D::CTexture::TextureVolume,
  TextureTypeCube = Driver3D::CTexture::TextureCube,
  TextureTypeRenderable2D = Driver3D::CTexture::TextureRenderable2D,
  TextureTypeRenderableCube = Driver3D::CTexture::TextureRenderableCube,
};

class CShaderTexture : public Util::CRefCounter, public Util::IStreamable {
 public:
  CShaderTexture() = default;
  CShaderTexture(const CShaderTexture&) = delete;
  CShaderTexture& operator=(const CShaderTexture&) = delete;
  ~CShaderTexture() override;

  virtual bool equals(const CShaderTexture& other) const = 0;
  virtual Util::CClassId getClassId() const = 0;
  virtual int getTextureType() const = 0;
  // May be null: the sampler then gets no texture.
  virtual Driver3D::CTexture* getTexture(const CShadingContext& ctx) const = 0;
  // Uploads what the shader texture holds; most kinds hold nothing.
  virtual void prepare(Driver3D::IDriver& driver);
};

// Identifier and stream class name of a concrete shader texture.
template <class TDerived, uint32_t IdLow, uint32_t IdHigh>
class TShaderTexture : public CShaderTexture {
 public:
  static constexpr Util::CClassId ClassId{IdLow, IdHigh};
  Util::CClassId getClassId() const override { return ClassId; }
  void getClassName(std::string& name) const override { name = TDerived::StreamName; }
  // Textures that come from the context name the same source whenever the class is the same.
  bool equals(const CShaderTexture& other) const override { return other.getClassId() == ClassId; }
};

// One fixed driver texture.
class CShaderTextureFromPtr : public TShaderTexture<CShaderTextureFromPtr, 0x26ED2E8F, 0x66D744A2> {
 public:
  static constexpr const char* StreamName = "CShaderTextureFromPtr";
  explicit CShaderTextureFromPtr(Driver3D::CTexture* t = nullptr);
  ~CShaderTextureFromPtr() override;

  // The same texture object, or two sharable textures of one share name and equal sampler
  // settings.
  bool equals(const CShaderTexture& other) const override;
  // Throws std::logic_error when no texture is wrapped.
  int getTextureType() const override;
  Driver3D::CTexture* getTexture(const CShadingContext& ctx) const override;
  Driver3D::CTexture* getTexture() const { return texture.get(); }
  void prepare(Driver3D::IDriver& driver) override;
  // Inside a shade tree the wrapped texture is stored too; on its own the record is empty.
  void serial(Util::IMStream& stream) override;

 private:
  Util::CSmartPtr<Driver3D::CTexture> texture;
};

// The reflection probe texture of the drawn object.
class CShaderTextureReflect : public TShaderTexture<CShaderTextureReflect, 0x763C72AD, 0x564A0D14> {
 public:
  static constexpr const char* StreamName = "CShaderTextureReflect";
  // type: the type of the reflection textures the tree will meet.
  explicit CShaderTextureReflect(int t = 0) : type(t) {}
  int getTextureType() const override { return type; }
  Driver3D::CTexture* getTexture(const CShadingContext& ctx) const override;

  int type;
};

// The refraction probe texture of the drawn object.
class CShaderTextureRefract : public TShaderTexture<CShaderTextureRefract, 0x1F93B6C4, 0x3E7A0D58> {
 public:
  static constexpr const char* StreamName = "CShaderTextureRefract";
  explicit CShaderTextureRefract(int t = 0) : type(t) {}
  int getTextureType() const override { return type; }
  Driver3D::CTexture* getTexture(const CShadingContext& ctx) const override;

  int type;
};

// The spot light's projected texture.
class CShaderTextureSpot : public TShaderTexture<CShaderTextureSpot, 0x4B20E7F1, 0x09C5A3D6> {
 public:
  static constexpr const char* StreamName = "CShaderTextureSpot";
  int getTextureType() const override { return TextureTypeCube; }
  Driver3D::CTexture* getTexture(const CShadingContext& ctx) const override;
};

// The current shadow map.
class CShaderTextureShadowMap
    : public TShaderTexture<CShaderTextureShadowMap, 0x6A5D0C92, 0x2F81E4B7> {
 public:
  static constexpr const char* StreamName = "CShaderTextureShadowMap";
  int getTextureType() const override { return TextureType2D; }
  Driver3D::CTexture* getTexture(const CShadingContext& ctx) const override;
};

// A specular lobe cube map chosen by the drawn material's specularity.
class CShaderTextureSpecularCubeMap
    : public TShaderTexture<CShaderTextureSpecularCubeMap, 0x38F4A61E, 0x7D0B92C5> {
 public:
  static constexpr const char* StreamName = "CShaderTextureSpecularCubeMap";
  int getTextureType() const override { return TextureTypeCube; }
  // Fills the context's cache entry on first use.
  Driver3D::CTexture* getTexture(const CShadingContext& ctx) const override;

  // Fills every empty cache entry and uploads every entry.
  static void preloadCubeMaps(CShadingContext& ctx, Driver3D::IDriver& driver);
};

// A new procedural cube texture of size x size faces holding pow(z, exponent) about +Z, named
// "SpecCubeMap<size>:<exponent>"; not compressible, reference count 0.
Driver3D::CTexture* specularCubeMap(unsigned size, float exponent);

// The texel function of specularCubeMap.
class CMF : public Driver3D::ICubicTextureFn {
 public:
  explicit CMF(float e) : exponent(e) {}
  Util::CRGBA getTexel(const Util::CVector& direction) override;

  float exponent;
};

}  // namespace SL
