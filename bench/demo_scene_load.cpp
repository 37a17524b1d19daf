// Loading the demo's own scene ("qarvel.scn" and its track set) from memory, against reading the
// same bytes in one call: side by side in one run, alternated, best of three.
//
// Instruction counts: as in scene_load.cpp, run callgrind with
// --toggle-collect='*CDemoSceneLoads::load*' (or '*CBytesReads::read*') and the C library's
// tunables given there, so that both arms copy through the same vector loops.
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
#include "util/stream/memory_stream.h"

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

// A load of the demo's scene and its track set; the stream, the scene and the track set are
// made, and deleted, outside the timing.
class CDemoSceneLoads {
 public:
  void prepare() {
    stream = std::make_unique<Util::CMemoryStream>(false);
    stream->setBuffer(demoSceneBytes());
    scene = std::make_unique<Engine::CScene>();
    scene->setInstanceLayout(new Engine::CLinearLayout);
    scene->setLightLayout(new Engine::CLinearLayout);
    scene->setModelBank(new Engine::CModelBank);
    tracks = std::make_unique<Anim::CTrackSet>();
  }
  [[gnu::noinline]] void load() {
    scene->load(*stream);
    tracks->serial(*stream);
    benchmark::DoNotOptimize(scene->getNumInstances());
  }
  void clear() {
    scene.reset();
    tracks.reset();
    stream.reset();
  }

 private:
  std::unique_ptr<Util::CMemoryStream> stream;
  std::unique_ptr<Engine::CScene> scene;
  std::unique_ptr<Anim::CTrackSet> tracks;
};

// The project: loading the demo's scene. The floor: reading its bytes in one call.
void BM_LoadDemoSceneAgainstReadingItsBytes(benchmark::State& state) {
  CDemoSceneLoads loads;
  Bench::loadAgainstReadingBytes(state, demoSceneBytes(), loads, 10);
}
BENCHMARK(BM_LoadDemoSceneAgainstReadingItsBytes)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
