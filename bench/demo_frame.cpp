// Frames of the occlusion demo at 640 x 480: the scene alone, then with occlusion without and
// with diffuse bleeding, and with normal mapping and bleeding (16 rays). Argument 0 draws a room
// of engine boxes built here; 1 the demo's own scene from its data (animation held at its start).
// Each frame is read back, so that its time includes the drawing, not only its issue. A long run
// checks that memory and textures stay flat frame after frame.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "anim/track.h"
#include "demo/box_scene.h"
#include "demo/brindlemoor.h"
#include "driver3d/dx9/device_object.h"
#include "engine/linear_layout.h"
#include "engine/scene.h"
#include "util/image/bitmap.h"

namespace {

using namespace Demo;

struct CVariant {
  int viewMode;
  bool normalMapped;
  bool bleeding;
};

// Bytes the C library's allocator has handed out and not had back.
long heapInUseKb() { return static_cast<long>(mallinfo2().uordblks / 1024); }

// CPU time of all the process's threads, in milliseconds.
double processCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Resident set size in kilobytes.
long residentKb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

class CBenchBrindlemoor : public CBrindlemoor {
 public:
  CBenchBrindlemoor(benchmark::State& benchState, const CVariant& frameVariant,
                    const std::string& config, bool boxRoom)
      : state(benchState), variant(frameVariant), ownRoom(boxRoom) {
    setPresetConfig(config);
  }

  // The room, and a grid of small boxes on its floor.
  static Engine::CScene* makeScene(std::vector<DemoTest::CBoxInstance*>& boxes) {
    auto* scene = new Engine::CScene;
    // Without layouts a scene built in code traverses nothing.
    scene->setInstanceLayout(new Engine::CLinearLayout);
    scene->setLightLayout(new Engine::CLinearLayout);
    boxes = DemoTest::addBoxRoom(*scene);
    for (int i = 0; i < 48; ++i) {
      const float x = -300.0f + 80.0f * static_cast<float>(i % 8);
      const float z = 120.0f + 45.0f * static_cast<float>(i / 8);
      auto* box = new DemoTest::CBoxInstance({x, 0, z}, {x + 20, 20.0f + 5.0f * (i % 5), z + 20},
                                             0.2f + 0.1f * (i % 8), 0.7f, 0.5f);
      scene->addInstance(box);
      boxes.push_back(box);
    }
    return scene;
  }

  bool setupScene() override {
    if (!CBrindlemoor::setupScene()) return false;
    if (ownRoom) placeCamera({{0, 100, 0}, {0, 66, 94}});
    pauseAnimation = true;
    return true;
  }

  int mainLoop() override {
    gui::Dialog& dialog = getPanel()->getDialog();
    dialog.getComboBox(ViewModeCombo)->setSelectedByIndex(variant.viewMode);
    dialog.getCheckBox(NormalMappedCheckBox)->setChecked(variant.normalMapped);
    dialog.getCheckBox(DiffuseBleedingCheckBox)->setChecked(variant.bleeding);
    guiVisible = false;
    Util::CBitmap frame;
    // The first frame compiles the programs and makes the targets: not what a frame costs.
    runOnePass();
    driver->grabBackBuffer(frame);
    const double cpuBefore = processCpuMs();
    for (auto _ : state) {
      runOnePass();
      driver->grabBackBuffer(frame);
    }
    // The rasteriser's threads work beside the caller's: their time is the frame's cost on a
    // busy machine, where the wall-clock time also counts the waits for a core.
    state.counters["process_cpu_ms"] =
        benchmark::Counter(processCpuMs() - cpuBefore, benchmark::Counter::kAvgIterations);
    shutdown();
    return 0;
  }

  // Frames until the count, with memory and textures checked between the first and the last.
  int runLong(int frames) {
    Util::CBitmap frame;
    long residentAfterFirst = 0, residentAfterTenth = 0, heapAfterTenth = 0;
    int texturesAfterFirst = 0;
    for (int i = 0; i < frames; ++i) {
      runOnePass();
      if (i == 0 || i == frames / 10) driver->grabBackBuffer(frame);
      if (i == 0) {
        residentAfterFirst = residentKb();
        texturesAfterFirst = Driver3D::liveObjectCount(Driver3D::ELiveObject::DeviceTexture);
      }
      if (i == frames / 10) {
        residentAfterTenth = residentKb();
        heapAfterTenth = heapInUseKb();
      }
    }
    driver->grabBackBuffer(frame);
    // The allocators and the rasteriser settle during the first frames; a leak keeps growing.
    state.counters["rss_growth_kb"] = static_cast<double>(residentKb() - residentAfterFirst);
    state.counters["rss_growth_after_tenth_kb"] =
        static_cast<double>(residentKb() - residentAfterTenth);
    state.counters["heap_growth_after_tenth_kb"] =
        static_cast<double>(heapInUseKb() - heapAfterTenth);
    state.counters["textures_made_after_first_frame"] = static_cast<double>(
        Driver3D::liveObjectCount(Driver3D::ELiveObject::DeviceTexture) - texturesAfterFirst);
    return 0;
  }

 protected:
  benchmark::State& state;
  CVariant variant;
  bool ownRoom;
};

class CLongRunBrindlemoor : public CBenchBrindlemoor {
 public:
  using CBenchBrindlemoor::CBenchBrindlemoor;
  int mainLoop() override {
    guiVisible = false;
    for (auto _ : state) runLong(static_cast<int>(state.range(1)));
    shutdown();
    return 0;
  }
};

std::string sizeText(int width, int height) {
  return "\nwindowWidth = " + std::to_string(width) + "; windowHeight = " + std::to_string(height) +
         "; writeShaderCache = false\n";
}

template <class TViewer>
void runDemo(benchmark::State& state, const CVariant& variant, int width, int height) {
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  const bool roomData = state.range(0) != 0;
  const std::filesystem::path previous = std::filesystem::current_path();
  if (roomData) {
    // The demo's settings with the benchmark's size; the scene and its files where it runs.
    std::ifstream file(std::string(QARVEL_DEMO_RUN_DIR) + "/scene_view_config.lua");
    const std::string config((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
    if (config.empty() ||
        !std::filesystem::exists(std::string(QARVEL_DEMO_RUN_DIR) + "/" + DefaultSceneFile)) {
      state.SkipWithError("the demo's data is not made (build the demo_data target)");
      return;
    }
    std::filesystem::current_path(QARVEL_DEMO_RUN_DIR);
    Anim::registerTrackClasses();
    TViewer viewer(state, variant, config + sizeText(width, height), false);
    viewer.run(nullptr, DefaultSceneFile);
  } else {
    std::filesystem::current_path(QARVEL_DEMO_DATA);
    std::vector<DemoTest::CBoxInstance*> boxes;
    TViewer viewer(state, variant,
                   "fov = 41.1; ZNear = 1; ZFar = 1000; "
                   "backgroundColor = { R = 1, G = 1, B = 1, A = 1 }" +
                       sizeText(width, height),
                   true);
    viewer.runWithScene(nullptr, CBenchBrindlemoor::makeScene(boxes), nullptr);
  }
  std::filesystem::current_path(previous);
}

void BM_DemoSceneOnly(benchmark::State& state) {
  runDemo<CBenchBrindlemoor>(state, {SceneOnly, false, false}, 640, 480);
}
void BM_DemoOcclusion(benchmark::State& state) {
  runDemo<CBenchBrindlemoor>(state, {SceneAndOcclusion, false, false}, 640, 480);
}
void BM_DemoOcclusionWithBleeding(benchmark::State& state) {
  runDemo<CBenchBrindlemoor>(state, {SceneAndOcclusion, false, true}, 640, 480);
}
void BM_DemoNormalMappedOcclusionWithBleeding(benchmark::State& state) {
  runDemo<CBenchBrindlemoor>(state, {SceneAndOcclusion, true, true}, 640, 480);
}
// The demo's start settings, small, for many frames.
void BM_DemoLongRun(benchmark::State& state) {
  runDemo<CLongRunBrindlemoor>(state, {OcclusionOnly, true, false}, 160, 120);
}

BENCHMARK(BM_DemoSceneOnly)
    ->ArgName("data")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_DemoOcclusion)
    ->ArgName("data")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_DemoOcclusionWithBleeding)
    ->ArgName("data")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_DemoNormalMappedOcclusionWithBleeding)
    ->ArgName("data")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_DemoLongRun)
    ->ArgNames({"data", "frames"})
    ->Args({1, 10000})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
