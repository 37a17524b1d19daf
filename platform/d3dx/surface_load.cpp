/*
 * Copies 32-bit pixels from memory into a locked surface or volume, converting them to the
 * destination's format on the way. Both loaders check formats, sizes and bounds before they lock,
 * then hand the locked memory to convertRows, once for a surface and once per slice for a volume.
 * convertRows first brings the source into one tightly packed layout, then either compresses it
 * into blocks or copies it row by row.
 */
#include "platform/d3dx/surface_load.h"

#include "platform/d3dx/refuse.h"
#include "platform/gfx/format.h"

#include <cstring>
#include <vector>

#include "platform/texcomp/block_compression.h"

namespace d3dx {
namespace {

bool readableSource(gfx::Format format) {
  return format == gfx::Format::A8R8G8B8 || format == gfx::Format::X8R8G8B8;
}

// `blocks` is set only when the answer is true.
bool blockFormat(gfx::Format format, texcomp::BlockFormat& blocks) {
  switch (format) {
    case gfx::Format::DXT1:
      blocks = texcomp::BlockFormat::Dxt1;
      return true;
    case gfx::Format::DXT3:
      blocks = texcomp::BlockFormat::Dxt3;
      return true;
    case gfx::Format::DXT5:
      blocks = texcomp::BlockFormat::Dxt5;
      return true;
    default:
      return false;
  }
}

bool writableDest(gfx::Format format) {
  // Needed only for the call; the answer alone matters here.
  texcomp::BlockFormat blocks;
  return format == gfx::Format::A8R8G8B8 || format == gfx::Format::X8R8G8B8 ||
         blockFormat(format, blocks);
}

// Source rows as A8R8G8B8 with the colour key and the missing alpha of X8R8G8B8 applied.
std::vector<uint8_t> normalise(const uint8_t* source, size_t pitch, gfx::Format format, int width,
                               int height, uint32_t colorKey) {
  std::vector<uint8_t> texels(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* out = &texels[(static_cast<size_t>(y) * width + x) * 4];
      // Rows are found through `pitch`, so padding at the end of a source row is skipped.
      std::memcpy(out, source + y * pitch + x * 4, 4);
      // Alpha is filled in before the key is compared, so for an X8R8G8B8 source the key must
      // carry alpha 255: 0xFFFF00FF can match magenta, 0x00FF00FF cannot.
      if (format == gfx::Format::X8R8G8B8) out[3] = 255;
      // The bytes lie in memory as blue, green, red, alpha. Alpha is widened to unsigned first,
      // since shifting 255 by 24 does not fit a signed int.
      const uint32_t value =
          out[0] | out[1] << 8 | out[2] << 16 | static_cast<uint32_t>(out[3]) << 24;
      // A key of 0 switches keying off, so transparent black cannot itself be a key.
      if (colorKey != 0 && value == colorKey) std::memset(out, 0, 4);
    }
  }
  return texels;
}

// Rejects empty, reversed and negative rectangles. It knows nothing of the surface's size, so the
// upper bounds are left to the caller.
bool validRect(const gfx::Rect& rect) {
  return rect.right > rect.left && rect.bottom > rect.top && rect.left >= 0 && rect.top >= 0;
}

}  // namespace

// Formats and sizes are checked before anything is written, so a false answer leaves `dest`
// untouched.
bool convertRows(const uint8_t* source, size_t sourcePitch, gfx::Format sourceFormat, int width,
                 int height, uint32_t colorKey, uint8_t* dest, size_t destPitch,
                 gfx::Format destFormat) {
  if (!readableSource(sourceFormat) || !writableDest(destFormat) || width <= 0 || height <= 0)
    return false;
  const std::vector<uint8_t> texels =
      normalise(source, sourcePitch, sourceFormat, width, height, colorKey);
  texcomp::BlockFormat blocks;
  if (blockFormat(destFormat, blocks)) {
    // The source pitch is width * 4 because normalise packs its rows, whatever `sourcePitch` was.
    texcomp::compress(blocks, texels.data(), static_cast<size_t>(width) * 4, width, height, dest,
                      destPitch);
    return true;
  }
  for (int y = 0; y < height; ++y) {
    uint8_t* row = dest + y * destPitch;
    std::memcpy(row, &texels[static_cast<size_t>(y) * width * 4], static_cast<size_t>(width) * 4);
    // Runs after the copy and covers keyed texels too, so in an X8R8G8B8 destination a keyed texel
    // ends as 0xFF000000, black with alpha 255.
    if (destFormat == gfx::Format::X8R8G8B8)
      for (int x = 0; x < width; ++x) row[x * 4 + 3] = 255;
  }
  return true;
}

// All refusals come before the lock. Compressed targets must start on a multiple of 4 and may end
// in a partial block only at the surface's edge: on a surface 10 wide, columns 8 to 10 pass, while
// 0 to 6 are refused.
gfx::Result loadSurfaceFromMemory(gfx::Surface* dest, const gfx::Rect* destRect, const void* source,
                                  gfx::Format sourceFormat, uint32_t sourcePitch,
                                  const gfx::Rect& sourceRect, uint32_t filter, uint32_t colorKey) {
  if (!dest || !source || filter != kFilterNone || !validRect(sourceRect) ||
      !readableSource(sourceFormat) || !writableDest(dest->format()))
    return refuse(
        "loadSurfaceFromMemory: no surface or pixels, a filter, an empty source rectangle or a "
        "format that cannot be converted");
  const gfx::Rect whole{0, 0, static_cast<int32_t>(dest->width()),
                        static_cast<int32_t>(dest->height())};
  // Without a destination rectangle the source must match the whole surface in size, as the
  // comparison below applies here too.
  const gfx::Rect target = destRect ? *destRect : whole;
  const int width = sourceRect.right - sourceRect.left;
  const int height = sourceRect.bottom - sourceRect.top;
  if (!validRect(target) || target.right - target.left != width ||
      target.bottom - target.top != height || target.right > whole.right ||
      target.bottom > whole.bottom)
    return refuse(
        "loadSurfaceFromMemory: the destination rectangle differs in size from the source or "
        "reaches outside the surface");
  // Compressed destinations are written in whole blocks.
  if (gfx::isCompressed(dest->format()) &&
      (target.left % 4 || target.top % 4 || (width % 4 && target.right != whole.right) ||
       (height % 4 && target.bottom != whole.bottom)))
    return refuse("loadSurfaceFromMemory: compressed surfaces are written in whole 4x4 blocks");
  gfx::LockedRect locked{};
  gfx::Result result = dest->lockRect(&locked, &target, 0);
  if (gfx::failed(result)) return result;
  // The size of the source memory is not known here, so the caller must keep `sourceRect` inside
  // it. With left 2, top 3 and a pitch of 256 the first texel is at byte 3 * 256 + 2 * 4 = 776.
  const uint8_t* start = static_cast<const uint8_t*>(source) +
                         static_cast<size_t>(sourceRect.top) * sourcePitch + sourceRect.left * 4;
  // The result is not looked at because the only causes of a false answer, formats and empty
  // sizes, were ruled out above. locked.bits is taken as the first texel of `target`, so no offset
  // is added.
  convertRows(start, sourcePitch, sourceFormat, width, height, colorKey,
              static_cast<uint8_t*>(locked.bits), static_cast<size_t>(locked.pitch),
              dest->format());
  return dest->unlockRect();
}

// Unlike the surface loader, this one requires a destination box; null is refused instead of
// meaning the whole volume.
gfx::Result loadVolumeFromMemory(gfx::Volume* dest, const gfx::Box* destBox, const void* source,
                                 gfx::Format sourceFormat, uint32_t sourceRowPitch,
                                 uint32_t sourceSlicePitch, const gfx::Box& sourceBox,
                                 uint32_t filter, uint32_t colorKey) {
  if (!dest || !source || !destBox || filter != kFilterNone || !readableSource(sourceFormat))
    return refuse(
        "loadVolumeFromMemory: no volume, pixels or box, a filter, or a source format that "
        "cannot be converted");
  // Converted to signed before subtracting, so a reversed box gives a negative size that the next
  // check catches, not a huge unsigned one.
  const int width = static_cast<int>(sourceBox.right) - static_cast<int>(sourceBox.left);
  const int height = static_cast<int>(sourceBox.bottom) - static_cast<int>(sourceBox.top);
  const int depth = static_cast<int>(sourceBox.back) - static_cast<int>(sourceBox.front);
  if (width <= 0 || height <= 0 || depth <= 0 ||
      destBox->right - destBox->left != static_cast<uint32_t>(width) ||
      destBox->bottom - destBox->top != static_cast<uint32_t>(height) ||
      destBox->back - destBox->front != static_cast<uint32_t>(depth))
    return refuse("loadVolumeFromMemory: the boxes are empty or differ in size");
  // The format and extent come from the description, and both are checked before the lock, so a
  // refusal leaves no volume locked.
  gfx::VolumeDesc desc{};
  gfx::Result result = dest->getDesc(&desc);
  if (gfx::failed(result)) return result;
  if (!writableDest(desc.format) || destBox->right > desc.width || destBox->bottom > desc.height ||
      destBox->back > desc.depth)
    return refuse(
        "loadVolumeFromMemory: the volume's format cannot be written, or the box reaches outside "
        "it");
  gfx::LockedBox locked{};
  result = dest->lockBox(&locked, destBox, 0);
  if (gfx::failed(result)) return result;
  const gfx::Format format = desc.format;
  bool ok = true;
  // Each depth slice is converted as a separate image, and the loop stops at the first one that
  // fails.
  for (int z = 0; z < depth && ok; ++z) {
    // Skips whole slices, then rows, then texels. With front 1, top 2, left 3, a row pitch of 64
    // and a slice pitch of 1024, slice z = 0 starts at byte 1024 + 128 + 12 = 1164.
    const uint8_t* slice = static_cast<const uint8_t*>(source) +
                           (sourceBox.front + z) * static_cast<size_t>(sourceSlicePitch) +
                           sourceBox.top * static_cast<size_t>(sourceRowPitch) + sourceBox.left * 4;
    ok =
        convertRows(slice, sourceRowPitch, sourceFormat, width, height, colorKey,
                    static_cast<uint8_t*>(locked.bits) + z * static_cast<size_t>(locked.slicePitch),
                    static_cast<size_t>(locked.rowPitch), format);
  }
  // Unlocked before `ok` is examined, so a failed conversion does not leave the volume locked.
  // That failure is then reported ahead of whatever the unlock returned.
  result = dest->unlockBox();
  if (!ok) return refuse("loadVolumeFromMemory: the pixels cannot be converted");
  return result;
}

}  // namespace d3dx
