// Start-up of 200 generated shader pairs with an empty compile cache, against a warm one read
// from the cache stream: with device shaders made (as the viewer starts), and for the compile
// step alone (what the shading library asks for every shade tree). Wall-clock time: the compiler
// does its work in a process of its own.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver3d/driver.h"
#include "headless_driver.h"
#include "driver3d/shader.h"
#include "util/stream/memory_stream.h"

namespace {

// Two text generators feed a set of HLSL pairs that is built once and shared by the benchmarks
// below. The runner gives each iteration a new driver and times only the work passed to it: making
// device shaders or compiling alone, with or without reading the cache stream first. That stream
// is written once by the compile step itself, so the warm runs depend on both paths asking for the
// same texts and profiles.
constexpr int NumPairs = 200;

// The index lands in the w component of TexCoord0, so no two vertex texts are equal: pair 7 ends
// its float4 with "7.0". Equal texts could be served from one cache entry, and the cold runs would
// then compile less.
std::string vertexText(int i) {
  return "#pragma pack_matrix (row_major)\n"
         "float4x4 MVP;\nfloat4 Param0;\n"
         "struct VS_OUTPUT { float4 Position : POSITION; float4 TexCoord0 : TEXCOORD0; };\n"
         "VS_OUTPUT main(float4 position : POSITION, float3 normal : NORMAL) {\n"
         "  VS_OUTPUT output;\n"
         "  output.Position = mul(MVP, position);\n"
         "  output.TexCoord0 = float4(reflect(normalize(position.xyz - Param0.xyz), normal), " +
         std::to_string(i) +
         ".0);\n"
         "  return output;\n}\n";
}

// The first fraction repeats every 97 pairs, so the added i / 1000 is what keeps the texts
// distinct: pairs 0 and 97 both blend by 0.0 / 97.0, but add 0.0 and 97.0 / 1000.0.
std::string pixelText(int i) {
  return "float4 Param0;\nfloat4 Param1;\nsampler2D Sampler0;\n"
         "float4 main(float4 uv : TEXCOORD0) : COLOR0 {\n"
         "  float4 c = tex2D(Sampler0, uv.xy) * Param0;\n"
         "  return lerp(c, Param1, " +
         std::to_string(i % 97) + ".0 / 97.0) + " + std::to_string(i) + ".0 / 1000.0;\n}\n";
}

struct Pairs {
  std::vector<std::string> vertex, pixel;
  Pairs() {
    for (int i = 0; i < NumPairs; ++i) {
      vertex.push_back(vertexText(i));
      pixel.push_back(pixelText(i));
    }
  }
};

const Pairs& pairs() {
  static const Pairs generated;
  return generated;
}

std::unique_ptr<Driver3D::IDriver> makeDriver() { return Bench::makeDriver("shader cache bench"); }

using Bench::releaseDriver;

void createDeviceShaders(Driver3D::IDriver& driver) {
  for (int i = 0; i < NumPairs; ++i) {
    Driver3D::CVertexShader vertex;
    vertex.setSource(pairs().vertex[i]);
    vertex.setLanguage(Driver3D::ShaderHLSL);
    vertex.setProfile("vs_1_1");
    Util::CSmartPtr<Driver3D::CPixelShader> pixel = new Driver3D::CPixelShader;
    pixel->setSource(pairs().pixel[i]);
    pixel->setLanguage(Driver3D::ShaderHLSL);
    pixel->setProfile("ps_2_0");
    driver.createVertexShaderDrvInfo(vertex);
    driver.createPixelShaderDrvInfo(*pixel);
  }
}

// The first failure throws with the compiler's message, so a run never reports a time for a partly
// compiled set. Keep the profiles equal to those in createDeviceShaders, which reads the same
// texts.
void compileAll(Driver3D::IDriver& driver) {
  std::string errors;
  for (int i = 0; i < NumPairs; ++i) {
    if (!driver.compileShader(pairs().vertex[i].c_str(), false, {}, "vs_1_1", 0, errors) ||
        !driver.compileShader(pairs().pixel[i].c_str(), false, {}, "ps_2_0", 0, errors))
      throw std::runtime_error(errors);
  }
}

const std::vector<uint8_t>& cacheBytes() {
  static const std::vector<uint8_t> bytes =
      Bench::writtenShaderCache("shade tree bench", compileAll);
  return bytes;
}

void readCache(Driver3D::IDriver& driver) { Bench::readShaderCache(driver, cacheBytes()); }

// Each iteration starts a new driver (untimed), then times the start-up work.
template <class TWork>
void runStartUp(benchmark::State& state, TWork work) {
  // The result is dropped on purpose: the call forces the static bytes to be made before the loop.
  // Otherwise the first warm iteration would also pay for compiling all the pairs inside its timed
  // part.
  cacheBytes();
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<Driver3D::IDriver> driver = makeDriver();
    state.ResumeTiming();
    // The work must not keep the driver, which is released as soon as the timer stops again.
    work(*driver);
    state.PauseTiming();
    releaseDriver(driver);
    state.ResumeTiming();
  }
  state.counters["pairs"] = NumPairs;
}

void BM_StartUpColdCache(benchmark::State& state) {
  runStartUp(state, [](Driver3D::IDriver& driver) { createDeviceShaders(driver); });
}

void BM_StartUpWarmCache(benchmark::State& state) {
  runStartUp(state, [](Driver3D::IDriver& driver) {
    readCache(driver);
    driver.createCachedShaders();
    createDeviceShaders(driver);
  });
}

void BM_CompileColdCache(benchmark::State& state) {
  runStartUp(state, [](Driver3D::IDriver& driver) { compileAll(driver); });
}

void BM_CompileWarmCache(benchmark::State& state) {
  runStartUp(state, [](Driver3D::IDriver& driver) {
    readCache(driver);
    compileAll(driver);
  });
}

// The iteration count is fixed because a single cold iteration already handles 400 shaders, two
// for each of the 200 pairs.
BENCHMARK(BM_StartUpColdCache)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_StartUpWarmCache)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CompileColdCache)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CompileWarmCache)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
