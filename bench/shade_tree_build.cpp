// Building 100 distinct shade trees into shaders (numbering, program texts, both compilations
// for the fogged and unfogged passes, bindings) with an empty compile cache, against the same
// builds once the cache has been read back from its stream, as at a later start. Wall-clock
// time: the compiler does its work in a process of its own.
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "driver3d/driver.h"
#include "headless_driver.h"
#include "driver3d/driver_textures.h"
#include "sl/node.h"
#include "sl/shader.h"
#include "sl/shader_build_options.h"
#include "sl/sl_util.h"
#include "util/stream/memory_stream.h"

namespace {

constexpr int NumLeaves = 10;
constexpr int NumDepths = 10;
constexpr int NumTrees = NumLeaves * NumDepths;

SL::CNode* leaf(int kind) {
  using namespace SL;
  switch (kind) {
    case 0:
      return constantNode(0.5f, 0.25f, 1, 1);
    case 1:
      return texLookup(wrapTexture(Driver3D::fresnelCubeMap(8)), 0);
    case 2:
      return vertexTexCoord(0);
    case 3:
      return vertexColor0();
    case 4:
      return normalize(vertexTexCoord(1));
    case 5:
      return dp3(vertexTexCoord(0), constantNode(1, 0, 0, 0));
    case 6:
      return fresnel(0.6f, 1, nullptr, 1);
    case 7:
      return lerp(constantNode(1), vertexColor1(), alpha(constantNode(0.5f)));
    case 8:
      return dependentTexLookup(vertexTexCoord(0), Driver3D::fresnelCubeMap(8));
    default:
      return saturate(mad(vertexTexCoord(0), constantNode(2), constantNode(-1)));
  }
}

// Tree i: leaf kind i % 10 under i / 10 + 1 alternating products and sums.
SL::CNode* tree(int i) {
  SL::CNode* node = leaf(i % NumLeaves);
  for (int d = 0; d <= i / NumLeaves; ++d)
    node = d % 2 ? SL::add(node, SL::constantNode(0.1f * d)) : SL::mul(node, leaf(d % NumLeaves));
  return node;
}

std::unique_ptr<Driver3D::IDriver> makeDriver() { return Bench::makeDriver("shade tree bench"); }

using Bench::releaseDriver;

void buildAll(Driver3D::IDriver& driver) {
  SL::CShaderBuildOptions options;
  for (int i = 0; i < NumTrees; ++i) {
    Util::CSmartPtr<SL::CNode> root = tree(i);
    Util::CSmartPtr<SL::CShader> shader;
    if (!root->buildShader(shader, driver, options))
      throw std::runtime_error("a bench tree did not compile");
  }
}

const std::vector<uint8_t>& cacheBytes() {
  static const std::vector<uint8_t> bytes = Bench::writtenShaderCache("shade tree bench", buildAll);
  return bytes;
}

// Each iteration starts a new driver (untimed), then times the builds.
void runBuilds(benchmark::State& state, bool warm) {
  cacheBytes();
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<Driver3D::IDriver> driver = makeDriver();
    if (warm) Bench::readShaderCache(*driver, cacheBytes());
    state.ResumeTiming();
    buildAll(*driver);
    state.PauseTiming();
    releaseDriver(driver);
    state.ResumeTiming();
  }
  state.counters["trees"] = NumTrees;
}

void BM_BuildTreesColdCache(benchmark::State& state) { runBuilds(state, false); }
void BM_BuildTreesWarmCache(benchmark::State& state) { runBuilds(state, true); }

BENCHMARK(BM_BuildTreesColdCache)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_BuildTreesWarmCache)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
