#pragma once
// Where the texture of a sampler comes from: one fixed driver texture, or a texture the renderer
// puts into the shading context for each draw.
#include <string>

#include "util/class_registry.h"
#include "util/smart_ptr.h"
#include "util/stream.h"

namespace Driver3D {
class CTexture;
class IDriver;
}  // namespace Driver3D

namespace SL {

class CShadingContext;

// Texture types, as the driver's textures report them.
enum : int {
  TextureType2D = 0,
  TextureType3D = 1,
  TextureTypeCube = 2,
  TextureTypeRenderable2D = 3,
  TextureTypeRenderableCube = 4,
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

}  // namespace SL
