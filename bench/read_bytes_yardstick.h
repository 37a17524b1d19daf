#pragma once
// The yardstick of the loading benchmarks: the same bytes read from a memory stream in one call
// into memory taken for them, as a load takes memory for what it reads.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "util/memory_stream.h"

namespace Bench {

inline void readBytesInOneCall(benchmark::State& state, const std::vector<uint8_t>& bytes) {
  for (auto _ : state) {
    state.PauseTiming();
    Util::CMemoryStream stream(false);
    stream.setBuffer(bytes);
    state.ResumeTiming();
    std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size()]);
    stream.serialBuffer(copy.get(), uint32_t(bytes.size()));
    benchmark::DoNotOptimize(copy.get());
  }
  state.counters["MB"] = double(bytes.size()) / 1e6;
}

}  // namespace Bench
