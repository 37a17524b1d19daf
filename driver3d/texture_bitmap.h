#pragma once
// Textures that hold their texels as bitmaps, filled from their stream records. They are never
// shared: each gets a device texture of its own.
#include <string>
#include <vector>

#include "driver3d/texture.h"
#include "util/image/bitmap.h"

namespace Driver3D {

class CTexture2DBitmap : public CTexture2D {
 public:
  bool isSharable() const override { return false; }
  // Keeps level 0, so that the texture can always be uploaded again.
  void releaseTexels() override;
  const std::string& getShareName() const override;
  uint32_t getWidth() const override;
  uint32_t getHeight() const override;
  Util::CBitmap* buildTexels() override;

  void getClassName(std::string& name) const override { name = "CTexture2DBitmap"; }
  void serial(Util::IMStream& stream) override;

  Util::CBitmap& getBitmap() { return bitmap; }
  // Set while the texels above level 0 exist; cleared when they are released.
  bool hasUploadLevels() const { return uploadLevels; }

 private:
  bool uploadLevels = false;
  Util::CBitmap bitmap;
};

class CTexture3DBitmap : public CTexture3D {
 public:
  bool isSharable() const override { return false; }
  void releaseTexels() override {}
  const std::string& getShareName() const override;
  // The size of slice 0; 0 without slices.
  uint32_t getWidth() const override;
  uint32_t getHeight() const override;
  uint32_t getDepth() const override { return uint32_t(slices.size()); }
  // Null for a slice out of range.
  Util::CBitmap* getSliceTexels(uint32_t slice) override;
  void releaseSliceTexels(uint32_t) override {}

  void getClassName(std::string& name) const override { name = "CTexture3DBitmap"; }
  void serial(Util::IMStream& stream) override;

  std::vector<Util::CBitmap>& getSlices() { return slices; }

 private:
  std::vector<Util::CBitmap> slices;
};

}  // namespace Driver3D
