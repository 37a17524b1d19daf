/*
 * Turns an image file into the texels of a 2D texture. buildTexels loads the image, converts it,
 * adds mip levels and keeps the result until releaseTexels or a stream read clears it. A failed
 * load is logged and replaced by a cross, which then goes through the same conversion. Share names
 * carry the conversion, so one file converted in two ways has two names.
 */
#include "driver3d/texture_file.h"

#include <exception>

#include "util/base/trace.h"
#include "util/stream/stream.h"

namespace Driver3D {

namespace {

// Indexed by TConversion, so the order must follow the enum.
constexpr const char* ConversionPrefixes[CTexture2DFile::NumConversions] = {
    "@fileTexRGBA@:",      "@fileTexDUDV@:",           "@fileTexDUDVPackedAsRGBA@:",
    "@fileTexNormalMap@:", "@fileTexDUDVNormalized@:", "@fileTexDUDVPackedAsRGBANormalized@:",
};

bool isSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

bool isPlainRelativePath(const std::string& path) {
  if (path.empty() || isSeparator(path[0]) || path.find(':') != std::string::npos) return false;
  size_t start = 0;
  // Parts between separators are compared whole: "a/../b" fails at its second part, while "a..b"
  // passes. With a trailing separator the last part is empty and start equals the size, which
  // compare still accepts.
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !isSeparator(path[end])) ++end;
    if (path.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

CTexture2DFile::CTexture2DFile(const char* name, uint32_t conversionKind)
    : fileName(name ? name : ""), conversion(conversionKind) {}

const char* CTexture2DFile::getConversionPrefix(uint32_t kind) {
  return kind < NumConversions ? ConversionPrefixes[kind] : nullptr;
}

const std::string& CTexture2DFile::getShareName() const {
  // An unknown conversion leaves the name empty, so the prefix is looked up again at the next
  // call.
  if (shareName.empty()) {
    if (const char* prefix = getConversionPrefix(conversion)) shareName = prefix + fileName;
  }
  return shareName;
}

Util::CBitmap* CTexture2DFile::buildTexels() {
  if (!bitmap.isEmpty()) return &bitmap;
  Util::CBitmap image;
  loadImage(image);
  convert(image);
  // The normal-map builder makes its own levels.
  if (conversion != ConvertNormalMap && isMipMapOn() && !bitmap.isEmpty()) bitmap.buildMipmaps();
  return &bitmap;
}

void CTexture2DFile::loadImage(Util::CBitmap& image) const {
  std::string reason;
  try {
    // A name from a stream is outside input: it may only name a file below the data folders.
    if (nameFromStream && !isPlainRelativePath(fileName)) {
      Util::debugLog("Texture file name is not a plain relative path: %s", fileName.c_str());
    } else {
      // Only a load that returns without throwing leaves here; a refused name and both catches go
      // on to the cross.
      image.load(fileName.c_str());
      return;
    }
  } catch (const std::exception& error) {
    reason = error.what();
  } catch (...) {
  }
  Util::debugLog("Can't find texture %s, building default texture", fileName.c_str());
  // What was wrong with a file that is there (damaged, or of a kind not read).
  if (!reason.empty()) Util::debugLog(reason);
  image.makeCross();
}

void CTexture2DFile::convert(Util::CBitmap& image) {
  // The derived maps read colour pixels: blocks are decoded for them.
  if (conversion != ConvertRGBA) image.decodeBlocks();
  switch (conversion) {
    case ConvertRGBA:
      bitmap = std::move(image);
      break;
    case ConvertDUDV:
      bitmap.buildDUDV(image, false);
      break;
    case ConvertDUDVPackedAsRGBA:
      bitmap.buildDUDVPackedAsRGBA(image, false);
      break;
    case ConvertNormalMap:
      bitmap.buildNormalMap(image, isMipMapOn());
      break;
    case ConvertDUDVNormalized:
      bitmap.buildDUDV(image, true);
      break;
    case ConvertDUDVPackedAsRGBANormalized:
      bitmap.buildDUDVPackedAsRGBA(image, true);
      break;
    default:
      // With an unknown conversion the caller gets a bitmap without texels, not null.
      bitmap.clear();
      break;
  }
}

void CTexture2DFile::serial(Util::IMStream& stream) {
  CTexture::serial(stream);
  stream.serialTag(Util::makeTag("tx2f"));
  stream.serial(fileName);
  int32_t kind = int32_t(conversion);
  stream.serial(kind);
  if (stream.isReading()) {
    // A negative kind wraps to a large value: -1 becomes 4294967295, which counts as an unknown
    // conversion.
    conversion = uint32_t(kind);
    nameFromStream = true;
    // The cached name and texels belong to the old file and conversion; both are made again on
    // demand.
    shareName.clear();
    bitmap.clear();
  }
}

}  // namespace Driver3D
