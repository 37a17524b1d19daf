#pragma once
// How each format is stored in memory.
#include "platform/gfx/types.h"

namespace gfx {

struct FormatInfo {
  const char* name;
  uint32_t bytesPerPixel;  // 0: no pixel storage (unsupported, compressed or index formats)
  bool renderTarget;       // usable as a colour target
  bool depth;              // depth(-stencil) format
  bool stencil;
  bool floatingPoint;
  uint32_t blockBytes;  // compressed formats: bytes of one 4x4 block, else 0
};

const FormatInfo& formatInfo(Format format);
bool isDepthFormat(Format format);
// Bytes of one row of `width` pixels.
uint32_t rowPitch(Format format, uint32_t width);
// Rows of `height` pixels as stored (4-pixel block rows for compressed formats).
uint32_t rowCount(Format format, uint32_t height);
bool isCompressed(Format format);
// True when the device can keep the format as a sampled texture.
bool isTextureFormat(Format format);
// A packed 0xAARRGGBB colour as red, green, blue and alpha from 0 to 1.
void unpackColor(uint32_t argb, float out[4]);

}  // namespace gfx
