/*
 * Checks the readings of the vertex format word, which packs component flags together with a
 * texture set count and a width for each set. The tests take the same kind of word as sizes and
 * offsets, as texture coordinate fields, as a fixed-function code and as a list of declaration
 * elements. These readings have to agree on where a component lies, or the device would fetch the
 * wrong bytes.
 */
#include <gtest/gtest.h>

#include <vector>

#include "driver3d/dx9/vertex_buffer_dx9.h"
#include "driver3d/vertex_format.h"
#include "platform/gfx/types.h"

namespace Driver3DTest {
namespace {

using namespace Driver3D;

// 12 bytes of position, 12 of normal and two floats of texture coordinates make 32 bytes.
constexpr uint32_t PositionNormalUv =
    VertexPosition | VertexNormal | texCoordSetCount(1) | texCoordFormat(0, 2);

TEST(VertexFormatTest, SizesAndOffsetsFollowTheComponentOrder) {
  struct Case {
    uint32_t format;
    uint32_t size;
  };
  // The case with two texture sets adds one float and four floats, 4 + 16 = 20, and a format of
  // zero has size zero.
  for (const Case& c :
       {Case{PositionNormalUv, 32}, Case{VertexSkinWeight, 12}, Case{VertexHomogeneousPosition, 16},
        Case{VertexSkinPalette | VertexSkinWeight, 16},
        Case{VertexPosition | VertexDiffuse | VertexSpecular, 20},
        Case{texCoordSetCount(2) | texCoordFormat(0, 1) | texCoordFormat(1, 4), 20}, Case{0, 0}})
    EXPECT_EQ(getVertexSize(c.format), c.size) << std::hex << c.format;

  int offsets[NumVertexComponents];
  int sizes[NumVertexComponents];
  EXPECT_EQ(computeComponentOffsets(PositionNormalUv, offsets, sizes), 32u);
  for (uint32_t component = 0; component < NumVertexComponents; ++component) {
    const int expected = component == ComponentPosition    ? 0
                         : component == ComponentNormal    ? 12
                         : component == ComponentTexCoord0 ? 24
                                                           : -1;
    EXPECT_EQ(offsets[component], expected) << component;
    EXPECT_EQ(getComponentOffset(component, PositionNormalUv), expected) << component;
  }
  // offsets is indexed by component number with -1 for absent ones, while sizes is expected to
  // hold 12, 12, 8 in its first three slots. The initialiser zeroes the remaining slots, so they
  // are checked too.
  const int expectedSizes[NumVertexComponents] = {12, 12, 8};
  for (uint32_t i = 0; i < NumVertexComponents; ++i) EXPECT_EQ(sizes[i], expectedSizes[i]) << i;
  // One past the last component is answered with -1, the same as an absent one.
  EXPECT_EQ(getComponentOffset(NumVertexComponents, PositionNormalUv), -1);
}

TEST(VertexFormatTest, TexCoordFieldsGiveSetCountAndDimensions) {
  const uint32_t format =
      texCoordSetCount(3) | texCoordFormat(0, 1) | texCoordFormat(1, 3) | texCoordFormat(2, 4);
  EXPECT_EQ(getNumTexCoordSets(format), 3u);
  EXPECT_EQ(getTexCoordDimension(0, format), 1u);
  EXPECT_EQ(getTexCoordDimension(1, format), 3u);
  EXPECT_EQ(getTexCoordDimension(2, format), 4u);
  // A set count beyond the eight width fields reads as eight sets of one float, never past the
  // word.
  EXPECT_EQ(getVertexSize(texCoordSetCount(15)), 8u * 4u);
}

TEST(VertexFormatTest, FixedFunctionCodes) {
  using gfx::Fvf;
  struct Case {
    uint32_t format;
    uint32_t fvf;
  };
  // With palette and weights, 12 weight bytes and 4 palette bytes fill the four betas, the last
  // being read as bytes. A set whose width was left unset counts as one float, like set 0 in the
  // two-set case. Nine sets are more than the code can express, so its texture part is left out.
  for (const Case& c : {
           Case{VertexPosition, Fvf::Xyz},
           Case{VertexHomogeneousPosition | VertexDiffuse, Fvf::XyzRhw | Fvf::Diffuse},
           Case{VertexPosition | VertexHomogeneousPosition, Fvf::XyzB1},
           Case{VertexPosition | VertexSkinPalette | VertexSkinWeight | VertexNormal,
                Fvf::XyzB4 | Fvf::LastBetaUByte4 | Fvf::Normal},
           Case{VertexPosition | VertexSpecular, Fvf::Xyz | Fvf::Specular},
           Case{PositionNormalUv, Fvf::Xyz | Fvf::Normal | Fvf::tex(1) | Fvf::texCoordSize2(0)},
           Case{VertexPosition | texCoordSetCount(2) | texCoordFormat(1, 3),
                Fvf::Xyz | Fvf::tex(2) | Fvf::texCoordSize1(0) | Fvf::texCoordSize3(1)},
           Case{VertexPosition | texCoordSetCount(9), Fvf::Xyz},
       })
    EXPECT_EQ(fvfFromVertexFormat(c.format), c.fvf) << std::hex << c.format;
}

TEST(VertexFormatTest, DeclarationListsEachComponentAtItsOffset) {
  using gfx::DeclType;
  using gfx::DeclUsage;
  const uint32_t format = VertexPosition | VertexSkinPalette | VertexDiffuse | VertexSpecular |
                          texCoordSetCount(2) | texCoordFormat(0, 2) | texCoordFormat(1, 1);
  const std::vector<gfx::VertexElement> elements = declarationFromVertexFormat(format);
  struct Expected {
    uint16_t offset;
    DeclType type;
    DeclUsage usage;
    uint8_t index;
  };
  const Expected expected[] = {{0, DeclType::Float3, DeclUsage::Position, 0},
                               {12, DeclType::UByte4, DeclUsage::BlendIndices, 0},
                               {16, DeclType::D3DColor, DeclUsage::Color, 0},
                               {20, DeclType::D3DColor, DeclUsage::Color, 1},
                               {24, DeclType::Float2, DeclUsage::TexCoord, 0},
                               {32, DeclType::Float1, DeclUsage::TexCoord, 1}};
  // There is one element more than the components, for the end marker with stream 0xFF. The loop
  // indexes both arrays, so a wrong length must stop the test here.
  ASSERT_EQ(elements.size(), std::size(expected) + 1);
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(elements[i].stream, 0) << i;
    EXPECT_EQ(elements[i].offset, expected[i].offset) << i;
    EXPECT_EQ(elements[i].type, expected[i].type) << i;
    EXPECT_EQ(elements[i].usage, expected[i].usage) << i;
    EXPECT_EQ(elements[i].usageIndex, expected[i].index) << i;
  }
  EXPECT_EQ(elements.back().stream, 0xFF);
}

}  // namespace
}  // namespace Driver3DTest
