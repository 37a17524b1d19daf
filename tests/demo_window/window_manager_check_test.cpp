// The platform layer asks the X server whether a window manager runs and shows windows
// fullscreen: none on a bare server, openbox once it runs, none again once it has ended and left
// its name on the screen behind.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "demo_window/x_display.h"
#include "platform/system/x_window_manager.h"

namespace DemoWindowTest {
namespace {

using namespace std::chrono_literals;

// The layer's question goes to the server DISPLAY names, which is the test's for a while.
class CDisplayVariable {
 public:
  explicit CDisplayVariable(const std::string& name) {
    if (const char* old = std::getenv("DISPLAY")) previous = old;
    setenv("DISPLAY", name.c_str(), 1);
  }
  ~CDisplayVariable() {
    if (previous)
      setenv("DISPLAY", previous->c_str(), 1);
    else
      unsetenv("DISPLAY");
  }

 private:
  std::optional<std::string> previous;
};

TEST(WindowManagerCheck, TellsWhetherAWindowManagerRunsAndShowsWindowsFullscreen) {
  CVirtualDisplay display(320, 240, 60s, testing::TempDir() + "wm_check_x_server_output.txt");
  const CDisplayVariable variable(display.getName());
  sys::detail::XWindowManager bare = sys::detail::askXWindowManager();
  EXPECT_FALSE(bare.running);
  EXPECT_FALSE(bare.showsFullscreen);
  {
    CWindowManager manager(display.getName(), 30s, testing::TempDir() + "wm_check_openbox.txt");
    const sys::detail::XWindowManager running = sys::detail::askXWindowManager();
    EXPECT_TRUE(running.running);
    EXPECT_TRUE(running.showsFullscreen);
  }
  // Ended, it may leave the root's property naming its window, which is gone.
  const sys::detail::XWindowManager ended = sys::detail::askXWindowManager();
  EXPECT_FALSE(ended.running);
  EXPECT_FALSE(ended.showsFullscreen);
}

}  // namespace
}  // namespace DemoWindowTest
