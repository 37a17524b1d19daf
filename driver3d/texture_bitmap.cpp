/*
 * Serves 2D and volume textures whose texels arrive with their stream record and stay in memory.
 * The base record comes first, then the bitmap or the slices. Because the bitmaps are the only
 * source of the texels, releasing a 2D texture drops just its extra levels, and buildTexels makes
 * them again. Volume slices are handed out as they are and are not released.
 */
#include "driver3d/texture_bitmap.h"

#include <utility>

#include "util/stream/stream.h"

namespace Driver3D {

namespace {

// The name is returned by reference, so the empty string must outlive the call; one static serves
// both classes.
const std::string& emptyShareName() {
  static const std::string empty;
  return empty;
}

// Drops every level above the first; the first keeps its pixels.
void keepFirstLevel(Util::CBitmap& bitmap) {
  if (bitmap.getNumLevels() <= 1) return;
  // Level 0 is moved out before init sets the bitmap up anew, then its pixels are moved back
  // without a copy.
  Util::CBitmap::CLevel first = std::move(bitmap.getLevel(0));
  bitmap.init(first.width, first.height, first.format);
  bitmap.getLevel(0).pixels = std::move(first.pixels);
}

}  // namespace

// ---- CTexture2DBitmap ----

void CTexture2DBitmap::releaseTexels() {
  keepFirstLevel(bitmap);
  uploadLevels = false;
}

const std::string& CTexture2DBitmap::getShareName() const { return emptyShareName(); }

uint32_t CTexture2DBitmap::getWidth() const { return bitmap.isEmpty() ? 0 : bitmap.getWidth(0); }

uint32_t CTexture2DBitmap::getHeight() const { return bitmap.isEmpty() ? 0 : bitmap.getHeight(0); }

Util::CBitmap* CTexture2DBitmap::buildTexels() {
  // Levels that came with the record are kept: a chain is built only from exactly one level.
  if (isMipMapOn() && bitmap.getNumLevels() == 1) bitmap.buildMipmaps();
  uploadLevels = bitmap.hasMipmaps();
  return &bitmap;
}

void CTexture2DBitmap::serial(Util::IMStream& stream) {
  CTexture::serial(stream);
  stream.serialTag(Util::makeTag("txbm"));
  stream.serialVersion(0);
  bitmap.serial(stream);
}

// ---- CTexture3DBitmap ----

const std::string& CTexture3DBitmap::getShareName() const { return emptyShareName(); }

uint32_t CTexture3DBitmap::getWidth() const {
  return slices.empty() || slices[0].isEmpty() ? 0 : slices[0].getWidth(0);
}

uint32_t CTexture3DBitmap::getHeight() const {
  return slices.empty() || slices[0].isEmpty() ? 0 : slices[0].getHeight(0);
}

// The pointer leads into the vector, so reading a record, which assigns the slices anew, makes it
// invalid.
Util::CBitmap* CTexture3DBitmap::getSliceTexels(uint32_t slice) {
  return slice < slices.size() ? &slices[slice] : nullptr;
}

void CTexture3DBitmap::serial(Util::IMStream& stream) {
  CTexture::serial(stream);
  stream.serialTag(Util::makeTag("t3bm"));
  stream.serialVersion(0);
  uint32_t sliceCount = uint32_t(slices.size());
  stream.serial(sliceCount);
  if (stream.isReading()) {
    // A bitmap record takes at least 9 bytes: a stored count cannot ask for more slices than
    // the stream can hold.
    stream.checkCount(sliceCount, 9);
    slices.assign(sliceCount, Util::CBitmap());
  }
  for (Util::CBitmap& slice : slices) slice.serial(stream);
}

}  // namespace Driver3D
