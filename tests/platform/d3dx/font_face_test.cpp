/*
 * Checks without a graphics device how a font face is found, sized and laid out. A face created
 * from a name and a height turns text into glyph quads, returns the height of the lines, and keeps
 * the glyph coverage in an atlas.
 */
#include <gtest/gtest.h>

#include "platform/d3dx/font_face.h"

namespace {

TEST(D3dxFontFace, ArialIsLiberationSansSizedByCell) {
  std::string error;
  auto font = d3dx::FontFace::create("ARIAL", 20, false, error);
  ASSERT_NE(nullptr, font) << error;
  EXPECT_NE(std::string::npos, font->fileName().find("LiberationSans-Regular")) << font->fileName();
  EXPECT_EQ(20, font->cellHeight());
  EXPECT_GT(font->ascent(), 14);
  EXPECT_LT(font->ascent(), 20);
  auto italic = d3dx::FontFace::create("Arial", 20, true, error);
  ASSERT_NE(nullptr, italic) << error;
  EXPECT_NE(std::string::npos, italic->fileName().find("Italic"));
  // A negative height is the em height: the cell is taller.
  auto em = d3dx::FontFace::create("ARIAL", -20, false, error);
  ASSERT_NE(nullptr, em);
  EXPECT_GT(em->cellHeight(), 20);
  EXPECT_EQ(nullptr, d3dx::FontFace::create("ARIAL", 0, false, error));
}

TEST(D3dxFontFace, LayoutPlacesGlyphsOnLinesBelowTheCorner) {
  std::string error;
  auto font = d3dx::FontFace::create("ARIAL", 20, false, error);
  ASSERT_NE(nullptr, font) << error;
  std::vector<d3dx::GlyphQuad> quads;
  // Empty text has no lines, so its height is 0 rather than one cell of 20.
  EXPECT_EQ(0, font->layout("", 10, 5, quads));
  EXPECT_EQ(20, font->layout("Hi", 10, 5, quads));
  ASSERT_EQ(2u, quads.size());
  // 'H' stands on the baseline: from below the corner down to corner + ascent.
  EXPECT_GE(quads[0].left, 10);
  EXPECT_GT(quads[0].top, 5);
  EXPECT_NEAR(5 + font->ascent(), quads[0].bottom, 1);
  // Neighbouring quads may overlap, but by less than one pixel.
  EXPECT_GT(quads[1].left, quads[0].right - 1);
  quads.clear();
  EXPECT_EQ(40, font->layout("a\nb", 0, 0, quads));
  ASSERT_EQ(2u, quads.size());
  // 'b' reaches higher than 'a', so their tops lie less than the full 20 pixel line apart.
  EXPECT_GT(quads[1].top, quads[0].top + 15);
  EXPECT_GT(font->measureWidth("WWW"), font->measureWidth("iii"));
  // The atlas really holds coverage for the glyphs.
  int covered = 0;
  // Counts texels that are more than half covered.
  for (uint8_t value : font->atlas()) covered += value > 128;
  EXPECT_GT(covered, 1000);
}

}  // namespace
