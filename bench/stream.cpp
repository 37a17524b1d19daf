// Writing and reading through CMemoryStream: a million floats one call each (and as one
// vector), a hundred thousand small tagged, versioned records, and shared objects a record
// keeps or reads into a local and lets go (a retired field): leaves, a chain in which each
// object holds the one read before it, and the same chain held through members set from locals
// (pointers the read cannot see); links read deep inside nested records, with and without a
// retired uncounted field waiting to go; counted temporaries a record makes and frees, in a
// read, outside any read, and in the deepest record of a read that fails; and the end of a
// write of temporaries a record makes for the write, each holding the one before.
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
    if constexpr (!std::is_same_v<T, CBenchLeaf>)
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

// Keeps the one before it through a member set from a local, which the read cannot see.
class CBenchLocalLink : public Util::CRefCounter, public Util::IStreamable {
 public:
  static constexpr const char* ClassName = "CBenchLocalLink";
  ~CBenchLocalLink() override {
    Util::CSmartPtr<CBenchLocalLink> behind = before;
    before = nullptr;
    while (behind && behind->getRefCount() == 1) {
      const Util::CSmartPtr<CBenchLocalLink> next = behind->before;
      behind->before = nullptr;
      behind = next;
    }
  }
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(Util::IMStream& s) override {
    Util::CSmartPtr<CBenchLocalLink> read = before;
    s.serialPtr(read);
    if (s.isReading()) before = read;
  }
  Util::CSmartPtr<CBenchLocalLink> before;
};

void BM_ReadRetiredLocalChain(benchmark::State& state) {
  const size_t count = size_t(state.range(0));
  const std::vector<uint8_t> bytes = writeHolder<CBenchLocalLink>(count, false);
  for (auto _ : state) {
    Util::CMemoryStream stream(false);
    stream.setBuffer(bytes);
    Util::CSmartPtr<CBenchHolder<CBenchLocalLink>> holder;
    stream.serialPtr(holder);
    benchmark::DoNotOptimize(holder.get());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(count));
}
BENCHMARK(BM_ReadRetiredLocalChain)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->Unit(benchmark::kMillisecond);

// Makes its chain for the write alone: each temporary holds the one before and is written
// as it is made, so the write holds the only count on the newest when the record ends.
class CBenchWriteTemporaries : public Util::CRefCounter, public Util::IStreamable {
 public:
  static constexpr const char* ClassName = "CBenchWriteTemporaries";
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(Util::IMStream& s) override {
    s.serial(count);
    Util::CSmartPtr<CBenchLink> previous;
    for (uint32_t i = 0; i < count; ++i) {
      Util::CSmartPtr<CBenchLink> made = new CBenchLink;
      made->before = previous;
      s.serialPtr(made);
      previous = made;
    }
  }
  uint32_t count = 0;
};

void BM_WriteTemporaryChain(benchmark::State& state) {
  Util::CSmartPtr<CBenchWriteTemporaries> record = new CBenchWriteTemporaries;
  record->count = uint32_t(state.range(0));
  for (auto _ : state) {
    Util::CMemoryStream stream(true);
    stream.serialPtr(record);
    benchmark::DoNotOptimize(stream.getBuffer().data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteTemporaryChain)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->Unit(benchmark::kMillisecond);

constexpr uint32_t LinkDepth = 1000;
constexpr uint32_t LinkCount = 100000;

class CBenchPlain : public Util::IStreamable {
 public:
  static constexpr const char* ClassName = "CBenchPlain";
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(Util::IMStream& s) override { s.serial(value); }
  uint32_t value = 1;
};

// A chain of records nested LinkDepth deep; the innermost reads LinkCount links to itself,
// after a retired uncounted field when withDiscard.
class CBenchDeep : public Util::CRefCounter, public Util::IStreamable {
 public:
  static constexpr const char* ClassName = "CBenchDeep";
  ~CBenchDeep() override {
    Util::CSmartPtr<CBenchDeep> behind = std::move(next);
    while (behind && behind->getRefCount() == 1) behind = std::move(behind->next);
    delete retired;
  }
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(Util::IMStream& s) override {
    s.serial(depthLeft);
    if (depthLeft > 0) return s.serialPtr(next);
    s.serial(withDiscard);
    if (withDiscard) {
      if (s.isReading())
        s.discardPtr<CBenchPlain>();
      else
        s.serialPtr(retired);
    }
    s.serialLinkPtrVector(links);
  }
  uint32_t depthLeft = 0;
  bool withDiscard = false;
  Util::CSmartPtr<CBenchDeep> next;
  CBenchPlain* retired = nullptr;
  std::vector<CBenchDeep*> links;
};

template <bool withDiscard>
void BM_ReadDeepLinks(benchmark::State& state) {
  Util::registerClass(CBenchDeep::ClassName, &Util::createInstanceOf<CBenchDeep>);
  Util::registerClass(CBenchPlain::ClassName, &Util::createInstanceOf<CBenchPlain>);
  std::vector<uint8_t> bytes;
  {
    Util::CSmartPtr<CBenchDeep> root = new CBenchDeep;
    CBenchDeep* at = root;
    for (uint32_t depth = LinkDepth; depth-- > 1;) {
      at->depthLeft = depth;
      at->next = new CBenchDeep;
      at = at->next;
    }
    at->withDiscard = withDiscard;
    if (withDiscard) at->retired = new CBenchPlain;
    at->links.assign(LinkCount, at);
    Util::CMemoryStream stream(true);
    stream.serialPtr(root);
    bytes = stream.getBuffer();
  }
  for (auto _ : state) {
    Util::CMemoryStream stream(false);
    stream.setBuffer(bytes);
    Util::CSmartPtr<CBenchDeep> root;
    stream.serialPtr(root);
    benchmark::DoNotOptimize(root.get());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(LinkCount));
}
BENCHMARK_TEMPLATE(BM_ReadDeepLinks, false)
    ->Name("BM_ReadDeepLinks")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ReadDeepLinks, true)
    ->Name("BM_ReadDeepLinksAfterADiscard")
    ->Unit(benchmark::kMillisecond);

// Makes and frees count counted temporaries, as a record that builds something on the side does.
void makeTemporaries(uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const Util::CSmartPtr<CBenchLeaf> temporary = new CBenchLeaf;
    benchmark::DoNotOptimize(temporary.get());
  }
}

// A chain of records depthLeft deep whose innermost makes its temporaries and then finds its
// data wrong, when it fails.
class CBenchTemporaries : public Util::CRefCounter, public Util::IStreamable {
 public:
  static constexpr const char* ClassName = "CBenchTemporaries";
  ~CBenchTemporaries() override {
    Util::CSmartPtr<CBenchTemporaries> behind = std::move(next);
    while (behind && behind->getRefCount() == 1) behind = std::move(behind->next);
  }
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(Util::IMStream& s) override {
    s.serial(depthLeft);
    if (depthLeft > 0) return s.serialPtr(next);
    s.serial(temporaries);
    s.serial(fails);
    if (!s.isReading()) return;
    makeTemporaries(temporaries);
    if (fails) throw Util::EStreamFormatException("a damaged record");
  }
  uint32_t depthLeft = 0;
  uint32_t temporaries = 0;
  bool fails = false;
  Util::CSmartPtr<CBenchTemporaries> next;
};

std::vector<uint8_t> writeTemporaries(uint32_t depth, uint32_t temporaries, bool fails) {
  Util::registerClass(CBenchTemporaries::ClassName, &Util::createInstanceOf<CBenchTemporaries>);
  Util::CSmartPtr<CBenchTemporaries> root = new CBenchTemporaries;
  CBenchTemporaries* at = root;
  for (uint32_t left = depth; left-- > 1;) {
    at->depthLeft = left;
    at->next = new CBenchTemporaries;
    at = at->next;
  }
  at->temporaries = temporaries;
  at->fails = fails;
  Util::CMemoryStream stream(true);
  stream.serialPtr(root);
  return stream.getBuffer();
}

constexpr uint32_t TemporaryCount = 1000000;

void BM_TemporariesOutsideARead(benchmark::State& state) {
  for (auto _ : state) makeTemporaries(TemporaryCount);
  state.SetItemsProcessed(state.iterations() * TemporaryCount);
}
BENCHMARK(BM_TemporariesOutsideARead)->Unit(benchmark::kMillisecond);

void BM_TemporariesInsideARead(benchmark::State& state) {
  const std::vector<uint8_t> bytes = writeTemporaries(1, TemporaryCount, false);
  for (auto _ : state) {
    Util::CMemoryStream stream(false);
    stream.setBuffer(bytes);
    Util::CSmartPtr<CBenchTemporaries> root;
    stream.serialPtr(root);
    benchmark::DoNotOptimize(root.get());
  }
  state.SetItemsProcessed(state.iterations() * TemporaryCount);
}
BENCHMARK(BM_TemporariesInsideARead)->Unit(benchmark::kMillisecond);

// Every level of the read fails in turn.
void BM_FailedReadDeepTemporaries(benchmark::State& state) {
  const std::vector<uint8_t> bytes =
      writeTemporaries(uint32_t(state.range(0)), TemporaryCount, true);
  for (auto _ : state) {
    Util::CMemoryStream stream(false);
    stream.setBuffer(bytes);
    Util::CSmartPtr<CBenchTemporaries> root;
    try {
      stream.serialPtr(root);
    } catch (const Util::EStreamFormatException&) {
    }
    benchmark::DoNotOptimize(root.get());
  }
  state.SetItemsProcessed(state.iterations() * TemporaryCount);
}
BENCHMARK(BM_FailedReadDeepTemporaries)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
