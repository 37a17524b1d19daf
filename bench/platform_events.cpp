// Cost of the per-frame platform work: turning SDL events into window messages and dispatching
// them, and reading the polled keyboard.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "platform/input/keyboard.h"
#include "platform/system/message_pump.h"
#include "platform/system/video.h"
#include "platform/system/window.h"

namespace {

// One window whose handler counts each message, then passes it to the default procedure. The
// handler captures this, so the object must stay at its address while the window class can call
// it.
struct Scene {
  std::unique_ptr<sys::Window> window;
  int handled = 0;

  Scene() {
    ::setenv("SDL_VIDEODRIVER", "offscreen", 0);
    // The video driver is chosen just before this, as SDL reads the variable when video starts; a
    // value already in the environment is kept.
    sys::initVideo();
    sys::registerClass(
        {"BenchApp", [this](sys::Window& w, sys::MessageId id, sys::WParam wp, sys::LParam lp) {
           ++handled;
           return sys::defWindowProc(w, id, wp, lp);
         }});
    window = sys::createWindow("BenchApp", "bench", sys::WindowStyleOverlapped, {0, 0, 640, 480});
    window->show(sys::ShowCommand::Normal);
    // Drains what creating and showing the window queued, so that the first timed pump does not
    // pay for it.
    sys::pumpMessages();
  }
};

// Built on the first call and then shared, so window creation stays outside the timed loops.
Scene& scene() {
  static Scene instance;
  return instance;
}

// A frame's worth of mouse and key input: events pushed, then the pump drains them.
void BM_PumpInputEvents(benchmark::State& state) {
  Scene& s = scene();
  const int events = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < events; ++i) {
      SDL_Event e{};
      // Even events are mouse moves and odd ones alternate key down and key up: 64 events make 32
      // moves, 16 presses and 16 releases, while a single event is a move.
      if (i % 2 == 0) {
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = s.window->sdlWindowId();
        e.motion.x = i;
        e.motion.y = i;
      } else {
        e.type = (i % 4 == 1) ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.windowID = s.window->sdlWindowId();
        e.key.keysym.scancode = SDL_SCANCODE_W;
      }
      SDL_PushEvent(&e);
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(sys::pumpMessages());
  }
  state.SetItemsProcessed(state.iterations() * events);
}
BENCHMARK(BM_PumpInputEvents)->Arg(1)->Arg(64);

void BM_KeyboardPoll(benchmark::State& state) {
  Scene& s = scene();
  input::Keyboard keyboard;
  keyboard.setCooperativeLevel(s.window.get(),
                               input::CooperativeNonExclusive | input::CooperativeForeground);
  keyboard.acquire();
  // One buffer serves all iterations, so the loop times the poll and not the setup.
  input::KeyState keys{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(keyboard.getDeviceState(keys));
    benchmark::DoNotOptimize(keys.data());
  }
}
BENCHMARK(BM_KeyboardPoll);

}  // namespace
