// The OpenGL calls of one frame of the demo on its own scene, in each counted view: how many,
// how many restate a state OpenGL already holds, and their share (at most 5 % is the aim). A
// count, not a time: one frame a view, the same frame demo_tests bounds.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "demo/gl_frame_calls.h"

namespace {

void BM_DemoFrameGlCalls(benchmark::State& state, DemoTest::CFrameVariant view) {
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  DemoTest::CFrameCalls frame;
  for (auto _ : state) {
    if (!DemoTest::countDemoFrameCalls(QARVEL_DEMO_RUN_DIR, view, frame)) {
      state.SkipWithError("the demo's data is not made (build the demo_data target)");
      return;
    }
  }
  state.counters["calls"] = double(frame.calls);
  state.counters["restating"] = double(frame.restating);
  state.counters["restating_pct"] =
      frame.calls ? 100.0 * double(frame.restating) / double(frame.calls) : 0.0;
  state.SetLabel(frame.restatingText);
}

[[maybe_unused]] const bool registered = [] {
  for (const DemoTest::CFrameVariant& view : DemoTest::countedViews())
    benchmark::RegisterBenchmark((std::string("BM_DemoFrameGlCalls/") + view.name).c_str(),
                                 BM_DemoFrameGlCalls, view)
        ->Iterations(1);
  return true;
}();

}  // namespace
