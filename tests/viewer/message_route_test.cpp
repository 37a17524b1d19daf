// The window-message routing of the viewer.
#include "platform/system/message.h"
#include "platform/system/virtual_key.h"
#include "util/matrix34.h"
#include "viewer_test_util.h"

namespace {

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
  int panelMessages = 0;
  std::intptr_t panelAnswer = 0;
};

TEST(MessageRouteTest, EscapeAltEnterAndMouseMoves) {
  CRoutedViewer viewer;
  viewer.routeMessage(nullptr, sys::MessageId::KeyDown, sys::VkEscape, 0);
  EXPECT_TRUE(viewer.quitRequested);
  viewer.routeMessage(nullptr, sys::MessageId::SysKeyDown, sys::VkReturn, 0);
  EXPECT_FALSE(viewer.fullscreenToggleRequested);
  viewer.routeMessage(nullptr, sys::MessageId::SysKeyDown, sys::VkReturn, 1 << 29);
  EXPECT_TRUE(viewer.fullscreenToggleRequested);
  const std::intptr_t position = (static_cast<std::intptr_t>(0xFFFE) << 16) | 0x0010;
  viewer.routeMessage(nullptr, sys::MessageId::MouseMove, 0, position);
  EXPECT_EQ(viewer.mouseX, 16);
  EXPECT_EQ(viewer.mouseY, -2);
  // Each of them still reaches the panel.
  EXPECT_EQ(viewer.panelMessages, 4);
}

TEST(MessageRouteTest, APanelAnswerStopsTheMessageAndAHiddenPanelGetsNone) {
  CRoutedViewer viewer;
  viewer.panelAnswer = 7;
  EXPECT_EQ(viewer.routeMessage(nullptr, sys::MessageId::LButtonDown, 0, 0), 7);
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
  const Util::CMatrix34 up = Viewer::CSceneViewer::frameFromAngles(Util::CVector(), 0.0f, quarter);
  EXPECT_NEAR(up.m.getK().y, 1.0f, 1e-6f);
  EXPECT_NEAR(up.m.getJ().z, -1.0f, 1e-6f);
}

}  // namespace
