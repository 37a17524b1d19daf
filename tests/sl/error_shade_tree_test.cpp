// The error shade trees: their glyph texture, their fading tint, and the glyph drawn tiled in
// screen space whatever the mesh.
#include <gtest/gtest.h>

#include "driver3d/texture_proc.h"
#include "program_fixture.h"
#include "sl/error_shade_tree.h"
#include "sl/shader_build_options.h"
#include "sl/shader_params.h"
#include "sl/shading_context.h"
#include "util/image/bitmap.h"

using namespace SL;
using SLTest::blueOf;
using SLTest::redOf;
using Util::CSmartPtr;

namespace {

// root = add(Fresnel, mul(glyph lookup, tint)).
CNode* glyphLookup(CNode& root) { return root.inputs.at(1).node->inputs.at(0).node.get(); }
// The tint is the second operand of the mul, and its colour lives in that node's first parameter.
// A change to the tree's shape in the builder must be followed here and in glyphLookup.
const CShaderParam& tint(CNode& root) {
  return *root.inputs.at(1).node->inputs.at(1).node->params.at(0);
}

// Both casts are unchecked: they hold as long as the glyph lookup wraps a CTexture2DProc in a
// CShaderTextureFromPtr. The result is a reference into the tree, so the root has to stay alive
// while it is used.
Driver3D::CTexture2DProc& glyphTexture(CNode& root) {
  auto& wrapper = static_cast<CShaderTextureFromPtr&>(*glyphLookup(root)->texture);
  return static_cast<Driver3D::CTexture2DProc&>(*wrapper.getTexture());
}

// Looking at red alone is enough to tell a white texel from a black one.
bool white(const Util::CBitmap& texels, uint32_t x, uint32_t y) {
  return texels.getPixel(x, y).r == 255;
}

TEST(ErrorShadeTree, NullTreeGlyphTexels) {
  CSmartPtr<CNode> root = buildNullShadeTree();
  Driver3D::CTexture2DProc& texture = glyphTexture(*root);
  EXPECT_EQ("null shader", texture.getShareName());
  const Util::CBitmap& texels = *texture.buildTexels();
  // Row 2 of the glyph is lit from x = 3 to x = 6; the dark neighbours at 2 and 7 pin both ends,
  // so a glyph shifted or mirrored by one texel fails.
  EXPECT_TRUE(white(texels, 3, 2));
  EXPECT_TRUE(white(texels, 6, 2));
  EXPECT_FALSE(white(texels, 2, 2));
  EXPECT_FALSE(white(texels, 7, 2));
  for (uint32_t x = 0; x < 8; ++x) {
    EXPECT_FALSE(white(texels, x, 0));
    EXPECT_FALSE(white(texels, x, 1));
  }
}

TEST(ErrorShadeTree, EmptyPatternGivesBlackGlyph) {
  // One character stands for one texel, so 64 dashes fill the 8 x 8 glyph. The two tint colours
  // must not show up in the texels, which stay opaque black.
  CSmartPtr<CNode> root = buildErrorShadeTree(std::string(64, '-').c_str(), Util::CRGBA(255, 0, 0),
                                              Util::CRGBA(0, 0, 255), "x");
  const Util::CBitmap& texels = *glyphTexture(*root).buildTexels();
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 8; ++x) EXPECT_EQ(Util::CRGBA(0, 0, 0, 255), texels.getPixel(x, y));
}

TEST(ErrorShadeTree, TintFadesFromFirstToSecondColour) {
  CSmartPtr<CNode> root = buildResourcesExhaustedShadeTree();
  EXPECT_EQ("complex shader", glyphTexture(*root).getShareName());
  CShadingContext context;
  Util::CVector4 value;
  // A blend equal to Time would leave red at 0.75 here; the expected 0.5 shows the fade runs
  // faster than that at the start.
  context.Time = 0.25;
  tint(*root).getValue(context, &value);
  EXPECT_NEAR(0.5f, value.x, 1e-4f);  // halfway from yellow to green
  EXPECT_NEAR(1.0f, value.y, 1e-4f);
  EXPECT_NEAR(0.0f, value.z, 1e-4f);
  // Both colours have full green, so red is the channel that moves: 1, then 0.5, then 0 at time 1.
  context.Time = 1;
  tint(*root).getValue(context, &value);
  EXPECT_NEAR(0.0f, value.x, 1e-4f);
  EXPECT_NEAR(1.0f, value.y, 1e-4f);
}

TEST(ErrorShadeTree, EveryCallMakesNewObjects) {
  // Both trees stay held until the end, otherwise the second could reuse the freed addresses of
  // the first and the comparison would mean nothing.
  CSmartPtr<CNode> a = buildNullShadeTree();
  CSmartPtr<CNode> b = buildNullShadeTree();
  EXPECT_NE(&glyphTexture(*a), &glyphTexture(*b));
  EXPECT_NE(glyphLookup(*a)->generator.get(), glyphLookup(*b)->generator.get());
  EXPECT_NE(&tint(*a), &tint(*b));
}

// 640 pixels for 40 glyphs: each glyph texel covers 2 x 2 pixels, and odd pixels sit on texel
// centres.
class ErrorTreeDrawTest : public SLTest::ProgramFixture {
 protected:
  Driver3D::CDisplayMode mode() const override {
    Driver3D::CDisplayMode m = SLTest::ProgramFixture::mode();
    m.width = m.height = 640;
    return m;
  }
};

TEST_F(ErrorTreeDrawTest, GlyphIsTiledInScreenSpace) {
  CSmartPtr<CNode> root = buildNullShadeTree();
  CSmartPtr<CShader> shader;
  CShaderBuildOptions options;
  const uint32_t format = Driver3D::VertexPosition | Driver3D::VertexNormal |
                          Driver3D::texCoordSetCount(1) | Driver3D::texCoordFormat(0, 3);
  options.vertexFormat = format;
  // An assertion that ends the test, because the next line dereferences the shader.
  ASSERT_TRUE(root->buildShader(shader, *driver, options));
  shader->compile(*driver);
  context.Time = 1;  // the tint has reached magenta
  // Seen from far in front, the view direction runs almost along the normal over the whole quad,
  // which keeps the added Fresnel term low enough for dark texels to stay dark.
  context.LocalViewer = Util::CVector(0, 0, -1000);
  // Normal towards the viewer, tangent along x.
  const std::vector<float> rest = {0, 0, -1, 1, 0, 0};
  const auto pixels = drawFullScreen(*shader, format, {rest, rest, rest, rest});
  const Util::CBitmap& texels = *glyphTexture(*root).buildTexels();
  // Two tiles: the first, and one in the middle of the screen.
  for (int tile : {0, 21}) {
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        // The same tile number is used for x and y, so the tiles lie on the diagonal. Tile 21 with
        // x = 3 reads pixel 336 + 6 + 1 = 343.
        const uint32_t p = pixelAt(pixels, 16 * tile + 2 * x + 1, 16 * tile + 2 * y + 1);
        // Magenta needs red and blue together; the threshold of 160 leaves room for filtering and
        // for what Fresnel adds.
        const bool lit = redOf(p) > 160 && blueOf(p) > 160;
        EXPECT_EQ(white(texels, uint32_t(x), uint32_t(y)), lit)
            << "tile " << tile << " texel " << x << ", " << y << " pixel " << std::hex << p;
      }
    }
  }
}

}  // namespace
