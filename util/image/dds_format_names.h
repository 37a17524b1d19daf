#pragma once
// The names people know the pixel formats of DDS files by, for the reasons a file is refused.
#include <cstdint>
#include <string>

namespace Util {

// A four-letter format code as a DDS header holds it: the first letter in the lowest byte.
constexpr uint32_t fourCC(const char (&code)[5]) {
  return uint32_t(uint8_t(code[0])) | uint32_t(uint8_t(code[1])) << 8 |
         uint32_t(uint8_t(code[2])) << 16 | uint32_t(uint8_t(code[3])) << 24;
}

// The format code of a DDS header's pixel format: a Direct3D 9 format number or four-letter
// code, as its D3DFMT_ name with the number beside it ("D3DFMT_A16B16G16R16 (36)"), a code
// Direct3D 9 does not name in quotes ("'ATI2'"), anything else as its number.
std::string d3dFormatName(uint32_t code);

// A format of the extended header (DX10) as its DXGI_FORMAT_ name with the number beside it
// ("DXGI_FORMAT_BC4_UNORM (80)"), or its number when DXGI has none.
std::string dxgiFormatName(uint32_t format);

}  // namespace Util
