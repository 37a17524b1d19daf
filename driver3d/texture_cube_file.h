#pragma once
// A cube texture loaded from a DDS cube map: its six faces with the file's levels, DXT blocks
// as they are. A file that cannot be read gives six red crosses, as a 2D file texture gives one.
#include <string>

#include "driver3d/texture.h"
#include "util/image/bitmap.h"

namespace Driver3D {

class CCubicTextureFile : public CCubicTexture {
 public:
  explicit CCubicTextureFile(const char* fileName);

  void releaseTexels() override;
  // "@fileCube@:" followed by the file name.
  const std::string& getShareName() const override { return shareName; }
  const char* getFileName() const override { return fileName.c_str(); }
  // The whole file is read at the first face asked for; null for a face out of range.
  Util::CBitmap* buildTexels(uint32_t face) override;

 private:
  void loadFaces();

  std::string fileName;
  std::string shareName;
  Util::CBitmap faces[NumCubeFaces];
};

}  // namespace Driver3D
