// Loading the demo's own scene ("qarvel.scn" and its track set) from memory, against reading the
// same bytes in one call.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "anim/track.h"
#include "anim/track_set.h"
#include "engine/linear_layout.h"
#include "engine/model.h"
#include "engine/register_classes.h"
#include "engine/scene.h"
#include "tools/demo_data/scene_writer.h"
#include "bench/read_bytes_yardstick.h"
#include "util/memory_stream.h"

namespace {

const std::vector<uint8_t>& demoSceneBytes() {
  static const std::vector<uint8_t> bytes = [] {
    Engine::registerClasses();
    Anim::registerTrackClasses();
    std::unique_ptr<DemoData::CDemoScene> demo = DemoData::buildDemoScene();
    Util::CMemoryStream stream(true);
    demo->scene->serial(stream);
    demo->tracks.serial(stream);
    return stream.getBuffer();
  }();
  return bytes;
}

void loadDemoScene(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = demoSceneBytes();
  for (auto _ : state) {
    state.PauseTiming();
    auto scene = std::make_unique<Engine::CScene>();
    scene->setInstanceLayout(new Engine::CLinearLayout);
    scene->setLightLayout(new Engine::CLinearLayout);
    scene->setModelBank(new Engine::CModelBank);
    Anim::CTrackSet tracks;
    Util::CMemoryStream stream(false);
    stream.setBuffer(bytes);
    state.ResumeTiming();
    scene->load(stream);
    tracks.serial(stream);
    benchmark::DoNotOptimize(scene->getNumInstances());
    state.PauseTiming();
    scene.reset();
    state.ResumeTiming();
  }
  state.counters["MB"] = double(bytes.size()) / 1e6;
}
BENCHMARK(loadDemoScene)->Unit(benchmark::kMillisecond);

void readDemoSceneBytes(benchmark::State& state) {
  Bench::readBytesInOneCall(state, demoSceneBytes());
}
BENCHMARK(readDemoSceneBytes)->Unit(benchmark::kMillisecond);

}  // namespace
