// The panel and the list of controls as a user sees them: drawn over each view of the test
// scene, read back from the back buffer. Every text lies inside the window and on the backing,
// clear of the other controls, and reads light on dark over the white "Occlusion Only" view as
// over the others.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "brindlemoor_fixture.h"
#include "platform/gui/dialog_painter.h"
#include "viewer/viewer_keys.h"

namespace DemoTest {
namespace {

constexpr int ViewWidth = 640;
constexpr int ViewHeight = 480;

int luminance(Util::CRGBA c) { return (c.r * 30 + c.g * 59 + c.b * 11) / 100; }

// The test viewer at a size the panel fits in, keeping the frame as the window shows it.
class CShownBrindlemoor : public CTestBrindlemoor {
 public:
  explicit CShownBrindlemoor(int viewMode) {
    setPresetConfig(std::string(TestViewerConfig) + "; windowWidth = " + std::to_string(ViewWidth) +
                    "; windowHeight = " + std::to_string(ViewHeight));
    setStartView(viewMode);
  }
  void onBeforePresent() override {
    CTestBrindlemoor::onBeforePresent();
    shown = readBackBufferTopDown(*getDriver());
    if (getPanel()) {
      const gui::Dialog& dialog = getPanel()->getDialog();
      backing = moved(dialog.paintedBounds(), dialog);
      texts.clear();
      others.clear();
      for (const auto& control : dialog.controls()) {
        if (!control->isVisible()) continue;
        const sys::Rect area = moved(dialog.paintedBounds(*control), dialog);
        if (control->type() == gui::ControlType::Static) {
          // An empty text draws nothing.
          const std::string text = gui::narrow(static_cast<const gui::Static&>(*control).text());
          if (!text.empty()) texts.push_back({text, area});
        } else {
          others.push_back(area);
        }
      }
    }
    if (getControlsHelp()) {
      const gui::Dialog& dialog = getControlsHelp()->getDialog();
      helpBacking = moved(dialog.paintedBounds(), dialog);
    }
  }
  static sys::Rect moved(sys::Rect r, const gui::Dialog& dialog) {
    return {r.left + dialog.x(), r.top + dialog.y(), r.right + dialog.x(), r.bottom + dialog.y()};
  }
  Util::CRGBA at(int x, int y) const { return shown.at(size_t(y) * ViewWidth + size_t(x)); }

  struct CText {
    std::string text;
    sys::Rect area;
  };
  std::vector<Util::CRGBA> shown;
  sys::Rect backing, helpBacking;
  std::vector<CText> texts;
  std::vector<sys::Rect> others;
};

bool inside(const sys::Rect& inner, const sys::Rect& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

bool overlap(const sys::Rect& a, const sys::Rect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

std::string describe(const sys::Rect& r) {
  return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ") - (" +
         std::to_string(r.right) + ", " + std::to_string(r.bottom) + ")";
}

// The darkest and the lightest of the rectangle's pixels, as luminance.
void luminanceRange(const CShownBrindlemoor& v, const sys::Rect& r, int& darkest, int& lightest) {
  darkest = 255;
  lightest = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      const int l = luminance(v.at(x, y));
      darkest = std::min(darkest, l);
      lightest = std::max(lightest, l);
    }
}

class PanelViewTest : public BrindlemoorFixture {};

// Over the white "Occlusion Only" the animation is paused, so that the status row saying so
// is looked at too.
TEST_F(PanelViewTest, ThePanelReadsOnEveryViewAndNothingIsCut) {
  for (int mode : {Demo::SceneAndOcclusion, Demo::OcclusionOnly, Demo::SceneOnly}) {
    SCOPED_TRACE("view " + std::to_string(mode));
    CShownBrindlemoor viewer(mode);
    if (mode == Demo::OcclusionOnly) viewer.togglePause();
    ASSERT_EQ(0, run(viewer));
    const bool pausedSaid =
        std::any_of(viewer.texts.begin(), viewer.texts.end(),
                    [](const auto& t) { return t.text == "Paused: P resumes"; });
    EXPECT_EQ(pausedSaid, mode == Demo::OcclusionOnly);
    ASSERT_EQ(viewer.shown.size(), size_t(ViewWidth) * ViewHeight);
    ASSERT_FALSE(viewer.texts.empty());
    const sys::Rect window{0, 0, ViewWidth, ViewHeight};
    EXPECT_TRUE(inside(viewer.backing, window)) << describe(viewer.backing);
    for (const auto& text : viewer.texts) {
      SCOPED_TRACE(text.text);
      EXPECT_TRUE(inside(text.area, viewer.backing)) << describe(text.area);
      for (const sys::Rect& other : viewer.others)
        EXPECT_FALSE(overlap(text.area, other)) << describe(text.area) << " " << describe(other);
      int darkest = 0, lightest = 0;
      luminanceRange(viewer, text.area, darkest, lightest);
      EXPECT_GE(lightest, 200);
      EXPECT_LE(darkest, 90);
    }
    // The backing's margin, where no control is: dark whatever the view behind it.
    const sys::Rect margin{viewer.backing.left + 1, viewer.backing.top + gui::BackingMargin,
                           viewer.backing.left + gui::BackingMargin - 1,
                           viewer.backing.bottom - gui::BackingMargin};
    int darkest = 0, lightest = 0;
    luminanceRange(viewer, margin, darkest, lightest);
    EXPECT_LE(lightest, 90) << describe(margin);
    // Right of the panel the view shows as it is: in "Occlusion Only" the near-white frame the
    // backing must read against.
    if (mode == Demo::OcclusionOnly) {
      luminanceRange(viewer, {viewer.backing.right + 4, 20, viewer.backing.right + 24, 60}, darkest,
                     lightest);
      EXPECT_GE(darkest, 200);
    }
  }
}

// P pauses the animation and the panel says so; F2 hides the panel but for its status rows,
// which stay in their place with their backing: the pause still shows, and the frame time and
// the renderer with it.
TEST_F(PanelViewTest, APauseShowsAndTheStatusRowsStayWhenThePanelIsHidden) {
  CShownBrindlemoor viewer(Demo::OcclusionOnly);
  viewer.framesToRun = 4;
  std::vector<size_t> amber;
  std::vector<int> backingGrey;
  sys::Rect rows;
  std::string renderer;
  viewer.afterFrame = [&](CTestBrindlemoor& v) {
    gui::Dialog& statusRows = viewer.getPanel()->getStatusRows();
    renderer = gui::narrow(statusRows.getStatic(Demo::RendererText)->text());
    rows = CShownBrindlemoor::moved(statusRows.paintedBounds(), statusRows);
    size_t count = 0;
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < ViewWidth; ++x) {
        const Util::CRGBA c = viewer.at(x, y);
        count += c.r > 200 && c.g > 150 && c.b < 140;
      }
    amber.push_back(count);
    int darkest = 0, lightest = 0;
    // The margin left of the texts, clear of the rounded corners.
    luminanceRange(viewer,
                   {rows.left + 1, rows.top + gui::BackingMargin,
                    rows.left + gui::BackingMargin - 1, rows.bottom - gui::BackingMargin},
                   darkest, lightest);
    backingGrey.push_back(lightest);
    if (v.frames == 1) ViewerTest::tapKey(v, SDL_SCANCODE_P);
    if (v.frames == 2) ViewerTest::tapKey(v, SDL_SCANCODE_F2);
  };
  ASSERT_EQ(0, run(viewer));
  ASSERT_EQ(amber.size(), 4u);
  EXPECT_EQ(amber[0], 0u) << "playing: nothing said";
  EXPECT_GT(amber[1], 20u) << "paused, with the panel";
  EXPECT_GT(amber[2], 20u) << "paused, the panel hidden";
  EXPECT_FALSE(viewer.isGuiVisible());
  EXPECT_TRUE(viewer.isAnimationPaused());
  // The rows' backing is dark over the white view with the panel and without it.
  for (int lightest : backingGrey) EXPECT_LE(lightest, 90);
  EXPECT_EQ(renderer.rfind("Renderer: llvmpipe", 0), 0u) << renderer;
}

// F1 shows the list of controls over the frame, on its own backing, and F1 again hides it.
TEST_F(PanelViewTest, F1ShowsTheListOfControlsOverTheFrameAndHidesIt) {
  CShownBrindlemoor viewer(Demo::OcclusionOnly);
  viewer.framesToRun = 4;
  std::vector<bool> listed;
  std::vector<std::vector<Util::CRGBA>> frames;
  std::vector<sys::Rect> places;
  viewer.afterFrame = [&](CTestBrindlemoor& v) {
    listed.push_back(viewer.getControlsHelp()->isShown());
    frames.push_back(viewer.shown);
    places.push_back(viewer.helpBacking);
    if (v.frames == 1 || v.frames == 3) ViewerTest::tapKey(v, SDL_SCANCODE_F1);
  };
  ASSERT_EQ(0, run(viewer));
  ASSERT_EQ(listed, (std::vector<bool>{false, true, true, false}));
  const sys::Rect help = places[1];
  EXPECT_TRUE(inside(help, {0, 0, ViewWidth, ViewHeight})) << describe(help);
  // Where the list shows, the frame without it is near white; with it the backing is dark
  // and the texts light.
  auto range = [&](const std::vector<Util::CRGBA>& pixels, int& darkest, int& lightest) {
    viewer.shown = pixels;
    luminanceRange(viewer, help, darkest, lightest);
  };
  int darkest = 0, lightest = 0;
  range(frames[1], darkest, lightest);
  EXPECT_LE(darkest, 60);
  EXPECT_GE(lightest, 200);
  // Its right margin, clear of the panel on the left.
  const sys::Rect margin{help.right - gui::BackingMargin + 1, help.top + gui::BackingMargin,
                         help.right - 1, help.bottom - gui::BackingMargin};
  viewer.shown = frames[1];
  luminanceRange(viewer, margin, darkest, lightest);
  EXPECT_LE(lightest, 60);
  viewer.shown = frames[3];
  luminanceRange(viewer, margin, darkest, lightest);
  EXPECT_GE(darkest, 200) << "the list still shows after the second F1";
}

// The width and height a PNG file's header gives; 0 x 0 for anything else.
std::pair<uint32_t, uint32_t> pngSize(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char head[24] = {};
  in.read(reinterpret_cast<char*>(head), sizeof(head));
  if (!in || head[0] != 0x89 || head[1] != 'P' || head[2] != 'N' || head[3] != 'G') return {0, 0};
  auto word = [&](int at) {
    return uint32_t(head[at]) << 24 | uint32_t(head[at + 1]) << 16 | uint32_t(head[at + 2]) << 8 |
           uint32_t(head[at + 3]);
  };
  return {word(16), word(20)};
}

// F12 saves the frame shown as a new PNG file in the folder the program started in: one for
// each frame it was pressed before, taps between two frames making one picture.
TEST_F(PanelViewTest, F12SavesTheFrameAsANewPictureEachTime) {
  CShownBrindlemoor viewer(Demo::SceneOnly);
  viewer.setPictureFolder(dir.string());
  viewer.framesToRun = 4;
  std::vector<std::string> saved;
  viewer.afterFrame = [&](CTestBrindlemoor& v) {
    saved.push_back(viewer.getLastPicture());
    if (v.frames == 1) ViewerTest::tapKey(v, SDL_SCANCODE_F12);
    if (v.frames == 2) {
      ViewerTest::tapKey(v, SDL_SCANCODE_F12);
      ViewerTest::tapKey(v, SDL_SCANCODE_F12);
    }
  };
  ASSERT_EQ(0, run(viewer));
  const std::string first = (dir / "brindlemoor_001.png").string();
  const std::string second = (dir / "brindlemoor_002.png").string();
  EXPECT_EQ(saved, (std::vector<std::string>{"", first, second, second}));
  for (const std::string& file : {first, second})
    EXPECT_EQ(pngSize(file), std::make_pair(uint32_t(ViewWidth), uint32_t(ViewHeight))) << file;
  EXPECT_FALSE(std::filesystem::exists(dir / "brindlemoor_003.png"));
}

// F12 into a folder that is gone: the demo goes on and says so over the frame, with the cause,
// on a notice of its own at the bottom left, whether or not the panel shows.
TEST_F(PanelViewTest, F12sFailureIsShownOverTheFrame) {
  CShownBrindlemoor viewer(Demo::OcclusionOnly);
  const std::filesystem::path gone = dir / "gone";
  viewer.setPictureFolder(gone.string());
  viewer.framesToRun = 4;
  std::vector<size_t> noticePixels;
  std::string notice;
  viewer.afterFrame = [&](CTestBrindlemoor& v) {
    notice = viewer.getNotice()->getText();
    size_t count = 0;
    for (int y = ViewHeight / 2; y < ViewHeight; ++y)
      for (int x = 0; x < ViewWidth; ++x) {
        const Util::CRGBA c = viewer.at(x, y);
        count += c.r == 0x30 && c.g == 0x10 && c.b == 0x10;
      }
    noticePixels.push_back(count);
    if (v.frames == 1) {
      ViewerTest::tapKey(v, SDL_SCANCODE_F2);  // the panel hidden: the notice shows all the same
      ViewerTest::tapKey(v, SDL_SCANCODE_F12);
    }
  };
  ASSERT_EQ(0, run(viewer));
  ASSERT_EQ(noticePixels.size(), 4u);
  EXPECT_EQ(noticePixels[0], 0u);
  EXPECT_EQ(noticePixels[1], 0u);  // saved after this frame's drawing: shown from the next
  EXPECT_GT(noticePixels[2], 1000u);
  EXPECT_GT(noticePixels[3], 1000u);
  EXPECT_EQ(notice, "The frame was not saved: there is no folder " + gone.string());
  EXPECT_EQ(viewer.getLastPicture(), "");
}

}  // namespace
}  // namespace DemoTest
