/*
 * Turns Direct3D 9's two ways of describing a vertex, flexible vertex format codes and
 * declarations closed by a marker, into lists of VertexElement. fvfElements unpacks a code and
 * takes its offsets from declTypeSize, and fvfStride reads the stride off the resulting list.
 * readDeclaration checks a caller's list while copying it. attributeLocationOf maps an element
 * through semanticOf to a shader attribute location.
 */
#include "platform/gfx/vertex_format.h"

namespace gfx {

uint32_t declTypeSize(DeclType type) {
  switch (type) {
    case DeclType::Float1:
      return 4;
    case DeclType::Float2:
      return 8;
    case DeclType::Float3:
      return 12;
    case DeclType::Float4:
      return 16;
    case DeclType::D3DColor:
    case DeclType::UByte4:
    case DeclType::UByte4N:
    case DeclType::Short2:
    case DeclType::Short2N:
    case DeclType::UShort2N:
    case DeclType::UDec3:
    case DeclType::Dec3N:
    case DeclType::Float16_2:
      return 4;
    case DeclType::Short4:
    case DeclType::Short4N:
    case DeclType::UShort4N:
    case DeclType::Float16_4:
      return 8;
    default:
      return 0;
  }
}

// D3DColor, UByte4 and the other four-part types reach the default, and so does a value outside
// the enumeration, so check a type before asking.
int declTypeComponents(DeclType type) {
  switch (type) {
    case DeclType::Float1:
      return 1;
    case DeclType::Float2:
    case DeclType::Short2:
    case DeclType::Short2N:
    case DeclType::UShort2N:
    case DeclType::Float16_2:
      return 2;
    case DeclType::Float3:
    case DeclType::UDec3:
    case DeclType::Dec3N:
      return 3;
    case DeclType::Unused:
      return 0;
    default:
      return 4;
  }
}

shadercc::Semantic semanticOf(DeclUsage usage) {
  using shadercc::Semantic;
  switch (usage) {
    case DeclUsage::Position:
      return Semantic::Position;
    case DeclUsage::BlendWeight:
      return Semantic::BlendWeight;
    case DeclUsage::BlendIndices:
      return Semantic::BlendIndices;
    case DeclUsage::Normal:
      return Semantic::Normal;
    case DeclUsage::PSize:
      return Semantic::PointSize;
    case DeclUsage::TexCoord:
      return Semantic::TexCoord;
    case DeclUsage::Tangent:
      return Semantic::Tangent;
    case DeclUsage::Binormal:
      return Semantic::Binormal;
    case DeclUsage::PositionT:
      return Semantic::PositionT;
    case DeclUsage::Color:
      return Semantic::Color;
    case DeclUsage::Fog:
      return Semantic::Fog;
    case DeclUsage::Depth:
      return Semantic::Depth;
    default:
      return Semantic::Unknown;
  }
}

int attributeLocationOf(const VertexElement& element) {
  return shadercc::attributeLocation(semanticOf(element.usage), element.usageIndex);
}

// Example: 0x152 (Xyz, Normal, Diffuse, one texture set) gives offsets 0, 12, 24 and 28 and a
// stride of 36. On false the list may be partly filled.
bool fvfElements(uint32_t fvf, std::vector<VertexElement>& elements) {
  elements.clear();
  uint16_t offset = 0;
  auto add = [&](DeclType type, DeclUsage usage, uint8_t index) {
    elements.push_back({0, offset, type, DeclMethod::Default, usage, index});
    offset = static_cast<uint16_t>(offset + declTypeSize(type));
  };
  const uint32_t position = fvf & Fvf::PositionMask;
  int betas = 0;
  switch (position) {
    case 0:
      break;
    case Fvf::Xyz:
      add(DeclType::Float3, DeclUsage::Position, 0);
      break;
    case Fvf::XyzRhw:
      add(DeclType::Float4, DeclUsage::PositionT, 0);
      break;
    case Fvf::XyzW:
      add(DeclType::Float4, DeclUsage::Position, 0);
      break;
    case Fvf::XyzB1:
      betas = 1;
      break;
    case Fvf::XyzB2:
      betas = 2;
      break;
    case Fvf::XyzB3:
      betas = 3;
      break;
    case Fvf::XyzB4:
      betas = 4;
      break;
    case Fvf::XyzB5:
      betas = 5;
      break;
    default:
      return false;
  }
  if (betas) {
    add(DeclType::Float3, DeclUsage::Position, 0);
    const bool lastIsIndices = (fvf & (Fvf::LastBetaUByte4 | Fvf::LastBetaD3DColor)) != 0;
    // The index element takes the place of the last weight, so XyzB1 with indices has no weights
    // at all.
    const int weights = lastIsIndices ? betas - 1 : betas;
    static const DeclType kWeights[] = {DeclType::Unused, DeclType::Float1, DeclType::Float2,
                                        DeclType::Float3, DeclType::Float4, DeclType::Float4};
    if (weights > 0) add(kWeights[weights], DeclUsage::BlendWeight, 0);
    // No type holds five floats, so the fifth weight gets no element. Its 4 bytes are stepped
    // over, which puts a following element at 32 instead of 28.
    if (weights == 5) offset = static_cast<uint16_t>(offset + 4);
    if (lastIsIndices)
      add((fvf & Fvf::LastBetaUByte4) ? DeclType::UByte4 : DeclType::D3DColor,
          DeclUsage::BlendIndices, 0);
  }
  // The order of these steps is the order of the fields in memory; moving one shifts the offsets
  // after it.
  if (fvf & Fvf::Normal) add(DeclType::Float3, DeclUsage::Normal, 0);
  if (fvf & Fvf::PSize) add(DeclType::Float1, DeclUsage::PSize, 0);
  if (fvf & Fvf::Diffuse) add(DeclType::D3DColor, DeclUsage::Color, 0);
  if (fvf & Fvf::Specular) add(DeclType::D3DColor, DeclUsage::Color, 1);
  const uint32_t sets = (fvf & Fvf::TexCountMask) >> Fvf::TexCountShift;
  if (sets > 8) return false;
  for (uint32_t i = 0; i < sets; ++i) {
    static const DeclType kSizes[] = {DeclType::Float2, DeclType::Float3, DeclType::Float4,
                                      DeclType::Float1};
    // The table is indexed by the two-bit code that the texCoordSize functions write, hence Float2
    // first and Float1 last.
    add(kSizes[(fvf >> (i * 2 + 16)) & 3], DeclUsage::TexCoord, static_cast<uint8_t>(i));
  }
  return true;
}

// Adds the size of the last element to its offset. An invalid code, or one without elements, gives
// 0.
uint32_t fvfStride(uint32_t fvf) {
  std::vector<VertexElement> elements;
  if (!fvfElements(fvf, elements) || elements.empty()) return 0;
  const VertexElement& last = elements.back();
  return last.offset + declTypeSize(last.type);
}

bool readDeclaration(const VertexElement* elements, size_t limit, std::vector<VertexElement>& out) {
  out.clear();
  if (!elements) return false;
  for (size_t i = 0; i < limit; ++i) {
    const VertexElement& element = elements[i];
    // Tested before the stream limit, which would refuse 0xFF. The marker counts towards the limit
    // and is not copied to out.
    if (element.stream == 0xFF) return true;
    if (element.stream >= 16 ||
        static_cast<int>(element.type) > static_cast<int>(DeclType::Unused) ||
        static_cast<int>(element.usage) > static_cast<int>(DeclUsage::Sample))
      return false;
    // Two elements with the same usage and index would bind to the same attribute location, even
    // from different streams. An Unused element may repeat an earlier pair, but a typed one may
    // not repeat a pair that an Unused one holds.
    for (const VertexElement& seen : out)
      if (seen.usage == element.usage && seen.usageIndex == element.usageIndex &&
          element.type != DeclType::Unused)
        return false;
    out.push_back(element);
  }
  return false;  // no end marker within the limit
}

}  // namespace gfx
