// Writing and reading through CMemoryStream: a million floats one call each (and as one
// vector), a hundred thousand small tagged, versioned records, and shared objects a record
// keeps or reads into a local and lets go (a retired field): leaves, a chain in which each
// object holds the one read before it, and the same chain held through members set from locals
// (pointers the read cannot see); links read deep inside nested records, with and without a
// retired uncounted field waiting to go; counted temporaries a record makes and frees, in a
// read, outside any read, and in the deepest record of a read that fails; and the end of a
// write of temporaries a record makes for the write, each holding the one before; an inventory
// whose slots each take over an item of a retired list, every other slot failing and skipped by
// its length, read whole and failing at its end; and failed records skipped after a read of
// many objects, whose cost must not grow with what was read before them. Writing: leaves, a
// chain and chains 1000 deep a holder keeps, and a scene graph whose cameras look at nodes of
// later branches (written and read). BM_DeathReach sets what seeing deaths on every thread costs
// a stream used on one thread against seeing those of its own thread alone.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bench/side_by_side.h"
#include "util/base/class_registry.h"
#include "util/base/smart_ptr.h"
#include "util/math/vector.h"
#include "util/stream/memory_stream.h"
#include "util/stream/stream.h"
#include "util/stream/watch.h"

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
  // The writer refuses a class a reader could not make.
  Util::registerClass(CBenchLink::ClassName, &Util::createInstanceOf<CBenchLink>);
  Util::registerClass(CBenchWriteTemporaries::ClassName,
                      &Util::createInstanceOf<CBenchWriteTemporaries>);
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

// Leaves, or a chain each link of which holds the one before: kept by the holder all, or (with
// a run length) only the newest link of each run of that many.
template <class T>
Util::CSmartPtr<CBenchHolder<T>> makeHolder(size_t count, uint32_t runLength) {
  Util::registerClass(T::ClassName, &Util::createInstanceOf<T>);
  Util::registerClass(CBenchHolder<T>::className(), &Util::createInstanceOf<CBenchHolder<T>>);
  Util::CSmartPtr<CBenchHolder<T>> holder = new CBenchHolder<T>;
  Util::CSmartPtr<T> previous;
  for (size_t i = 0; i < count; ++i) {
    Util::CSmartPtr<T> made = new T;
    if constexpr (!std::is_same_v<T, CBenchLeaf>)
      if (runLength == 0 || i % runLength != 0) made->before = previous;
    if (runLength == 0 || (i + 1) % runLength == 0 || i + 1 == count)
      holder->objects.push_back(made);
    previous = made;
  }
  return holder;
}

// Writing wide and deep graphs: leaves a holder keeps; a chain in which each object holds the
// one before it, each written in the holder's record; chains written head first, each link
// first seen inside the record of the one after it, 1000 deep.
template <class T, uint32_t runLength>
void BM_WriteSharedObjects(benchmark::State& state) {
  const size_t count = size_t(state.range(0));
  const Util::CSmartPtr<CBenchHolder<T>> holder = makeHolder<T>(count, runLength);
  for (auto _ : state) {
    Util::CMemoryStream stream(true);
    Util::CSmartPtr<CBenchHolder<T>> written = holder;
    stream.serialPtr(written);
    benchmark::DoNotOptimize(stream.getBuffer().data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(count));
}
BENCHMARK_TEMPLATE(BM_WriteSharedObjects, CBenchLeaf, 0)
    ->Name("BM_WriteKeptLeaves")
    ->Apply(objectCounts);
BENCHMARK_TEMPLATE(BM_WriteSharedObjects, CBenchLink, 0)
    ->Name("BM_WriteKeptChain")
    ->Apply(objectCounts);
BENCHMARK_TEMPLATE(BM_WriteSharedObjects, CBenchLink, 1000)
    ->Name("BM_WriteNestedChains")
    ->Apply(objectCounts);

// A scene graph: the root holds its branches, each branch two nodes, and every node links its
// parent. In every other branch the first node is a camera looking at a node of the next
// branch, so that node's record, and its branch's inside it, are written inside the camera's:
// the branch holds a node whose record is still open.
class CBenchNode : public Util::CRefCounter, public Util::IStreamable {
 public:
  static constexpr const char* ClassName = "CBenchNode";
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(Util::IMStream& s) override {
    s.serialOwnerPtr(parent);
    s.serialLinkPtr(lookAt);
    s.serialPtrVector(children);
  }
  CBenchNode* parent = nullptr;
  CBenchNode* lookAt = nullptr;
  std::vector<Util::CSmartPtr<CBenchNode>> children;
};

Util::CSmartPtr<CBenchNode> makeCameraScene(size_t branches) {
  Util::registerClass(CBenchNode::ClassName, &Util::createInstanceOf<CBenchNode>);
  Util::CSmartPtr<CBenchNode> root = new CBenchNode;
  for (size_t i = 0; i < branches; ++i) {
    CBenchNode* branch = root->children.emplace_back(new CBenchNode).get();
    branch->parent = root.get();
    for (int k = 0; k < 2; ++k) branch->children.emplace_back(new CBenchNode)->parent = branch;
  }
  for (size_t i = 0; i + 1 < branches; i += 2)
    root->children[i]->children[0]->lookAt = root->children[i + 1]->children[1].get();
  return root;
}

void BM_WriteCameraScene(benchmark::State& state) {
  const size_t branches = size_t(state.range(0));
  const Util::CSmartPtr<CBenchNode> root = makeCameraScene(branches);
  for (auto _ : state) {
    Util::CMemoryStream stream(true);
    Util::CSmartPtr<CBenchNode> written = root;
    try {
      stream.serialPtr(written);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
    benchmark::DoNotOptimize(stream.getBuffer().data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(branches));
}
BENCHMARK(BM_WriteCameraScene)->Arg(2000)->Arg(8000)->Arg(32000)->Unit(benchmark::kMillisecond);

void BM_ReadCameraScene(benchmark::State& state) {
  const size_t branches = size_t(state.range(0));
  std::vector<uint8_t> bytes;
  {
    Util::CSmartPtr<CBenchNode> root = makeCameraScene(branches);
    Util::CMemoryStream stream(true);
    try {
      stream.serialPtr(root);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return;
    }
    bytes = stream.getBuffer();
  }
  for (auto _ : state) {
    Util::CMemoryStream stream(false);
    stream.setBuffer(bytes);
    Util::CSmartPtr<CBenchNode> root;
    stream.serialPtr(root);
    benchmark::DoNotOptimize(root.get());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(branches));
}
BENCHMARK(BM_ReadCameraScene)->Arg(2000)->Arg(8000)->Arg(32000)->Unit(benchmark::kMillisecond);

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

// ---- failed records skipped by their length ----

// Writes a record behind its length, which a reader skips it by when it fails.
template <class TWrite>
void writeBehindLength(Util::IMStream& s, TWrite write) {
  auto& out = static_cast<Util::CMemoryStream&>(s);
  const uint32_t start = out.getPosition();
  uint32_t length = 0;
  s.serial(length);
  write();
  const uint32_t end = out.getPosition();
  length = end - start - 4;
  out.setPosition(start);
  s.serial(length);
  out.setPosition(end);
}

// An item an older inventory kept in a list of its own: each slot owns one now.
class CBenchItem : public Util::IStreamable {
 public:
  static constexpr const char* ClassName = "CBenchItem";
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(Util::IMStream& s) override { s.serial(value); }
  uint32_t value = 1;
};

// Owns its item; finds its data wrong at its end when it was written damaged.
class CBenchSlot : public Util::CRefCounter, public Util::IStreamable {
 public:
  static constexpr const char* ClassName = "CBenchSlot";
  ~CBenchSlot() override { delete item; }
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(Util::IMStream& s) override {
    s.serialPtr(item);
    s.serial(damaged);
    if (s.isReading() && damaged) throw Util::EStreamFormatException("a damaged slot");
  }
  CBenchItem* item = nullptr;
  bool damaged = false;
};

// Version 1 kept its items in a list of their own, which version 2 no longer keeps: its slots
// take them over. A slot that fails is skipped by its length.
class CBenchInventory : public Util::CRefCounter, public Util::IStreamable {
 public:
  static constexpr const char* ClassName = "CBenchInventory";
  ~CBenchInventory() override {
    for (CBenchItem* item : items) delete item;
  }
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(Util::IMStream& s) override {
    const uint32_t version = s.serialVersion(s.isReading() ? 2 : 1);
    uint32_t itemCount = version < 2 ? uint32_t(items.size()) : 0;
    if (version < 2) s.serial(itemCount);
    s.checkCount(itemCount, s.getSmallestPointerSize());
    for (uint32_t i = 0; i < itemCount; ++i) {
      if (s.isReading())
        s.discardPtr<CBenchItem>();
      else
        s.serialPtr(items[i]);
    }
    uint32_t slotCount = uint32_t(slots.size());
    s.serial(slotCount);
    s.checkCount(slotCount, 4 + s.getSmallestPointerSize());
    if (s.isReading()) slots.reserve(slotCount);
    for (uint32_t i = 0; i < slotCount; ++i) serialSlot(s, i);
    s.serial(damaged);
    if (s.isReading() && damaged) throw Util::EStreamFormatException("a damaged inventory");
  }
  std::vector<CBenchItem*> items;  // written by version 1 only
  std::vector<Util::CSmartPtr<CBenchSlot>> slots;
  bool damaged = false;

 private:
  void serialSlot(Util::IMStream& s, uint32_t i) {
    if (!s.isReading()) return writeBehindLength(s, [&] { s.serialPtr(slots[i]); });
    uint32_t length = 0;
    s.serial(length);
    auto& in = static_cast<Util::CMemoryStream&>(s);
    const uint32_t next = in.getPosition() + length;
    Util::CSmartPtr<CBenchSlot> slot;
    try {
      s.serialPtr(slot);
      slots.push_back(slot);
    } catch (const Util::EStreamFormatException&) {
      in.setPosition(next);
    }
  }
};

std::vector<uint8_t> writeInventory(uint32_t slotCount, bool damaged) {
  Util::registerClass(CBenchItem::ClassName, &Util::createInstanceOf<CBenchItem>);
  Util::registerClass(CBenchSlot::ClassName, &Util::createInstanceOf<CBenchSlot>);
  Util::registerClass(CBenchInventory::ClassName, &Util::createInstanceOf<CBenchInventory>);
  Util::CSmartPtr<CBenchInventory> inventory = new CBenchInventory;
  inventory->damaged = damaged;
  for (uint32_t i = 0; i < slotCount; ++i) {
    inventory->items.push_back(new CBenchItem);
    inventory->slots.emplace_back(new CBenchSlot);
    inventory->slots.back()->item = inventory->items.back();
    inventory->slots.back()->damaged = i % 2 == 1;
  }
  Util::CMemoryStream stream(true);
  stream.serialPtr(inventory);
  // The slots named the inventory's items; the inventory deletes them.
  for (const Util::CSmartPtr<CBenchSlot>& slot : inventory->slots) slot->item = nullptr;
  return stream.getBuffer();
}

template <bool failing>
void BM_ReadSkippingInventory(benchmark::State& state) {
  const std::vector<uint8_t> bytes = writeInventory(uint32_t(state.range(0)), failing);
  for (auto _ : state) {
    Util::CMemoryStream stream(false);
    stream.setBuffer(bytes);
    Util::CSmartPtr<CBenchInventory> inventory;
    try {
      stream.serialPtr(inventory);
    } catch (const Util::EStreamFormatException&) {
    }
    benchmark::DoNotOptimize(inventory.get());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
void slotCounts(benchmark::internal::Benchmark* run) {
  run->Arg(8000)->Arg(32000)->Unit(benchmark::kMillisecond);
}
BENCHMARK_TEMPLATE(BM_ReadSkippingInventory, false)
    ->Name("BM_ReadSkippingInventory")
    ->Apply(slotCounts);
BENCHMARK_TEMPLATE(BM_ReadSkippingInventory, true)
    ->Name("BM_FailedReadSkippingInventory")
    ->Apply(slotCounts);

// Makes a leaf, then finds its data wrong.
class CBenchFailing : public Util::CRefCounter, public Util::IStreamable {
 public:
  static constexpr const char* ClassName = "CBenchFailing";
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(Util::IMStream& s) override {
    if (!s.isReading()) leaf = new CBenchLeaf;
    s.serialPtr(leaf);
    if (s.isReading()) throw Util::EStreamFormatException("a damaged record");
  }
  Util::CSmartPtr<CBenchLeaf> leaf;
};

// Reads its leaves, links to each of them when asked, then as many failing records, each
// skipped by its length.
class CBenchLateFailures : public Util::CRefCounter, public Util::IStreamable {
 public:
  static constexpr const char* ClassName = "CBenchLateFailures";
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(Util::IMStream& s) override {
    s.serialPtrVector(leaves);
    s.serial(linked);
    if (linked) s.serialLinkPtrVector(links);
    s.serial(failures);
    for (uint32_t i = 0; i < failures; ++i) {
      Util::CSmartPtr<CBenchFailing> failing = s.isReading() ? nullptr : new CBenchFailing;
      if (!s.isReading()) {
        writeBehindLength(s, [&] { s.serialPtr(failing); });
        continue;
      }
      uint32_t length = 0;
      s.serial(length);
      auto& in = static_cast<Util::CMemoryStream&>(s);
      const uint32_t next = in.getPosition() + length;
      try {
        s.serialPtr(failing);
      } catch (const Util::EStreamFormatException&) {
        in.setPosition(next);
      }
    }
  }
  std::vector<Util::CSmartPtr<CBenchLeaf>> leaves;
  bool linked = false;
  std::vector<CBenchLeaf*> links;
  uint32_t failures = 0;
};

constexpr uint32_t LateFailureCount = 2000;

// Per failed record, after range(0) leaves read in the same read, and as many links to them
// when linked.
template <bool linked>
void BM_FailedRecordsAfterARead(benchmark::State& state) {
  Util::registerClass(CBenchLeaf::ClassName, &Util::createInstanceOf<CBenchLeaf>);
  Util::registerClass(CBenchFailing::ClassName, &Util::createInstanceOf<CBenchFailing>);
  Util::registerClass(CBenchLateFailures::ClassName, &Util::createInstanceOf<CBenchLateFailures>);
  std::vector<uint8_t> withFailures, without;
  for (const uint32_t failures : {LateFailureCount, 0u}) {
    Util::CSmartPtr<CBenchLateFailures> root = new CBenchLateFailures;
    for (int64_t i = 0; i < state.range(0); ++i) root->leaves.emplace_back(new CBenchLeaf);
    root->failures = failures;
    root->linked = linked;
    if (linked)
      for (const Util::CSmartPtr<CBenchLeaf>& leaf : root->leaves)
        root->links.push_back(leaf.get());
    Util::CMemoryStream stream(true);
    stream.serialPtr(root);
    (failures ? withFailures : without) = stream.getBuffer();
  }
  const auto read = [](const std::vector<uint8_t>& bytes) {
    Util::CMemoryStream stream(false);
    stream.setBuffer(bytes);
    Util::CSmartPtr<CBenchLateFailures> root;
    stream.serialPtr(root);
    benchmark::DoNotOptimize(root.get());
  };
  for (auto _ : state) {
    // Only the failures are timed: the read of the leaves costs the same without them.
    const auto start = std::chrono::steady_clock::now();
    read(withFailures);
    const auto middle = std::chrono::steady_clock::now();
    read(without);
    const auto end = std::chrono::steady_clock::now();
    const double failuresOnly =
        std::chrono::duration<double>((middle - start) - (end - middle)).count();
    state.SetIterationTime(std::max(failuresOnly, 1e-9));
  }
  state.SetItemsProcessed(state.iterations() * LateFailureCount);
}
void failuresAfterAReadArgs(benchmark::internal::Benchmark* run) {
  run->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMicrosecond);
}
BENCHMARK_TEMPLATE(BM_FailedRecordsAfterARead, false)->Apply(failuresAfterAReadArgs);
BENCHMARK_TEMPLATE(BM_FailedRecordsAfterARead, true)->Apply(failuresAfterAReadArgs);

}  // namespace

// ---- what seeing deaths on every thread costs one thread ----

// Owns plain streamable objects through plain pointers: each is watched through the filter that
// deaths on every thread read.
class CBenchPlainOwner : public Util::CRefCounter, public Util::IStreamable {
 public:
  static constexpr const char* ClassName = "CBenchPlainOwner";
  ~CBenchPlainOwner() override {
    for (CBenchPlain* item : items) delete item;
  }
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(Util::IMStream& s) override { s.serialPtrVector(items); }
  std::vector<CBenchPlain*> items;
};

constexpr size_t SmallStreamRuns = 20000;
constexpr size_t SmallStreamObjects = 8;
constexpr size_t ReachObjects = 100000;

enum class EReachWork { SmallStreams, CountedDeaths, PlainObjects };

// Writes root into a stream of its own and reads it back; what was read dies while the reading
// stream still watches it.
template <class T>
void writeAndRead(const Util::CSmartPtr<T>& root) {
  Util::CMemoryStream writer(true);
  Util::CSmartPtr<T> written = root;
  writer.serialPtr(written);
  Util::CMemoryStream reader(false);
  reader.setBuffer(writer.takeBuffer());
  Util::CSmartPtr<T> read;
  reader.serialPtr(read);
  benchmark::DoNotOptimize(read.get());
  read = nullptr;
}

double processSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

class CReachWork {
 public:
  explicit CReachWork(EReachWork kind) : work(kind) {
    Util::registerClass(CBenchLeaf::ClassName, &Util::createInstanceOf<CBenchLeaf>);
    Util::registerClass(CBenchHolder<CBenchLeaf>::className(),
                        &Util::createInstanceOf<CBenchHolder<CBenchLeaf>>);
    Util::registerClass(CBenchPlain::ClassName, &Util::createInstanceOf<CBenchPlain>);
    Util::registerClass(CBenchPlainOwner::ClassName, &Util::createInstanceOf<CBenchPlainOwner>);
    const size_t count = kind == EReachWork::SmallStreams ? SmallStreamObjects : ReachObjects;
    for (size_t i = 0; i < count; ++i) {
      leaves->objects.emplace_back(new CBenchLeaf);
      plain->items.push_back(new CBenchPlain);
    }
  }
  // The seconds of process time one run takes.
  double run() {
    const double before = processSeconds();
    switch (work) {
      case EReachWork::SmallStreams:
        for (size_t i = 0; i < SmallStreamRuns; ++i) writeAndRead(leaves);
        break;
      case EReachWork::CountedDeaths:
        writeAndRead(leaves);
        break;
      case EReachWork::PlainObjects:
        writeAndRead(plain);
        break;
    }
    return processSeconds() - before;
  }

 private:
  EReachWork work;
  Util::CSmartPtr<CBenchHolder<CBenchLeaf>> leaves = new CBenchHolder<CBenchLeaf>;
  Util::CSmartPtr<CBenchPlainOwner> plain = new CBenchPlainOwner;
};

// range: the work (small streams of 8 counted objects written and read; 100k counted objects
// written, read and freed while the reading stream lives; the same of plain objects). Each round
// runs both arms, the one that goes first turning each round; each keeps its best round.
void BM_DeathReach(benchmark::State& state) {
  const auto work = EReachWork(state.range(0));
  const char* const names[] = {"small streams", "counted deaths", "plain objects"};
  const char* rounds = std::getenv("QARVEL_BENCH_ROUNDS");
  const int roundCount = rounds && std::atoi(rounds) > 0 ? std::atoi(rounds) : 3;
  CReachWork reach(work);
  for (auto _ : state) {
    std::array<double, 2> best{1e30, 1e30};  // every thread, this thread
    for (int round = 0; round < roundCount; ++round)
      for (int k = 0; k < 2; ++k) {
        const int arm = (round + k) % 2;
        Util::CDeathWatch::seeDeathsOnEveryThread(arm == 0);
        best[size_t(arm)] = std::min(best[size_t(arm)], reach.run());
      }
    Util::CDeathWatch::seeDeathsOnEveryThread(true);
    std::printf("%-14s | ms: every thread %8.3f this thread %8.3f | every/this %.3f | load %.1f\n",
                names[size_t(work)], best[0] * 1e3, best[1] * 1e3, best[0] / best[1],
                Bench::loadAverage());
    std::fflush(stdout);
    state.counters["every/this"] = best[0] / best[1];
  }
}
BENCHMARK(BM_DeathReach)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond);
