#pragma once
// Loading pixels from memory into device surfaces and volumes, converting from A8R8G8B8 or
// X8R8G8B8 into the destination's A8R8G8B8, X8R8G8B8, DXT1, DXT3 or DXT5 format. Only unscaled
// copies (filter "none") are offered: the source rectangle and the destination rectangle have the
// same size.
#include "platform/gfx/resource.h"

namespace d3dx {

constexpr uint32_t kFilterNone = 1;

// `destRect` null means the whole surface; a non-zero `colorKey` (A8R8G8B8) turns texels of that
// colour into transparent black.
gfx::Result loadSurfaceFromMemory(gfx::Surface* dest, const gfx::Rect* destRect, const void* source,
                                  gfx::Format sourceFormat, uint32_t sourcePitch,
                                  const gfx::Rect& sourceRect, uint32_t filter, uint32_t colorKey);

gfx::Result loadVolumeFromMemory(gfx::Volume* dest, const gfx::Box* destBox, const void* source,
                                 gfx::Format sourceFormat, uint32_t sourceRowPitch,
                                 uint32_t sourceSlicePitch, const gfx::Box& sourceBox,
                                 uint32_t filter, uint32_t colorKey);

// The conversion itself: `width` x `height` texels from A8R8G8B8 rows into `destFormat` rows
// (block rows for DXT formats). False for formats it does not convert.
bool convertRows(const uint8_t* source, size_t sourcePitch, gfx::Format sourceFormat, int width,
                 int height, uint32_t colorKey, uint8_t* dest, size_t destPitch,
                 gfx::Format destFormat);

}  // namespace d3dx
