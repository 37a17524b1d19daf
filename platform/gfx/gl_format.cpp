#include "platform/gfx/gl_format.h"

namespace gfx {
namespace {

constexpr GLint R = GL_RED, G = GL_GREEN, B = GL_BLUE, A = GL_ALPHA, ONE = GL_ONE, ZERO = GL_ZERO;

// Indexed by Format, in the order of the memory layouts in format.cpp. DXT1 is the format with
// one bit of alpha: blocks in their three-colour mode give transparent black, as on Direct3D 9.
const GlFormat kGlFormats[] = {
    {0, 0, 0, {R, G, B, A}},                                                      // Unknown
    {0, 0, 0, {R, G, B, A}},                                                      // R8G8B8
    {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, {R, G, B, A}},                          // A8R8G8B8
    {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, {R, G, B, ONE}},                        // X8R8G8B8
    {GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, {R, G, B, ONE}},                 // R5G6B5
    {GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, {R, G, B, ONE}},         // X1R5G5B5
    {GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, {R, G, B, A}},           // A1R5G5B5
    {GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, {R, G, B, A}},             // A4R4G4B4
    {0, 0, 0, {R, G, B, ONE}},                                                    // R3G3B2
    {GL_R8, GL_RED, GL_UNSIGNED_BYTE, {ZERO, ZERO, ZERO, R}},                     // A8
    {0, 0, 0, {R, G, B, A}},                                                      // A8R3G3B2
    {GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, {R, G, B, ONE}},           // X4R4G4B4
    {GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, {R, G, B, A}},         // A2B10G10R10
    {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, {R, G, B, A}},                          // A8B8G8R8
    {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, {R, G, B, ONE}},                        // X8B8G8R8
    {GL_RG16, GL_RG, GL_UNSIGNED_SHORT, {R, G, ONE, ONE}},                        // G16R16
    {GL_RGB10_A2, GL_BGRA, GL_UNSIGNED_INT_2_10_10_10_REV, {R, G, B, A}},         // A2R10G10B10
    {GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, {R, G, B, A}},                        // A16B16G16R16
    {GL_R8, GL_RED, GL_UNSIGNED_BYTE, {R, R, R, ONE}},                            // L8
    {GL_RG8_SNORM, GL_RG, GL_BYTE, {R, G, ONE, ONE}},                             // V8U8
    {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0, {R, G, B, A}},                       // DXT1
    {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, {R, G, B, A}},                       // DXT3
    {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, {R, G, B, A}},                       // DXT5
    {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, {R, G, B, A}},  // D24S8
    {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, {R, G, B, A}},  // D16
    {GL_R16F, GL_RED, GL_HALF_FLOAT, {R, ONE, ONE, ONE}},                         // R16F
    {GL_RG16F, GL_RG, GL_HALF_FLOAT, {R, G, ONE, ONE}},                           // G16R16F
    {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, {R, G, B, A}},                           // A16B16G16R16F
    {GL_R32F, GL_RED, GL_FLOAT, {R, ONE, ONE, ONE}},                              // R32F
    {GL_RG32F, GL_RG, GL_FLOAT, {R, G, ONE, ONE}},                                // G32R32F
    {GL_RGBA32F, GL_RGBA, GL_FLOAT, {R, G, B, A}},                                // A32B32G32R32F
    {0, 0, 0, {R, G, B, A}},                                                      // Multi2ARGB8
    {0, 0, 0, {R, G, B, A}},                                                      // Index16
    {0, 0, 0, {R, G, B, A}},                                                      // Index32
};
static_assert(sizeof(kGlFormats) / sizeof(kGlFormats[0]) == static_cast<size_t>(Format::Count),
              "one entry per format");

}  // namespace

const GlFormat& glFormat(Format format) {
  const size_t index = static_cast<size_t>(format);
  return index < static_cast<size_t>(Format::Count) ? kGlFormats[index] : kGlFormats[0];
}

}  // namespace gfx
