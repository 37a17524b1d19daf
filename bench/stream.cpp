// Writing and reading through CMemoryStream: a million floats one call each (and as one
// vector), and a hundred thousand small tagged, versioned records.
#include <benchmark/benchmark.h>

#include "util/memory_stream.h"
#include "util/vector.h"

namespace {

constexpr int FloatCount = 1000000;
constexpr int RecordCount = 100000;

struct CSmallRecord {
  uint32_t id = 0;
  float weight = 0;
  Util::CVector position;
  std::string name;

  void serial(Util::IMStream& s) {
    s.serialTag(Util::makeTag("smal"));
    uint32_t version = s.serialVersion(2);
    s.serial(id);
    s.serial(weight);
    s.serial(position);
    if (version >= 2) s.serial(name);
  }
};

std::vector<uint8_t> writeFloats() {
  Util::CMemoryStream stream(true);
  for (int i = 0; i < FloatCount; ++i) {
    float value = float(i) * 0.5f;
    stream.serial(value);
  }
  return stream.getBuffer();
}

std::vector<uint8_t> writeRecords() {
  Util::CMemoryStream stream(true);
  CSmallRecord record;
  record.name = "record";
  for (int i = 0; i < RecordCount; ++i) {
    record.id = uint32_t(i);
    record.position = Util::CVector(float(i), 1, 2);
    stream.serialObject(record);
  }
  return stream.getBuffer();
}

void BM_WriteFloats(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(writeFloats());
  state.SetBytesProcessed(state.iterations() * FloatCount * 4);
}
BENCHMARK(BM_WriteFloats)->Unit(benchmark::kMillisecond);

// The same writes into one stream reset each time: reset keeps the buffer's capacity, so
// this is the cost of the calls alone, without fresh memory being faulted in.
void BM_WriteFloatsReusedStream(benchmark::State& state) {
  Util::CMemoryStream stream(true);
  for (auto _ : state) {
    stream.reset(true);
    for (int i = 0; i < FloatCount; ++i) {
      float value = float(i) * 0.5f;
      stream.serial(value);
    }
    benchmark::DoNotOptimize(stream.getBuffer().data());
  }
  state.SetBytesProcessed(state.iterations() * FloatCount * 4);
}
BENCHMARK(BM_WriteFloatsReusedStream)->Unit(benchmark::kMillisecond);

void BM_ReadFloats(benchmark::State& state) {
  const std::vector<uint8_t> bytes = writeFloats();
  for (auto _ : state) {
    Util::CMemoryStream stream(false);
    stream.setBuffer(bytes);
    float sum = 0;
    for (int i = 0; i < FloatCount; ++i) {
      float value;
      stream.serial(value);
      sum += value;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * FloatCount * 4);
}
BENCHMARK(BM_ReadFloats)->Unit(benchmark::kMillisecond);

void BM_ReadFloatVector(benchmark::State& state) {
  Util::CMemoryStream writer(true);
  std::vector<float> values(FloatCount, 1.5f);
  writer.serialVector(values);
  const std::vector<uint8_t> bytes = writer.getBuffer();
  for (auto _ : state) {
    Util::CMemoryStream stream(false);
    stream.setBuffer(bytes);
    std::vector<float> read;
    stream.serialVector(read);
    benchmark::DoNotOptimize(read.data());
  }
  state.SetBytesProcessed(state.iterations() * FloatCount * 4);
}
BENCHMARK(BM_ReadFloatVector)->Unit(benchmark::kMillisecond);

void BM_WriteRecords(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(writeRecords());
  state.SetItemsProcessed(state.iterations() * RecordCount);
}
BENCHMARK(BM_WriteRecords)->Unit(benchmark::kMillisecond);

void BM_ReadRecords(benchmark::State& state) {
  const std::vector<uint8_t> bytes = writeRecords();
  for (auto _ : state) {
    Util::CMemoryStream stream(false);
    stream.setBuffer(bytes);
    CSmallRecord record;
    for (int i = 0; i < RecordCount; ++i) stream.serialObject(record);
    benchmark::DoNotOptimize(record.id);
  }
  state.SetItemsProcessed(state.iterations() * RecordCount);
}
BENCHMARK(BM_ReadRecords)->Unit(benchmark::kMillisecond);

}  // namespace
