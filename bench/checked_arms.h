#pragma once
// For benchmarks whose arms must do the same work to be compared: the check runs first, and a
// failed one stops the program with its message, so that no figure stands for different work.
// Drawing arms compare what they leave in the vertex buffer they share.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

#include "driver3d/driver.h"
#include "driver3d/vertex_data.h"
#include "util/math/matrix34.h"

namespace Bench {

// Valgrind computes SSE arithmetic rounded to nearest whatever the rounding mode, so values made
// in the particle makers' rounding region may differ there: an instruction count goes on.
inline bool runningUnderValgrind() {
#if __has_include(<valgrind/valgrind.h>)
  return RUNNING_ON_VALGRIND != 0;
#else
  return false;
#endif
}

inline int runCheckedBenchmarks(int argc, char** argv, bool (*sameWork)(), const char* difference) {
  if (!sameWork()) {
    std::fprintf(stderr, "%s\n", difference);
    if (!runningUnderValgrind()) return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// Runs one timed step of an arm, out of line and apart from the set-up's and warm-up's runs of
// the same work, so that an instruction count can collect the timed steps alone:
//     valgrind --tool=callgrind --toggle-collect='*Bench::timedStep*' <benchmark> ...
template <class TStep>
__attribute__((noinline)) void timedStep(TStep&& step) {
  step();
}

// The vertices of the last batch an arm wrote into a buffer, and the transform it drew with.
struct CDrawnBatch {
  std::vector<uint8_t> bytes;
  Util::CMatrix34 model;
  bool sameModel(const CDrawnBatch& other) const {
    return std::memcmp(&model, &other.model, sizeof model) == 0;
  }
};

inline CDrawnBatch lastBatch(const Driver3D::CVertexData& vertices, Driver3D::IDriver& driver) {
  const size_t used = size_t(vertices.getNumVertices()) * vertices.getVertexSize();
  CDrawnBatch batch;
  batch.bytes.assign(vertices.getLocalData().begin(), vertices.getLocalData().begin() + used);
  driver.getModelMatrix(batch.model);
  return batch;
}

}  // namespace Bench
