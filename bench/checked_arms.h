#pragma once
// For benchmarks whose arms must do the same work to be compared: the check runs first, and a
// failed one stops the program with its message, so that no figure stands for different work.
// Drawing arms compare what they leave in the vertex buffer they share.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "driver3d/driver.h"
#include "driver3d/vertex_data.h"
#include "util/matrix34.h"

namespace Bench {

inline int runCheckedBenchmarks(int argc, char** argv, bool (*sameWork)(), const char* difference) {
  if (!sameWork()) {
    std::fprintf(stderr, "%s\n", difference);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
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
