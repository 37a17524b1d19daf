#include "platform/gfx/format.h"

namespace gfx {
namespace {

constexpr GLint R = GL_RED, G = GL_GREEN, B = GL_BLUE, A = GL_ALPHA, ONE = GL_ONE, ZERO = GL_ZERO;

// Indexed by Format. Memory layouts follow Direct3D 9 (little-endian, names from the most
// significant bits down): A8R8G8B8 is the bytes B, G, R, A.
const FormatInfo kFormats[] = {
    {"Unknown", 0, 0, 0, 0, {R, G, B, A}, false, false, false, false, 0},
    {"R8G8B8", 3, 0, 0, 0, {R, G, B, A}, false, false, false, false, 0},
    {"A8R8G8B8", 4, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, {R, G, B, A}, true, false, false, false, 0},
    {"X8R8G8B8", 4, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, {R, G, B, ONE}, true, false, false, false, 0},
    {"R5G6B5", 2, GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, {R, G, B, ONE}, true, false, false, false, 0},
    {"X1R5G5B5", 2, GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, {R, G, B, ONE}, true, false, false, false, 0},
    {"A1R5G5B5", 2, GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, {R, G, B, A}, true, false, false, false, 0},
    {"A4R4G4B4", 2, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, {R, G, B, A}, true, false, false, false, 0},
    {"R3G3B2", 1, 0, 0, 0, {R, G, B, ONE}, false, false, false, false, 0},
    {"A8", 1, GL_R8, GL_RED, GL_UNSIGNED_BYTE, {ZERO, ZERO, ZERO, R}, false, false, false, false, 0},
    {"A8R3G3B2", 2, 0, 0, 0, {R, G, B, A}, false, false, false, false, 0},
    {"X4R4G4B4", 2, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, {R, G, B, ONE}, true, false, false, false, 0},
    {"A2B10G10R10", 4, GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, {R, G, B, A}, true, false, false, false, 0},
    {"A8B8G8R8", 4, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, {R, G, B, A}, true, false, false, false, 0},
    {"X8B8G8R8", 4, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, {R, G, B, ONE}, true, false, false, false, 0},
    {"G16R16", 4, GL_RG16, GL_RG, GL_UNSIGNED_SHORT, {R, G, ONE, ONE}, true, false, false, false, 0},
    {"A2R10G10B10", 4, GL_RGB10_A2, GL_BGRA, GL_UNSIGNED_INT_2_10_10_10_REV, {R, G, B, A}, true, false, false, false, 0},
    {"A16B16G16R16", 8, GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, {R, G, B, A}, true, false, false, false, 0},
    {"L8", 1, GL_R8, GL_RED, GL_UNSIGNED_BYTE, {R, R, R, ONE}, false, false, false, false, 0},
    {"V8U8", 2, GL_RG8_SNORM, GL_RG, GL_BYTE, {R, G, ONE, ONE}, false, false, false, false, 0},
    {"DXT5", 0, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, {R, G, B, A}, false, false, false, false, 16},
    {"D24S8", 4, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, {R, G, B, A}, false, true, true, false, 0},
    {"D16", 2, GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, {R, G, B, A}, false, true, false, false, 0},
    {"R16F", 2, GL_R16F, GL_RED, GL_HALF_FLOAT, {R, ONE, ONE, ONE}, true, false, false, true, 0},
    {"G16R16F", 4, GL_RG16F, GL_RG, GL_HALF_FLOAT, {R, G, ONE, ONE}, true, false, false, true, 0},
    {"A16B16G16R16F", 8, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, {R, G, B, A}, true, false, false, true, 0},
    {"R32F", 4, GL_R32F, GL_RED, GL_FLOAT, {R, ONE, ONE, ONE}, true, false, false, true, 0},
    {"G32R32F", 8, GL_RG32F, GL_RG, GL_FLOAT, {R, G, ONE, ONE}, true, false, false, true, 0},
    {"A32B32G32R32F", 16, GL_RGBA32F, GL_RGBA, GL_FLOAT, {R, G, B, A}, true, false, false, true, 0},
    {"Multi2ARGB8", 0, 0, 0, 0, {R, G, B, A}, false, false, false, false, 0},
    {"Index16", 2, 0, 0, 0, {R, G, B, A}, false, false, false, false, 0},
    {"Index32", 4, 0, 0, 0, {R, G, B, A}, false, false, false, false, 0},
};
static_assert(sizeof(kFormats) / sizeof(kFormats[0]) == static_cast<size_t>(Format::Count),
              "one entry per format");

}  // namespace

const FormatInfo& formatInfo(Format format) {
  const size_t index = static_cast<size_t>(format);
  return index < static_cast<size_t>(Format::Count) ? kFormats[index] : kFormats[0];
}

bool isDepthFormat(Format format) { return formatInfo(format).depth; }

uint32_t rowPitch(Format format, uint32_t width) {
  const FormatInfo& info = formatInfo(format);
  return info.blockBytes ? (width + 3) / 4 * info.blockBytes : info.bytesPerPixel * width;
}

uint32_t rowCount(Format format, uint32_t height) {
  return formatInfo(format).blockBytes ? (height + 3) / 4 : height;
}

bool isCompressed(Format format) { return formatInfo(format).blockBytes != 0; }

bool isTextureFormat(Format format) {
  const FormatInfo& info = formatInfo(format);
  return info.internalFormat != 0 && !info.depth;
}

void unpackColor(uint32_t argb, float out[4]) {
  out[0] = ((argb >> 16) & 0xFF) / 255.0f;
  out[1] = ((argb >> 8) & 0xFF) / 255.0f;
  out[2] = (argb & 0xFF) / 255.0f;
  out[3] = ((argb >> 24) & 0xFF) / 255.0f;
}

}  // namespace gfx
