/*
 * Loads the six faces of a cube map together when a face is first needed, and again after
 * releaseTexels.
 */
#include "driver3d/texture_cube_file.h"

#include <exception>

#include "util/base/trace.h"

namespace Driver3D {

// shareName is built from the member fileName, which must therefore stay declared before it.
CCubicTextureFile::CCubicTextureFile(const char* name)
    : fileName(name ? name : ""), shareName("@fileCube@:" + fileName) {}

void CCubicTextureFile::releaseTexels() {
  for (Util::CBitmap& face : faces) face.clear();
}

Util::CBitmap* CCubicTextureFile::buildTexels(uint32_t face) {
  if (face >= NumCubeFaces) return nullptr;
  if (faces[face].isEmpty()) loadFaces();
  return &faces[face];
}

void CCubicTextureFile::loadFaces() {
  try {
    Util::CBitmap::loadCubeDDS(fileName.c_str(), faces);
    return;
  } catch (const std::exception& error) {
    Util::debugLog("Can't find texture %s, building default texture", fileName.c_str());
    Util::debugLog(std::string(error.what()));
  }
  // All six faces are replaced, including those filled before the failure.
  for (Util::CBitmap& face : faces) face.makeCross();
}

}  // namespace Driver3D
