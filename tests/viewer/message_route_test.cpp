// The window-message routing of the viewer.
#include <vector>

#include "platform/system/message.h"
#include "platform/system/virtual_key.h"
#include "util/math/matrix34.h"
#include "viewer_test_util.h"

namespace {

// routeMessage itself is not overridden, so the real routing runs; only its two outlets, the panel
// and the overlays, are replaced by counters with preset answers.
class CRoutedViewer : public ViewerTest::CTestViewer {
 public:
  using CSceneViewer::fullscreenToggleRequested;
  using CSceneViewer::guiVisible;
  using CSceneViewer::mouseX;
  using CSceneViewer::mouseY;
  using CSceneViewer::quitRequested;

  std::intptr_t msgProc(sys::Window*, sys::MessageId, std::uintptr_t, std::intptr_t) override {
    ++panelMessages;
    return panelAnswer;
  }
  // Closes at most one overlay a call and tells whether it did; the offer is counted even when
  // nothing was open.
  bool closeOnEscape() override {
    ++escapesOffered;
    const bool closed = openOverlays > 0;
    if (closed) --openOverlays;
    return closed;
  }
  int panelMessages = 0;
  std::intptr_t panelAnswer = 0;
  int openOverlays = 0;
  int escapesOffered = 0;
};

TEST(MessageRouteTest, EscapeAltEnterAndMouseMoves) {
  CRoutedViewer viewer;
  viewer.routeMessage(nullptr, sys::MessageId::KeyDown, sys::VkEscape, 0);
  EXPECT_TRUE(viewer.quitRequested);
  viewer.routeMessage(nullptr, sys::MessageId::SysKeyDown, sys::VkReturn, 0);
  EXPECT_FALSE(viewer.fullscreenToggleRequested);
  // Bit 29 of lParam says that Alt is held. The same key without it, just above, must not toggle
  // the screen mode.
  viewer.routeMessage(nullptr, sys::MessageId::SysKeyDown, sys::VkReturn, 1 << 29);
  EXPECT_TRUE(viewer.fullscreenToggleRequested);
  // The low 16 bits hold x and the next 16 hold y, both signed: 0x0010 is 16 and 0xFFFE is -2,
  // where an unsigned reading would give 65534.
  const std::intptr_t position = (static_cast<std::intptr_t>(0xFFFE) << 16) | 0x0010;
  viewer.routeMessage(nullptr, sys::MessageId::MouseMove, 0, position);
  EXPECT_EQ(viewer.mouseX, 16);
  EXPECT_EQ(viewer.mouseY, -2);
  // Each of them still reaches the panel.
  EXPECT_EQ(viewer.panelMessages, 4);
}

// Escape closes what is open first, the panel's own lists before anything drawn over the frame;
// only an Escape with nothing open ends the program, and not the repeats of an Escape held after
// it closed something.
TEST(MessageRouteTest, EscapeClosesWhatIsOpenBeforeItEndsTheProgram) {
  const std::intptr_t repeat = sys::KeyFlagWasDown;
  struct CCase {
    const char* what;
    std::intptr_t panelAnswer;
    int openOverlays;
    std::vector<std::intptr_t> escapes;  // lParam of each Escape
    bool quits;
    int offered;
  };
  // In the held case the first Escape closes the overlay and the two repeats are still offered,
  // which makes three offers, yet neither quits. A second Escape without the repeat flag does
  // quit. A panel that answers keeps the Escape from being offered at all.
  const CCase cases[] = {
      {"nothing open", 0, 0, {0}, true, 1},
      {"the panel's list open", 1, 0, {0}, false, 0},
      {"a list over the frame", 0, 1, {0}, false, 1},
      {"then a second Escape", 0, 1, {0, 0}, true, 2},
      {"held after closing", 0, 1, {0, repeat, repeat}, false, 3},
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.what);
    CRoutedViewer viewer;
    viewer.panelAnswer = c.panelAnswer;
    viewer.openOverlays = c.openOverlays;
    for (const std::intptr_t lparam : c.escapes)
      viewer.routeMessage(nullptr, sys::MessageId::KeyDown, sys::VkEscape, lparam);
    EXPECT_EQ(viewer.quitRequested, c.quits);
    EXPECT_EQ(viewer.escapesOffered, c.offered);
  }
}

TEST(MessageRouteTest, APanelAnswerStopsTheMessageAndAHiddenPanelGetsNone) {
  CRoutedViewer viewer;
  viewer.panelAnswer = 7;
  EXPECT_EQ(viewer.routeMessage(nullptr, sys::MessageId::LButtonDown, 0, 0), 7);
  // The panel would still answer 7, so the 0 and the count staying at 1 show that it was not
  // asked.
  viewer.guiVisible = false;
  EXPECT_EQ(viewer.routeMessage(nullptr, sys::MessageId::LButtonDown, 0, 0), 0);
  EXPECT_EQ(viewer.panelMessages, 1);
}

TEST(MessageRouteTest, FrameFromAngles) {
  const Util::CMatrix34 frame =
      Viewer::CSceneViewer::frameFromAngles(Util::CVector(1, 2, 3), 0.0f, 0.0f);
  EXPECT_FLOAT_EQ(frame.m.getI().x, 1.0f);
  EXPECT_FLOAT_EQ(frame.m.getK().z, 1.0f);
  EXPECT_FLOAT_EQ(frame.m.getJ().y, 1.0f);
  EXPECT_FLOAT_EQ(frame.t.y, 2.0f);
  const float quarter = static_cast<float>(M_PI / 2);
  // A quarter turn in the last angle carries K from z to y and J from y to -z, so the two stay
  // perpendicular.
  const Util::CMatrix34 up = Viewer::CSceneViewer::frameFromAngles(Util::CVector(), 0.0f, quarter);
  EXPECT_NEAR(up.m.getK().y, 1.0f, 1e-6f);
  EXPECT_NEAR(up.m.getJ().z, -1.0f, 1e-6f);
}

}  // namespace
