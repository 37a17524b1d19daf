// A session that cannot go on says what the screen showed and what the program wrote: a window
// the server gives no picture of, and a window whose picture does not change.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "demo_window/demo_session.h"

namespace DemoWindowTest {
namespace {

using namespace std::chrono_literals;

// A screen with one still window of the test's own, and a program that prints a line and waits.
class DemoSessionFailure : public testing::Test {
 protected:
  void SetUp() override {
    display = std::make_unique<CVirtualDisplay>(320, 240, 60s,
                                                testing::TempDir() + "session_x_server_output.txt");
    x = std::make_unique<CXClient>(display->getName());
    painter = XOpenDisplay(display->getName().c_str());
    ASSERT_NE(painter, nullptr);
    outputFile = testing::TempDir() + "session_program_output.txt";
    program = std::make_unique<CChildProcess>(
        std::vector<std::string>{"sh", "-c", "echo the program started; exec sleep 60"}, "",
        std::vector<std::string>{}, -1, outputFile);
    for (int i = 0; i < 100 && readOutput(outputFile).empty(); ++i)
      std::this_thread::sleep_for(50ms);
  }
  void TearDown() override {
    if (painter) XCloseDisplay(painter);
  }

  Window showWindow(int left, int top) {
    const Window window =
        XCreateSimpleWindow(painter, DefaultRootWindow(painter), left, top, 120, 90, 0, 0,
                            WhitePixel(painter, DefaultScreen(painter)));
    XStoreName(painter, window, "still");
    XMapWindow(painter, window);
    XSync(painter, False);
    return window;
  }

  std::string failure(const std::function<void(CDemoSession&)>& step) {
    const CDeadline deadline(3s);
    CDemoSession session(*x, *program, outputFile, deadline);
    try {
      step(session);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "no failure";
  }

  std::unique_ptr<CVirtualDisplay> display;
  std::unique_ptr<CXClient> x;
  Display* painter = nullptr;
  std::string outputFile;
  std::unique_ptr<CChildProcess> program;
};

void expectSays(const std::string& message, std::initializer_list<std::string> parts) {
  for (const std::string& part : parts)
    EXPECT_NE(message.find(part), std::string::npos) << part << " in: " << message;
}

TEST_F(DemoSessionFailure, NoPictureOfTheWindow) {
  // The server gives the pixels of a window only while all of it lies on the screen.
  const Window offScreen = showWindow(-40, 20);
  expectSays(failure([&](CDemoSession& session) { session.capture(offScreen); }),
             {"cannot read the demo's window", "gave no picture",
              "Shown: \"still\" 120 x 90 at (-40, 20)", "the program started"});
  XDestroyWindow(painter, offScreen);
  XSync(painter, False);
  expectSays(failure([&](CDemoSession& session) { session.capture(offScreen); }),
             {"the window is gone", "Shown: no window", "the program started"});
}

TEST_F(DemoSessionFailure, PictureThatDoesNotChange) {
  const Window still = showWindow(10, 20);
  expectSays(failure([&](CDemoSession& session) {
               session.settledPicture(still, session.capture(still), sys::Rect{});
             }),
             {"the demo's window did not change within", "Shown: \"still\" 120 x 90 at (10, 20)",
              "the program started"});
}

}  // namespace
}  // namespace DemoWindowTest
