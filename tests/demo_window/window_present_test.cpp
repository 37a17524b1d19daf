// A frame presented in a real window on a virtual X server just after the window was resized,
// before the program has taken the events that say so, as when the user resizes the window while
// a frame is drawn: the whole window shows the whole frame, stretched to the new size, with
// nothing cut, shifted or left of what the window showed before.
// The device's headers come before the X server's, whose macros (False, None) are names there.
#include "platform/gfx/device.h"
#include "platform/gfx/direct3d.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "demo_window/picture.h"
#include "demo_window/x_display.h"

namespace DemoWindowTest {
namespace {

using namespace std::chrono_literals;

// An environment variable set or unset for as long as this lives.
class CEnvironmentEntry {
 public:
  CEnvironmentEntry(const char* entryName, const char* value) : name(entryName) {
    if (const char* old = std::getenv(name)) previous = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~CEnvironmentEntry() {
    if (previous)
      setenv(name, previous->c_str(), 1);
    else
      unsetenv(name);
  }

 private:
  const char* name;
  std::optional<std::string> previous;
};

// The frame: a quarter of each colour, so that a cut, a shift or a stale part of the window
// shows as a quarter's colour where another's belongs.
struct CQuarter {
  const char* name;
  uint32_t argb;
  CColour colour;
  int column, row;  // 0 left or top, 1 right or bottom
};
const CQuarter Quarters[] = {{"top left", 0xffff0000, {255, 0, 0}, 0, 0},
                             {"top right", 0xff00ff00, {0, 255, 0}, 1, 0},
                             {"bottom left", 0xff0000ff, {0, 0, 255}, 0, 1},
                             {"bottom right", 0xffffffff, {255, 255, 255}, 1, 1}};

bool near(const CColour& a, const CColour& b) {
  return std::abs(a.r - b.r) < 40 && std::abs(a.g - b.g) < 40 && std::abs(a.b - b.b) < 40;
}

// What is wrong with the picture as the frame filling a window of that size: empty when nothing.
// Each quarter is looked at near its four corners and at its centre, away from the edges
// between quarters, which the stretch blends.
std::string whatIsWrong(const CPicture& picture, int width, int height) {
  if (picture.getWidth() != width || picture.getHeight() != height)
    return "the window is " + std::to_string(picture.getWidth()) + " x " +
           std::to_string(picture.getHeight());
  const int inset = 3;
  for (const CQuarter& quarter : Quarters) {
    const int left = quarter.column * width / 2, top = quarter.row * height / 2;
    const int right = left + width / 2, bottom = top + height / 2;
    const int points[][2] = {{left + inset, top + inset},
                             {right - 1 - inset, top + inset},
                             {left + inset, bottom - 1 - inset},
                             {right - 1 - inset, bottom - 1 - inset},
                             {(left + right) / 2, (top + bottom) / 2}};
    for (const auto& point : points) {
      const CColour& shown = picture.at(point[0], point[1]);
      if (!near(shown, quarter.colour))
        return std::string("the ") + quarter.name + " quarter shows (" + std::to_string(shown.r) +
               ", " + std::to_string(shown.g) + ", " + std::to_string(shown.b) + ") at (" +
               std::to_string(point[0]) + ", " + std::to_string(point[1]) + ")";
    }
  }
  return "";
}

// Reads the window until it shows the frame at that size or the time is up: the frame reaches
// the server through the program's own connection, a moment after the present. Nothing here
// takes the program's events.
std::string waitForTheFrame(CXClient& x, Window window, int width, int height) {
  const auto end = std::chrono::steady_clock::now() + 5s;
  std::string wrong;
  for (;;) {
    wrong = whatIsWrong(x.capture(window), width, height);
    if (wrong.empty() || std::chrono::steady_clock::now() >= end) return wrong;
    std::this_thread::sleep_for(100ms);
  }
}

Window findWindow(CXClient& x) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    for (const CShownWindow& shown : x.shownWindows())
      if (shown.pid == getpid()) return shown.id;
    if (std::chrono::steady_clock::now() >= end) return 0;
    SDL_PumpEvents();
    std::this_thread::sleep_for(100ms);
  }
}

// SDL's video for as long as this lives.
class CSdlVideo {
 public:
  CSdlVideo() : started(SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {}
  ~CSdlVideo() {
    if (started) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  const bool started;
};

// A device presenting into a window of this process's own SDL on the test's own screen, with no
// window manager, whatever desktop the test runs on.
class WindowPresent : public testing::Test {
 protected:
  static constexpr int StartWidth = 160, StartHeight = 80;

  void SetUp() override {
    ASSERT_TRUE(video.started) << SDL_GetError();
    sdlWindow.reset(SDL_CreateWindow("present", 20, 20, StartWidth, StartHeight,
                                     SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN));
    ASSERT_NE(sdlWindow, nullptr) << SDL_GetError();
    direct3d.reset(gfx::createDirect3D());
    ASSERT_NE(direct3d.get(), nullptr) << gfx::lastFailureCause();
    parameters.backBufferWidth = StartWidth;
    parameters.backBufferHeight = StartHeight;
    parameters.backBufferFormat = gfx::Format::A8R8G8B8;
    ASSERT_EQ(direct3d->createDevice(0, gfx::DeviceType::Hal, sdlWindow.get(),
                                     gfx::CreateFlags::HardwareVertexProcessing, &parameters,
                                     device.out()),
              gfx::Result::Ok)
        << gfx::lastFailureCause();
    drawQuarters(StartWidth, StartHeight);
    window = findWindow(x);
    ASSERT_NE(window, 0u) << "the window never showed: " << describe(x.shownWindows());
    SDL_PumpEvents();
  }
  void drawQuarters(int width, int height) {
    for (const CQuarter& quarter : Quarters) {
      const int32_t left = quarter.column * width / 2, top = quarter.row * height / 2;
      const gfx::Rect rect{left, top, left + width / 2, top + height / 2};
      device->clear(1, &rect, gfx::ClearFlags::Target, quarter.argb, 1.0f, 0);
    }
  }

  CVirtualDisplay display{400, 300, 60s, testing::TempDir() + "present_x_server_output.txt"};
  CXClient x{display.getName()};
  const CEnvironmentEntry displayEntry{"DISPLAY", display.getName().c_str()};
  const CEnvironmentEntry driverEntry{"SDL_VIDEODRIVER", "x11"};
  const CEnvironmentEntry waylandEntry{"WAYLAND_DISPLAY", nullptr};
  const CSdlVideo video;
  std::unique_ptr<SDL_Window, void (*)(SDL_Window*)> sdlWindow{nullptr, SDL_DestroyWindow};
  gfx::Ref<gfx::Direct3D> direct3d;
  gfx::PresentParameters parameters;
  gfx::Ref<gfx::Device> device;
  Window window = 0;
  // The members go in the reverse order: the device before its window, the screen last.
};

TEST_F(WindowPresent, FillsAWindowResizedSinceItsEventsWereLastTaken) {
  ASSERT_EQ(device->present(), gfx::Result::Ok);
  ASSERT_EQ(waitForTheFrame(x, window, StartWidth, StartHeight), "") << "at the start";

  // Smaller, then larger than at the start.
  const int sizes[][2] = {{StartWidth * 5 / 8, StartHeight * 5 / 8},
                          {StartWidth * 3 / 2, StartHeight * 3 / 2}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size[0]) + " x " + std::to_string(size[1]));
    x.resize(window, size[0], size[1]);
    // Time for the server's word of the new size to reach this process, untaken.
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(device->present(), gfx::Result::Ok);
    EXPECT_EQ(waitForTheFrame(x, window, size[0], size[1]), "");
  }
}

// Without a window manager nothing shows the window fullscreen: a device reset for the screen's
// size leaves the window as it is, and the whole frame, made for the screen, goes into it.
TEST_F(WindowPresent, AFullscreenResetWithNoWindowManagerFillsTheWindowAsItIs) {
  gfx::PresentParameters fullscreen = parameters;
  fullscreen.windowed = false;
  fullscreen.backBufferWidth = 400;
  fullscreen.backBufferHeight = 300;
  ASSERT_EQ(device->reset(fullscreen), gfx::Result::Ok);
  drawQuarters(400, 300);
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(device->present(), gfx::Result::Ok);
  EXPECT_EQ(waitForTheFrame(x, window, StartWidth, StartHeight), "");
}

}  // namespace
}  // namespace DemoWindowTest
