#pragma once
// The yardstick of the loading benchmarks: the same bytes read from a memory stream in one call
// into memory taken for them, as a load takes memory for what it reads.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "bench/side_by_side.h"
#include "util/stream/memory_stream.h"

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

// The same read, one at a time for a side-by-side run: the stream is made, and the copy freed,
// outside the timing.
class CBytesReads {
 public:
  explicit CBytesReads(const std::vector<uint8_t>& source) : bytes(source) {}
  void prepare() {
    stream = std::make_unique<Util::CMemoryStream>(false);
    stream->setBuffer(bytes);
  }
  [[gnu::noinline]] void read() {
    copy.reset(new uint8_t[bytes.size()]);
    stream->serialBuffer(copy.get(), uint32_t(bytes.size()));
    benchmark::DoNotOptimize(copy.get());
  }
  void clear() {
    copy.reset();
    stream.reset();
  }

 private:
  const std::vector<uint8_t>& bytes;
  std::unique_ptr<Util::CMemoryStream> stream;
  std::unique_ptr<uint8_t[]> copy;
};

// A load (any object with prepare, load and clear, the first and the last untimed) against
// reading the same bytes: side by side, alternated, best of three batches of loadsPerBatch.
// Returns the best times of the last run.
template <class TLoads>
CSideBySide loadAgainstReadingBytes(benchmark::State& state, const std::vector<uint8_t>& bytes,
                                    TLoads& loads, int loadsPerBatch) {
  constexpr int Rounds = 3;
  CBytesReads reads(bytes);
  CSideBySide result;
  for (auto _ : state) {
    result =
        runSideBySide(Rounds, loadsPerBatch,
                      {[&] { loads.load(); }, [&] { loads.prepare(); }, [&] { loads.clear(); }},
                      {[&] { reads.read(); }, [&] { reads.prepare(); }, [&] { reads.clear(); }});
    reportSideBySide(state, result);
  }
  state.counters["MB"] = double(bytes.size()) / 1e6;
  return result;
}

}  // namespace Bench
