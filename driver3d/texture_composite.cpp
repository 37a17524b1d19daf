/*
 * Joins separate 2D textures into one cube, handing each request for texels or names on to the
 * face concerned. The share name is put together from the faces on demand and cached until setFace
 * or a read marks it dirty.
 */
#include "driver3d/texture_composite.h"

#include "util/stream/stream.h"

namespace Driver3D {

void CCubicTextureComposite::setFace(uint32_t face, CTexture* texture) {
  if (face >= NumCubeFaces) return;
  faces[face] = texture;
  shareNameDirty = true;
}

void CCubicTextureComposite::releaseTexels() {
  for (CTexture* face : faces)
    if (face) face->releaseTexels();
}

const std::string& CCubicTextureComposite::getShareName() const {
  if (shareNameDirty) {
    // An empty face still adds its "$", which keeps positions distinct: "a" on +X and "b" on -X
    // alone give "%CT%a$b$$$$$".
    shareName = "%CT%";
    for (CTexture* face : faces) {
      if (face) shareName += face->getShareName();
      shareName += "$";
    }
    shareNameDirty = false;
  }
  return shareName;
}

void CCubicTextureComposite::getFaceFileNames(std::string (&names)[NumCubeFaces]) const {
  for (uint32_t i = 0; i < NumCubeFaces; ++i) names[i] = faces[i] ? faces[i]->getFileName() : "";
}

Util::CBitmap* CCubicTextureComposite::buildTexels(uint32_t face) {
  if (face >= NumCubeFaces) return nullptr;
  // setFace takes a texture of any kind, so the type is tested here; an empty face also gives
  // null.
  auto* texture = dynamic_cast<CTexture2D*>(faces[face].get());
  return texture ? texture->buildTexels() : nullptr;
}

bool CCubicTextureComposite::allFacesHaveCpuTexels() const {
  for (CTexture* face : faces)
    if (face && !face->hasCpuTexels()) return false;
  return true;
}

// Empty faces are skipped: with no faces at all this is false, while allFacesHaveCpuTexels is
// true.
bool CCubicTextureComposite::someFaceHasFixedTexels() const {
  for (CTexture* face : faces)
    if (face && !face->hasChangingTexels()) return true;
  return false;
}

void CCubicTextureComposite::serial(Util::IMStream& stream) {
  stream.serialTag(Util::makeTag("txco"));
  for (Util::CSmartPtr<CTexture>& face : faces) {
    stream.serialPolyPtr(face);
    // A face that is not a 2D texture (a cube holding itself, say) would make the share name
    // recurse without end.
    if (stream.isReading() && face && face->getTextureType() != Texture2D)
      throw Util::EStreamFormatException("corrupt stream: a cube face must be a 2D texture");
  }
  if (stream.isReading()) shareNameDirty = true;
}

}  // namespace Driver3D
