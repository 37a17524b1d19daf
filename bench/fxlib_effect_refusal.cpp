// Reading an effect file whose system passes the memory cap in all (64 ribbons, each with a
// history just under its own cap, on one located set or spread over eight): the time to refuse
// it, and the most memory the process held (its peak resident size, which only grows).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "fxlib/fx_file.h"
#include "fxlib/fx_register.h"
#include "fxlib/particle_system.h"
#include "fxlib/particle_system_shape.h"
#include "util/stream/memory_stream.h"

namespace {

std::vector<uint8_t> readSeed(const char* name) {
  std::ifstream file(std::string(QARVEL_FUZZ_SEEDS) + "/" + name, std::ios::binary);
  if (!file) throw std::runtime_error(std::string("no seed ") + name);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

double peakResidentMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;
}

void refuse(benchmark::State& state, const char* seed) {
  static const bool registered = (Engine::registerFXClasses(), true);
  (void)registered;
  const std::vector<uint8_t> bytes = readSeed(seed);
  int refused = 0;
  for (auto _ : state) {
    FXLIB::CParticleSystemShape shape;
    try {
      Util::CMemoryStream in(false);
      in.setBuffer(bytes);
      FXLIB::readFXFile(in, shape);
      benchmark::DoNotOptimize(shape.instantiate());
    } catch (const std::exception&) {
      ++refused;
    }
  }
  state.counters["refused"] = double(refused) / double(state.iterations());
  state.counters["peak_MB"] = peakResidentMegabytes();
}

void BM_RefuseRibbonsOnOneLocated(benchmark::State& state) {
  refuse(state, "refused_64_ribbons_each_with_a_history_just_under_its_cap");
}
void BM_RefuseRibbonsOverEightLocateds(benchmark::State& state) {
  refuse(state, "refused_64_ribbons_over_8_located_sets");
}

}  // namespace

BENCHMARK(BM_RefuseRibbonsOnOneLocated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefuseRibbonsOverEightLocateds)->Unit(benchmark::kMillisecond);
