/*
 * Answers storage questions about pixel formats from one constant table. The size, depth and
 * compression queries all read their entry through formatInfo, so they agree with each other, and
 * the texture query also consults the OpenGL table. Both tables are indexed by the numeric value
 * of Format, so a new format needs an entry at the same position in each. Colour unpacking stands
 * apart and uses no table.
 */
#include "platform/gfx/format.h"

#include "platform/gfx/gl_format.h"

namespace gfx {
namespace {

// Indexed by Format. Memory layouts follow Direct3D 9 (little-endian, names from the most
// significant bits down): A8R8G8B8 is the bytes B, G, R, A.
const FormatInfo kFormats[] = {
    {"Unknown", 0, false, false, false, false, 0},
    {"R8G8B8", 3, false, false, false, false, 0},
    {"A8R8G8B8", 4, true, false, false, false, 0},
    {"X8R8G8B8", 4, true, false, false, false, 0},
    {"R5G6B5", 2, true, false, false, false, 0},
    {"X1R5G5B5", 2, true, false, false, false, 0},
    {"A1R5G5B5", 2, true, false, false, false, 0},
    {"A4R4G4B4", 2, true, false, false, false, 0},
    {"R3G3B2", 1, false, false, false, false, 0},
    {"A8", 1, false, false, false, false, 0},
    {"A8R3G3B2", 2, false, false, false, false, 0},
    {"X4R4G4B4", 2, true, false, false, false, 0},
    {"A2B10G10R10", 4, true, false, false, false, 0},
    {"A8B8G8R8", 4, true, false, false, false, 0},
    {"X8B8G8R8", 4, true, false, false, false, 0},
    {"G16R16", 4, true, false, false, false, 0},
    {"A2R10G10B10", 4, true, false, false, false, 0},
    {"A16B16G16R16", 8, true, false, false, false, 0},
    {"L8", 1, false, false, false, false, 0},
    {"V8U8", 2, false, false, false, false, 0},
    {"DXT1", 0, false, false, false, false, 8},
    {"DXT3", 0, false, false, false, false, 16},
    {"DXT5", 0, false, false, false, false, 16},
    {"D24S8", 4, false, true, true, false, 0},
    {"D16", 2, false, true, false, false, 0},
    {"R16F", 2, true, false, false, true, 0},
    {"G16R16F", 4, true, false, false, true, 0},
    {"A16B16G16R16F", 8, true, false, false, true, 0},
    {"R32F", 4, true, false, false, true, 0},
    {"G32R32F", 8, true, false, false, true, 0},
    {"A32B32G32R32F", 16, true, false, false, true, 0},
    {"Multi2ARGB8", 0, false, false, false, false, 0},
    {"Index16", 2, false, false, false, false, 0},
    {"Index32", 4, false, false, false, false, 0},
};
// Catches a missing or extra entry, but not two entries in the wrong order: those compile and
// describe each other's format.
static_assert(sizeof(kFormats) / sizeof(kFormats[0]) == static_cast<size_t>(Format::Count),
              "one entry per format");

}  // namespace

// A value outside the enum, or Count itself, gets the Unknown entry, whose zero sizes make pitches
// 0. The reference is to static data and stays valid.
const FormatInfo& formatInfo(Format format) {
  const size_t index = static_cast<size_t>(format);
  return index < static_cast<size_t>(Format::Count) ? kFormats[index] : kFormats[0];
}

bool isDepthFormat(Format format) { return formatInfo(format).depth; }

// Partial blocks count as whole ones: DXT1 at width 5 gives (5 + 3) / 4 = 2 blocks, 16 bytes.
// Uncompressed rows are tightly packed, with no alignment padding: R5G6B5 at width 3 gives 6
// bytes.
uint32_t rowPitch(Format format, uint32_t width) {
  const FormatInfo& info = formatInfo(format);
  return info.blockBytes ? (width + 3) / 4 * info.blockBytes : info.bytesPerPixel * width;
}

// Multiplied by rowPitch this gives the size of an image: DXT1 at 5x5 has 2 block rows of 16
// bytes, 32 in all.
uint32_t rowCount(Format format, uint32_t height) {
  return formatInfo(format).blockBytes ? (height + 3) / 4 : height;
}

bool isCompressed(Format format) { return formatInfo(format).blockBytes != 0; }

// Depth formats have OpenGL storage too, so they must be excluded by name of their flag; R8G8B8
// has a pixel size but no OpenGL storage, and fails the first test.
bool isTextureFormat(Format format) {
  return glFormat(format).internalFormat != 0 && !formatInfo(format).depth;
}

// Dividing by 255 maps 0xFF to exactly 1: 0x80FF0000 becomes 1, 0, 0 and about 0.502.
void unpackColor(uint32_t argb, float out[4]) {
  out[0] = ((argb >> 16) & 0xFF) / 255.0f;
  out[1] = ((argb >> 8) & 0xFF) / 255.0f;
  out[2] = (argb & 0xFF) / 255.0f;
  out[3] = ((argb >> 24) & 0xFF) / 255.0f;
}

}  // namespace gfx
