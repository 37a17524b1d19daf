#pragma once
// A 2D texture loaded from an image file, converted on load (colour as is, offset maps, normal
// maps). Missing files give a red cross, never an error.
#include <string>

#include "driver3d/texture.h"
#include "util/image/bitmap.h"

namespace Driver3D {

class CTexture2DFile : public CTexture2D {
 public:
  // What the loaded image is turned into.
  enum TConversion : uint32_t {
    ConvertRGBA = 0,
    ConvertDUDV = 1,
    ConvertDUDVPackedAsRGBA = 2,
    ConvertNormalMap = 3,
    ConvertDUDVNormalized = 4,
    ConvertDUDVPackedAsRGBANormalized = 5,
    NumConversions = 6
  };

  // Filled by a 'tx2f' record.
  CTexture2DFile() = default;
  CTexture2DFile(const char* fileName, uint32_t conversion);

  void releaseTexels() override { bitmap.clear(); }
  // The conversion's prefix followed by the file name; empty for an unknown conversion.
  const std::string& getShareName() const override;
  const char* getFileName() const override { return fileName.c_str(); }
  Util::CBitmap* buildTexels() override;

  void getClassName(std::string& name) const override { name = "CTexture2DFile"; }
  void serial(Util::IMStream& stream) override;

  uint32_t getConversion() const { return conversion; }

  // The share-name prefix of a conversion; null for an unknown one.
  static const char* getConversionPrefix(uint32_t conversion);

 private:
  void loadImage(Util::CBitmap& image) const;
  void convert(Util::CBitmap& image);

  std::string fileName;
  mutable std::string shareName;
  Util::CBitmap bitmap;
  uint32_t conversion = ConvertRGBA;
  // Names read from streams come from outside: only plain relative paths are opened.
  bool nameFromStream = false;
};

// True for a plain relative path: not empty, not rooted, no drive and no ".." part.
bool isPlainRelativePath(const std::string& path);

}  // namespace Driver3D
