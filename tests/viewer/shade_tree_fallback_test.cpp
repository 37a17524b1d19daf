// A material script whose shade tree cannot be written into a program: the viewer goes on
// drawing frames, and the part shows the null shader tree's glyph.
#include <string>
#include <vector>

#include "tests/util/base/trace_capture.h"
#include "util/image/bitmap.h"
#include "viewer_test_util.h"

namespace {

using ViewerTest::CTestViewer;

// 960 pixels for the 40 glyphs across the screen: a glyph texel covers 3 x 3 pixels, and
// (pixel centres on whole coordinates) texel x is centred between pixels 3x + 1 and 3x + 2.
const char* const Config =
    "windowWidth = 960; windowHeight = 960; fullScreenWidth = 960; fullScreenHeight = 960\n";
constexpr int GlyphPixels = 24;

// The null shader's slashed circle, eight rows of eight, as the 8 x 8 texture shows it: texel
// column x shows pattern column 7x / 8, and likewise for rows.
std::vector<std::string> nullGlyphTexels() {
  const std::string pattern = "----------****---**---*--*-*--*--*--*-*--*---**---****----------";
  std::vector<std::string> rows;
  for (int y = 0; y < 8; ++y) {
    std::string row;
    for (int x = 0; x < 8; ++x) row += pattern[std::size_t(7 * x / 8 + 8 * (7 * y / 8))];
    rows.push_back(row);
  }
  return rows;
}

class ShadeTreeFallbackTest : public ViewerTest::CViewerRunTest {
 protected:
  void writeWhiteTexture(const std::string& name) {
    Util::CBitmap white;
    white.init(4, 4, Util::CBitmap::FormatRGBA);
    white.fill(0, 0xFFFFFFFF);
    white.saveTGA(dir.file(name).c_str());
  }

  // Texels of one glyph tile (counted from the top left of the screen) that the tint lights:
  // bright red (red fading to magenta), where the rest of the glyph shows only the dim Fresnel
  // rim. The texture is filtered, so each texel is read as the mean of the four pixels around
  // its centre. The grabbed frame's first row is the bottom of the screen.
  static std::vector<std::string> litTexels(const Util::CBitmap& frame, int tileX, int tileY) {
    std::vector<std::string> rows;
    for (int y = 0; y < 8; ++y) {
      std::string row;
      for (int x = 0; x < 8; ++x) {
        int red = 0;
        for (int dy = 1; dy <= 2; ++dy)
          for (int dx = 1; dx <= 2; ++dx) {
            const int fromTop = tileY * GlyphPixels + 3 * y + dy;
            red += frame
                       .getPixel(uint32_t(tileX * GlyphPixels + 3 * x + dx),
                                 frame.getHeight() - 1 - uint32_t(fromTop))
                       .r;
          }
        row += red / 4 > 160 ? '*' : '-';
      }
      rows.push_back(row);
    }
    return rows;
  }
};

TEST_F(ShadeTreeFallbackTest, AnUnwritableTreeDrawsTheNullShaderGlyphAndTheFramesGoOn) {
  struct Case {
    const char* name;
    const char* diffuse;
    const char* reason;
  };
  const Case cases[] = {
      {"alpha of a float3",
       "separate_alpha(color(0, 1, 0, 1), mul(color(0, 1, 0, 1), color(1, 1, 1, 1)))",
       "the w component of a float3 node is read"},
      {"generator without its parameter", "tex('white.tga', {mode = 7})",
       "a generator reads Param0 but has 0 parameters"}};
  writeWhiteTexture("white.tga");
  const std::vector<std::string> glyph = nullGlyphTexels();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViewerTest::writeText(ViewerTest::materialFileOf(sceneFile),
                          std::string("function stone() return { lighted = false, diffuse = ") +
                              c.diffuse + " } end\n");
    TraceTest::CTraceCapture trace;
    CTestViewer viewer;
    viewer.framesToRun = 5;
    std::vector<std::string> centre, aside;
    viewer.onFrame = [&](CTestViewer& v) {
      if (v.frames != v.framesToRun) return;
      Util::CBitmap frame;
      ASSERT_TRUE(v.getDriver()->grabBackBuffer(frame));
      centre = litTexels(frame, 20, 20);
      aside = litTexels(frame, 18, 17);
    };
    runViewer(viewer, Config);
    EXPECT_EQ(viewer.frames, 5);
    EXPECT_TRUE(messages.texts().empty());
    // The glyph is tiled in screen space over the square, wherever it lies.
    EXPECT_EQ(centre, glyph);
    EXPECT_EQ(aside, glyph);
    bool traced = false;
    for (const std::string& line : trace.lines())
      traced = traced || line.find(c.reason) != std::string::npos;
    EXPECT_TRUE(traced);
  }
}

}  // namespace
