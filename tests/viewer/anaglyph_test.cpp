// The red and cyan anaglyph composite of the two eye renders, read back from the back buffer.
#include <cstdlib>

#include "driver3d/state_block.h"
#include "driver3d/util3d.h"
#include "util/files/disk.h"
#include "util/image/bitmap.h"
#include "util/math/matrix34.h"
#include "viewer_test_util.h"

namespace {

using ViewerTest::CTestViewer;

const int Width = 160, Height = 120;

// Draws one square of a solid colour on the world plane z = 0, right of the view axis of the
// user camera (at z = -10, looking along +z).
class CStereoViewer : public CTestViewer {
 public:
  Util::CRGBA colour{255, 255, 255, 255};
  Util::CBitmap frame;

 protected:
  void drawScene(Engine::CScene&) override {
    Engine::CSceneRenderContext& context = getRenderContext();
    Driver3D::IDriver* d = getDriver();
    d->setViewMatrix(context.getFrustum()->getViewMatrix());
    context.applyCamera();
    d->setModelMatrix(Util::CMatrix34::Identity);
    Driver3D::CStateBlock block;
    block.setConstantColor(colour);
    block.setCullMode(Driver3D::CullNone);
    d->setupStateBlock(block);
    d->getUtil3D()->drawRect(1.0f, -1.0f, 2.0f, 2.0f);
  }
  // Bloom would spread the square's light: the test reads the composite alone.
  void renderBloom(bool) override {}
  void postFrame() override {
    if (frames + 1 == framesToRun) getDriver()->grabBackBuffer(frame);
    CTestViewer::postFrame();
  }
};

class AnaglyphTest : public ViewerTest::CViewerRunTest {
 protected:
  void start(CStereoViewer& viewer, float binocularDistance) {
    viewer.framesToRun = 2;
    runViewer(viewer, "windowWidth = " + std::to_string(Width) +
                          "; windowHeight = " + std::to_string(Height) +
                          "; Stereo = true; BinoccularDist = " + std::to_string(binocularDistance));
    ASSERT_EQ(viewer.frame.getWidth(), static_cast<uint32_t>(Width));
  }
  // Columns of the middle row whose pixel is close to the colour.
  static std::vector<int> columnsOf(const Util::CBitmap& frame, int r, int g, int b) {
    std::vector<int> columns;
    for (int x = 0; x < Width; ++x) {
      const Util::CRGBA p = frame.getPixel(x, Height / 2);
      if (std::abs(p.r - r) <= 2 && std::abs(p.g - g) <= 2 && std::abs(p.b - b) <= 2)
        columns.push_back(x);
    }
    return columns;
  }
};

TEST_F(AnaglyphTest, TheLeftEyeShowsInRedAndTheRightEyeInCyan) {
  CStereoViewer viewer;
  start(viewer, 2.0f);
  const std::vector<int> red = columnsOf(viewer.frame, 255, 0, 0);
  const std::vector<int> cyan = columnsOf(viewer.frame, 0, 255, 255);
  ASSERT_FALSE(red.empty());
  ASSERT_FALSE(cyan.empty());
  // The left eye stands further left, so it sees the square further right.
  EXPECT_GT(red.front(), cyan.back());
  EXPECT_GE(cyan.front(), Width / 2);
  EXPECT_TRUE(messages.texts().empty());
}

TEST_F(AnaglyphTest, WithBothEyesTogetherEveryPixelIsGrey) {
  struct Case {
    Util::CRGBA colour;
    int grey;
  } cases[] = {{Util::CRGBA(255, 0, 0, 255), 77}, {Util::CRGBA(0, 255, 0, 255), 150}};
  for (const Case& c : cases) {
    CStereoViewer viewer;
    viewer.colour = c.colour;
    start(viewer, 0.0f);
    EXPECT_FALSE(columnsOf(viewer.frame, c.grey, c.grey, c.grey).empty()) << c.grey;
    for (int y = 0; y < Height; y += 7)
      for (int x = 0; x < Width; x += 5) {
        const Util::CRGBA p = viewer.frame.getPixel(x, y);
        ASSERT_EQ(p.r, p.g) << x << ", " << y;
        ASSERT_EQ(p.g, p.b) << x << ", " << y;
      }
  }
}

}  // namespace
