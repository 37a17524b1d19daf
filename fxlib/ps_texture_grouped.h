#pragma once
// Several images of one size packed one above the other into a single 2D texture, with the
// corner coordinates of each member, and the reader of the particle texture records.
#include <cstdint>
#include <string>
#include <vector>

#include "driver3d/texture.h"
#include "util/base/smart_ptr.h"
#include "util/image/bitmap.h"
#include "util/math/vector.h"

namespace Util {
class IMStream;
}

namespace FXLIB {

class CTextureGrouped : public Driver3D::CTexture2D {
 public:
  // The (u, v) of quad corners 0 to 3.
  struct CUVQuad {
    Util::CVector2f uv0, uv1, uv2, uv3;
  };
  // Combined images above this size in either direction give the placeholder.
  static constexpr uint32_t MaxSize = 2048;

  explicit CTextureGrouped(const std::vector<std::string>& names);
  ~CTextureGrouped() override;

  void releaseTexels() override { texels.clear(); }
  const std::string& getShareName() const override { return shareName; }
  Util::CBitmap* buildTexels() override;
  void getClassName(std::string& name) const override { name = "CTextureGrouped"; }
  uint32_t getWidth() const override { return texels.isEmpty() ? 0 : texels.getWidth(); }
  uint32_t getHeight() const override { return texels.isEmpty() ? 0 : texels.getHeight(); }

  uint32_t getNbTextures() const { return uint32_t(fileNames.size()); }
  const std::vector<std::string>& getFileNames() const { return fileNames; }
  uint32_t getNumUVQuads() const { return uint32_t(uvQuads.size()); }
  // Indices past the end wrap; read as signed, -1 is the last member. With no members, the
  // corners of a fallen-back member.
  const CUVQuad& getUVQuad(uint32_t index) const;

 private:
  void fallBack();
  bool loadMembers(std::vector<Util::CBitmap>& images) const;

  std::vector<std::string> fileNames;
  std::vector<CUVQuad> uvQuads;
  std::string shareName;
  Util::CBitmap texels;
};

// Reads one texture record ("CTextureFile", "CTextureBump" or "CTextureGrouped") of a particle
// stream; null for the null id. Any other class throws Util::EStreamFormatException.
Util::CSmartPtr<Driver3D::CTexture> readParticleTexture(Util::IMStream& stream);
// Writes a texture as the record that readParticleTexture reads back: file textures as
// "CTextureFile" (or "CTextureBump" for offset maps), grouped textures as "CTextureGrouped".
// Textures that come from no file have no such record: they are written as the null id, with a
// trace line.
void writeParticleTexture(Util::IMStream& stream, Driver3D::CTexture* texture);

}  // namespace FXLIB
