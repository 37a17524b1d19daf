/*
 * Turns the numeric format codes of DDS headers into text for messages, working from constant
 * tables and keeping no state. A Direct3D 9 code is searched for in a table of pairs, because its
 * values are partly small numbers and partly four packed letters. A DXGI number indexes a dense
 * list directly, and only numbers past its end are searched for. A code without an entry still
 * gives text: its four characters in quotes where a Direct3D 9 code has them, otherwise the
 * number.
 */
#include "util/image/dds_format_names.h"

#include <iterator>

namespace Util {

namespace {

struct CNamedFormat {
  // Either a plain number or four letters packed by fourCC; both kinds share one table and one
  // search.
  uint32_t code;
  // Held without the D3DFMT_ or DXGI_FORMAT_ prefix, which the callers of find add.
  const char* name;
};

// Direct3D 9's formats, by number and by four-letter code.
constexpr CNamedFormat D3DFormats[] = {
    {20, "R8G8B8"},
    {21, "A8R8G8B8"},
    {22, "X8R8G8B8"},
    {23, "R5G6B5"},
    {24, "X1R5G5B5"},
    {25, "A1R5G5B5"},
    {26, "A4R4G4B4"},
    {27, "R3G3B2"},
    {28, "A8"},
    {29, "A8R3G3B2"},
    {30, "X4R4G4B4"},
    {31, "A2B10G10R10"},
    {32, "A8B8G8R8"},
    {33, "X8B8G8R8"},
    {34, "G16R16"},
    {35, "A2R10G10B10"},
    {36, "A16B16G16R16"},
    {40, "A8P8"},
    {41, "P8"},
    {50, "L8"},
    {51, "A8L8"},
    {52, "A4L4"},
    {60, "V8U8"},
    {61, "L6V5U5"},
    {62, "X8L8V8U8"},
    {63, "Q8W8V8U8"},
    {64, "V16U16"},
    {67, "A2W10V10U10"},
    {70, "D16_LOCKABLE"},
    {71, "D32"},
    {73, "D15S1"},
    {75, "D24S8"},
    {77, "D24X8"},
    {79, "D24X4S4"},
    {80, "D16"},
    {81, "L16"},
    {82, "D32F_LOCKABLE"},
    {83, "D24FS8"},
    {84, "D32_LOCKABLE"},
    {85, "S8_LOCKABLE"},
    {100, "VERTEXDATA"},
    {101, "INDEX16"},
    {102, "INDEX32"},
    {110, "Q16W16V16U16"},
    {111, "R16F"},
    {112, "G16R16F"},
    {113, "A16B16G16R16F"},
    {114, "R32F"},
    {115, "G32R32F"},
    {116, "A32B32G32R32F"},
    {117, "CxV8U8"},
    {118, "A1"},
    {119, "A2B10G10R10_XR_BIAS"},
    {199, "BINARYBUFFER"},
    {fourCC("DXT1"), "DXT1"},
    {fourCC("DXT2"), "DXT2"},
    {fourCC("DXT3"), "DXT3"},
    {fourCC("DXT4"), "DXT4"},
    {fourCC("DXT5"), "DXT5"},
    {fourCC("UYVY"), "UYVY"},
    {fourCC("YUY2"), "YUY2"},
    {fourCC("RGBG"), "R8G8_B8G8"},
    {fourCC("GRGB"), "G8R8_G8B8"},
    {fourCC("MET1"), "MULTI2_ARGB8"},
};

// DXGI's formats, by number from 0 on; the few past the end of this list are named below.
constexpr const char* DXGIFormats[] = {
    "UNKNOWN",
    "R32G32B32A32_TYPELESS",
    "R32G32B32A32_FLOAT",
    "R32G32B32A32_UINT",
    "R32G32B32A32_SINT",
    "R32G32B32_TYPELESS",
    "R32G32B32_FLOAT",
    "R32G32B32_UINT",
    "R32G32B32_SINT",
    "R16G16B16A16_TYPELESS",
    "R16G16B16A16_FLOAT",
    "R16G16B16A16_UNORM",
    "R16G16B16A16_UINT",
    "R16G16B16A16_SNORM",
    "R16G16B16A16_SINT",
    "R32G32_TYPELESS",
    "R32G32_FLOAT",
    "R32G32_UINT",
    "R32G32_SINT",
    "R32G8X24_TYPELESS",
    "D32_FLOAT_S8X24_UINT",
    "R32_FLOAT_X8X24_TYPELESS",
    "X32_TYPELESS_G8X24_UINT",
    "R10G10B10A2_TYPELESS",
    "R10G10B10A2_UNORM",
    "R10G10B10A2_UINT",
    "R11G11B10_FLOAT",
    "R8G8B8A8_TYPELESS",
    "R8G8B8A8_UNORM",
    "R8G8B8A8_UNORM_SRGB",
    "R8G8B8A8_UINT",
    "R8G8B8A8_SNORM",
    "R8G8B8A8_SINT",
    "R16G16_TYPELESS",
    "R16G16_FLOAT",
    "R16G16_UNORM",
    "R16G16_UINT",
    "R16G16_SNORM",
    "R16G16_SINT",
    "R32_TYPELESS",
    "D32_FLOAT",
    "R32_FLOAT",
    "R32_UINT",
    "R32_SINT",
    "R24G8_TYPELESS",
    "D24_UNORM_S8_UINT",
    "R24_UNORM_X8_TYPELESS",
    "X24_TYPELESS_G8_UINT",
    "R8G8_TYPELESS",
    "R8G8_UNORM",
    "R8G8_UINT",
    "R8G8_SNORM",
    "R8G8_SINT",
    "R16_TYPELESS",
    "R16_FLOAT",
    "D16_UNORM",
    "R16_UNORM",
    "R16_UINT",
    "R16_SNORM",
    "R16_SINT",
    "R8_TYPELESS",
    "R8_UNORM",
    "R8_UINT",
    "R8_SNORM",
    "R8_SINT",
    "A8_UNORM",
    "R1_UNORM",
    "R9G9B9E5_SHAREDEXP",
    "R8G8_B8G8_UNORM",
    "G8R8_G8B8_UNORM",
    "BC1_TYPELESS",
    "BC1_UNORM",
    "BC1_UNORM_SRGB",
    "BC2_TYPELESS",
    "BC2_UNORM",
    "BC2_UNORM_SRGB",
    "BC3_TYPELESS",
    "BC3_UNORM",
    "BC3_UNORM_SRGB",
    "BC4_TYPELESS",
    "BC4_UNORM",
    "BC4_SNORM",
    "BC5_TYPELESS",
    "BC5_UNORM",
    "BC5_SNORM",
    "B5G6R5_UNORM",
    "B5G5R5A1_UNORM",
    "B8G8R8A8_UNORM",
    "B8G8R8X8_UNORM",
    "R10G10B10_XR_BIAS_A2_UNORM",
    "B8G8R8A8_TYPELESS",
    "B8G8R8A8_UNORM_SRGB",
    "B8G8R8X8_TYPELESS",
    "B8G8R8X8_UNORM_SRGB",
    "BC6H_TYPELESS",
    "BC6H_UF16",
    "BC6H_SF16",
    "BC7_TYPELESS",
    "BC7_UNORM",
    "BC7_UNORM_SRGB",
    "AYUV",
    "Y410",
    "Y416",
    "NV12",
    "P010",
    "P016",
    "420_OPAQUE",
    "YUY2",
    "Y210",
    "Y216",
    "NV11",
    "AI44",
    "IA44",
    "P8",
    "A8P8",
    "B4G4R4A4_UNORM",
};

// DXGIFormats ends at 115 and the numbers here leave gaps, so each entry carries its own. Those in
// a gap, such as 120, are in neither table and come out as plain numbers.
constexpr CNamedFormat LaterDXGIFormats[] = {
    {130, "P208"},
    {131, "V208"},
    {132, "V408"},
    {189, "SAMPLER_FEEDBACK_MIN_MIP_OPAQUE"},
    {190, "SAMPLER_FEEDBACK_MIP_REGION_USED_OPAQUE"},
    {191, "A4B4G4R4_UNORM"},
};

// N is deduced from the table itself, so adding a row needs no count changed. The first match
// wins, and the pointer returned is to a string literal, which stays valid for the whole run.
template <size_t N>
const char* find(const CNamedFormat (&formats)[N], uint32_t code) {
  for (const CNamedFormat& format : formats)
    if (format.code == code) return format.name;
  return nullptr;
}

// Four characters a tool would write as a format's code: letters, digits and spaces.
bool isPrintableCode(uint32_t code) {
  for (int i = 0; i < 4; ++i) {
    // The lowest byte is the first letter, as fourCC packs it. A format number below 2^24 has a
    // zero top byte and so cannot pass: 36 already fails at its first byte, '$'.
    const char c = char(code >> (8 * i));
    const bool letterOrDigit =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ';
    if (!letterOrDigit) return false;
  }
  return true;
}

// Undoes fourCC: 0x31545844 gives the bytes 44 58 54 31, which read DXT1. Called only for codes
// that passed isPrintableCode, which keeps control characters out of the messages.
std::string codeText(uint32_t code) {
  std::string text;
  for (int i = 0; i < 4; ++i) text += char(code >> (8 * i));
  return text;
}

}  // namespace

std::string d3dFormatName(uint32_t code) {
  const bool printable = isPrintableCode(code);
  const std::string number = printable ? "'" + codeText(code) + "'" : std::to_string(code);
  // The name and the code are both shown because they can differ: the code RGBG gives
  // D3DFMT_R8G8_B8G8 ('RGBG').
  if (const char* name = find(D3DFormats, code))
    return "D3DFMT_" + std::string(name) + " (" + number + ")";
  // Without a name, the quotes already mark a code as letters, while a bare number gets a word in
  // front: 37 gives "number 37".
  return printable ? number : "number " + number;
}

std::string dxgiFormatName(uint32_t format) {
  const char* name =
      format < std::size(DXGIFormats) ? DXGIFormats[format] : find(LaterDXGIFormats, format);
  // Must come before the name is used, since building a std::string from a null pointer is
  // undefined.
  if (!name) return "number " + std::to_string(format);
  return "DXGI_FORMAT_" + std::string(name) + " (" + std::to_string(format) + ")";
}

}  // namespace Util
