#pragma once
// A cube texture made of six 2D textures, one per face.
#include <string>

#include "driver3d/texture.h"
#include "util/base/smart_ptr.h"

namespace Driver3D {

class CCubicTextureComposite : public CCubicTexture {
 public:
  CCubicTextureComposite() = default;

  // Holds a reference to the face texture; faces out of range are ignored.
  void setFace(uint32_t face, CTexture* texture);
  CTexture* getFace(uint32_t face) const { return face < NumCubeFaces ? faces[face] : nullptr; }

  void releaseTexels() override;
  // "%CT%", then each face's share name followed by "$".
  const std::string& getShareName() const override;
  void getFaceFileNames(std::string (&names)[NumCubeFaces]) const override;
  // The face texture's texels; null for an empty face or one that is not a 2D texture.
  Util::CBitmap* buildTexels(uint32_t face) override;
  // True when every face present has CPU texels.
  virtual bool allFacesHaveCpuTexels() const;
  // True when some face present has texels that do not change.
  virtual bool someFaceHasFixedTexels() const;

  void getClassName(std::string& name) const override { name = "CCubicTextureComposite"; }
  // The 'txco' record is the whole of it: no base record.
  void serial(Util::IMStream& stream) override;

 private:
  mutable bool shareNameDirty = true;
  mutable std::string shareName;
  Util::CSmartPtr<CTexture> faces[NumCubeFaces];
};

}  // namespace Driver3D
