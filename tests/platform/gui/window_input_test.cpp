// SDL input through the system layer's pump to a dialog and the first-person camera, routed the
// way the viewer's window procedure does it: the dialog first, the camera only for what the
// dialog did not use.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "../system/sdl_events.h"
#include "platform/gui/dialog.h"
#include "platform/gui/first_person_camera.h"
#include "platform/system/message_pump.h"
#include "platform/system/video.h"
#include "platform/system/window.h"

namespace {

using sys::MessageId;

class WindowInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sys::initVideo());
    sys::registerClass(
        {"GuiInputApp", [this](sys::Window& w, MessageId id, sys::WParam wp, sys::LParam lp) {
           // A message the dialog uses ends here with result 1, so neither the camera nor the
           // default handling sees it. What the camera does with a message is not checked: the
           // default handling runs after it either way.
           if (dialog.handleMessage(id, wp, lp)) return sys::LResult(1);
           camera.handleMessage(id, wp, lp);
           return sys::defWindowProc(w, id, wp, lp);
         }});
    window =
        sys::createWindow("GuiInputApp", "gui input", sys::WindowStyleOverlapped, {0, 0, 400, 400});
    ASSERT_NE(window, nullptr);
    window->show(sys::ShowCommand::Normal);
    // Delivers the messages from creating and showing the window now, while the dialog has no
    // callback or controls, so that they cannot add to events.
    sys::pumpMessages();

    dialog.setCallback(
        [](gui::Event event, int id, gui::Control&, void* user) {
          static_cast<std::vector<std::pair<gui::Event, int>>*>(user)->push_back({event, id});
        },
        &events);
    // Controls are placed relative to this corner: the button at (10, 280) covers the window from
    // (20, 290), and the slider spans x 94 to 204 and y 38 to 54.
    dialog.setLocation(10, 10);
    dialog.addButton(20, L"Banner", 10, 280, 130, 24);
    dialog.addSlider(2, 84, 28, 110, 16, 0, 4000, 1000);
    camera.setViewParams({0, 0, -10}, {0, 0, 0});
    // One pixel of drag turns the view by 0.01 radians, and a held movement key covers 1 unit per
    // second.
    camera.setScalers(0.01f, 1.0f);
  }

  void TearDown() override {
    window->show(sys::ShowCommand::Hide);
    // The window goes before its class, and both go before the dialog and camera that the class's
    // handler reaches through this.
    window.reset();
    sys::unregisterClass("GuiInputApp");
    sys::pumpMessages();
  }

  void pushButton(bool down, int x, int y) {
    sdlevents::pushMouseButton(*window, SDL_BUTTON_LEFT, down, x, y);
  }
  void pushMotion(int x, int y) { sdlevents::pushMouseMotion(*window, x, y); }
  void pushKey(SDL_Scancode scancode, bool down) { sdlevents::pushKey(*window, scancode, down); }

  std::unique_ptr<sys::Window> window;
  gui::Dialog dialog;
  gui::FirstPersonCamera camera;
  std::vector<std::pair<gui::Event, int>> events;
};

TEST_F(WindowInputTest, ClicksAndDragsOnControlsStayWithTheDialog) {
  pushButton(true, 75, 300);  // the button, at (20, 290) in the window
  pushButton(false, 75, 300);
  // The slider starts at 1000, so the press at its low end is one change. The motion to x 300,
  // past its right edge at 204, is the second and stops at the maximum of 4000. The release adds
  // no third event.
  pushButton(true, 94 + 8, 46);  // the slider's left end, dragged to its right end
  pushMotion(300, 46);
  pushButton(false, 300, 46);
  sys::pumpMessages();
  camera.frameMove(0.1f);

  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], std::make_pair(gui::Event::ButtonClicked, 20));
  EXPECT_EQ(events[1], std::make_pair(gui::Event::SliderValueChanged, 2));
  EXPECT_EQ(events[2], std::make_pair(gui::Event::SliderValueChanged, 2));
  EXPECT_EQ(dialog.getSlider(2)->value(), 4000);
  EXPECT_FLOAT_EQ(camera.yaw(), 0.0f) << "the drag on the slider must not turn the camera";
  EXPECT_FLOAT_EQ(camera.pitch(), 0.0f);
}

TEST_F(WindowInputTest, DragsAndKeysOutsideTheDialogSteerTheCamera) {
  pushButton(true, 300, 350);
  pushMotion(350, 330);  // 50 pixels right, 20 up
  pushButton(false, 350, 330);
  pushKey(SDL_SCANCODE_W, true);
  sys::pumpMessages();
  // Two seconds with W held give 2 units. The second frameMove runs after the release and must add
  // nothing, or the length below would be 4.
  camera.frameMove(2.0f);
  pushKey(SDL_SCANCODE_W, false);
  sys::pumpMessages();
  camera.frameMove(2.0f);

  EXPECT_TRUE(events.empty());
  EXPECT_NEAR(camera.yaw(), 0.5f, 1e-5f);
  EXPECT_NEAR(camera.pitch(), -0.2f, 1e-5f);
  // Two units along the turned view direction, then nothing once W is up.
  const gui::Vector3 moved = camera.eyePt() - gui::Vector3{0, 0, -10};
  EXPECT_NEAR(gui::length(moved), 2.0f, 1e-4f);
  EXPECT_NEAR(moved.x, 2.0f * std::sin(0.5f) * std::cos(0.2f), 1e-4f);
  EXPECT_GT(moved.y, 0.0f) << "looking up, forward climbs";
}

}  // namespace
