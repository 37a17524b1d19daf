// The renderable format indices shared by render-target creation, the target pool and the caps.
#include "driver3d/driver.h"
#include "platform/gfx/types.h"

namespace Driver3D {

gfx::Format toD3DFormat(int index) {
  using gfx::Format;
  // Indices 0, 3 and 4 name surfaces or depth textures that are made without this mapping.
  static const Format formats[NumRenderableFormats] = {
      Format::A8B8G8R8,      Format::A8R8G8B8,    Format::A16B16G16R16F, Format::A8B8G8R8,
      Format::A8B8G8R8,      Format::R8G8B8,      Format::A8R8G8B8,      Format::X8R8G8B8,
      Format::R5G6B5,        Format::X1R5G5B5,    Format::A1R5G5B5,      Format::A4R4G4B4,
      Format::R3G3B2,        Format::A8R3G3B2,    Format::X4R4G4B4,      Format::A2B10G10R10,
      Format::A8B8G8R8,      Format::X8B8G8R8,    Format::G16R16,        Format::A2R10G10B10,
      Format::A16B16G16R16,  Format::Multi2ARGB8, Format::R16F,          Format::G16R16F,
      Format::A16B16G16R16F, Format::R32F,        Format::G32R32F,       Format::A32B32G32R32F,
  };
  if (index < 0 || index >= NumRenderableFormats) return Format::A8B8G8R8;
  return formats[index];
}

}  // namespace Driver3D
