// Writing and reading through CMemoryStream: a million floats one call each (and as one
// vector), a hundred thousand small tagged, versioned records, and shared objects a record
// keeps or reads into a local and lets go (a retired field): leaves, and a chain in which each
// object holds the one read before it.
#include <benchmark/benchmark.h>

#include "util/memory_stream.h"
#include "util/smart_ptr.h"
#include "util/stream.h"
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

class CBenchLeaf : public Util::CRefCounter, public Util::IStreamable {
 public:
  static constexpr const char* ClassName = "CBenchLeaf";
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(Util::IMStream& s) override { s.serial(value); }
  uint32_t value = 1;
};

// Holds the one before it. Lets go of the chain behind it a link at a time, as a class whose
// chains grow long must, or letting go of the last link would recurse through them all.
class CBenchLink : public Util::CRefCounter, public Util::IStreamable {
 public:
  static constexpr const char* ClassName = "CBenchLink";
  ~CBenchLink() override {
    Util::CSmartPtr<CBenchLink> behind = std::move(before);
    while (behind && behind->getRefCount() == 1) behind = std::move(behind->before);
  }
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(Util::IMStream& s) override { s.serialPtr(before); }
  Util::CSmartPtr<CBenchLink> before;
};

// Its objects as a field it keeps, or as one an older version wrote and it lets go.
template <class T>
class CBenchHolder : public Util::CRefCounter, public Util::IStreamable {
 public:
  static std::string className() { return std::string("CBenchHolderOf") + T::ClassName; }
  void getClassName(std::string& name) const override { name = className(); }
  void serial(Util::IMStream& s) override {
    s.serial(keeps);
    if (keeps || !s.isReading()) {
      s.serialPtrVector(objects);
      return;
    }
    std::vector<Util::CSmartPtr<T>> retired;
    s.serialPtrVector(retired);
  }
  bool keeps = true;
  std::vector<Util::CSmartPtr<T>> objects;
};

template <class T>
std::vector<uint8_t> writeHolder(size_t count, bool keeps) {
  Util::registerClass(T::ClassName, &Util::createInstanceOf<T>);
  Util::registerClass(CBenchHolder<T>::className(), &Util::createInstanceOf<CBenchHolder<T>>);
  Util::CSmartPtr<CBenchHolder<T>> holder = new CBenchHolder<T>;
  holder->keeps = keeps;
  for (size_t i = 0; i < count; ++i) {
    holder->objects.emplace_back(new T);
    if constexpr (std::is_same_v<T, CBenchLink>)
      if (i > 0) holder->objects[i]->before = holder->objects[i - 1];
  }
  Util::CMemoryStream stream(true);
  stream.serialPtr(holder);
  return stream.getBuffer();
}

template <class T, bool keeps>
void BM_ReadSharedObjects(benchmark::State& state) {
  const size_t count = size_t(state.range(0));
  const std::vector<uint8_t> bytes = writeHolder<T>(count, keeps);
  for (auto _ : state) {
    Util::CMemoryStream stream(false);
    stream.setBuffer(bytes);
    Util::CSmartPtr<CBenchHolder<T>> holder;
    stream.serialPtr(holder);
    benchmark::DoNotOptimize(holder.get());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(count));
}
void objectCounts(benchmark::internal::Benchmark* run) {
  run->Arg(10000)->Arg(40000)->Arg(100000)->Unit(benchmark::kMillisecond);
}
BENCHMARK_TEMPLATE(BM_ReadSharedObjects, CBenchLeaf, true)
    ->Name("BM_ReadKeptLeaves")
    ->Apply(objectCounts);
BENCHMARK_TEMPLATE(BM_ReadSharedObjects, CBenchLeaf, false)
    ->Name("BM_ReadRetiredLeaves")
    ->Apply(objectCounts);
BENCHMARK_TEMPLATE(BM_ReadSharedObjects, CBenchLink, true)
    ->Name("BM_ReadKeptChain")
    ->Apply(objectCounts);
BENCHMARK_TEMPLATE(BM_ReadSharedObjects, CBenchLink, false)
    ->Name("BM_ReadRetiredChain")
    ->Apply(objectCounts);

}  // namespace
