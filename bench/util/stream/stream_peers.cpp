// The stream against two serialization libraries on the same graphs of counted objects: wide
// (one holder of n roots), deep (chains of 1000 links, each holding the next, n in all) and a DAG
// (64 layers, each node holding two nodes of the layer below, which two nodes of its own layer
// hold too). Each node carries one of three payloads: a 32-bit value and a float; a name and a
// vector of floats; or, in place of its two pointers, a map of counted pointers by key.
// Boost.Serialization (binary archive, shared pointers tracked) and cereal (binary archive,
// shared pointers) write and read the same shapes through their own pointers. The classes are
// polymorphic in all three, as stream classes are.
//
// Like for like: every side writes into a byte vector of its own and reads from one in place.
// With a reused target each side writes over the capacity of its last write (the stream through
// a memory stream that is reset, the libraries into a cleared vector); with a fresh target each
// writes into new memory and hands its bytes over without a copy.
//
// BM_PeerRatios runs each side's write, then each side's read, side by side: the arms alternate
// in every round, and the order turns each round so that every arm goes first in turn; each keeps
// its best round in process CPU time. A read's time holds the heap work its own frees put off,
// and leaves out dropping the graph it read with what that puts off. It prints the times, the bytes
// and every ratio of the stream to each library, with the load average. BM_PeerGrowth alternates
// the reads of a graph and of one four times its size on every side, and prints how each side's
// read grows. BM_PeerPeakMemory reads once on each side, each in a child process of its own, and
// prints the peak of resident memory the read added, and its ratio. The BM_Peer* benchmarks run one
// side alone, for a profiler or callgrind:
//     valgrind --tool=callgrind --toggle-collect='*CSide*::readGraph*' bench_stream
//         --benchmark_filter='BM_PeerStreamRead/2/1/400000'
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/shared_ptr.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>
#include <cereal/archives/binary.hpp>
#include <cereal/types/map.hpp>
#include <cereal/types/memory.hpp>
#include <cereal/types/string.hpp>
#include <cereal/types/vector.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <istream>
#include <map>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bench/side_by_side.h"
#include "util/base/class_registry.h"
#include "util/base/smart_ptr.h"
#include "util/stream/memory_stream.h"
#include "util/stream/stream.h"

namespace {

constexpr size_t ChainLength = 1000;
constexpr size_t DagLayers = 64;

enum class EGraph { Wide, Deep, Dag };
const char* graphName(EGraph graph) {
  return graph == EGraph::Wide ? "wide" : graph == EGraph::Deep ? "deep" : "dag";
}

enum class EPayload { Plain, Named, Mapped };
const char* payloadName(EPayload payload) {
  return payload == EPayload::Plain ? "plain" : payload == EPayload::Named ? "named" : "mapped";
}

// What each side builds: per graph, holder -> vector of roots; nodes point at up to two others.
// Built once from this plan so that the three sides hold the same graph.
struct CPlan {
  // Per node, the indices of the nodes it holds (up to two, SIZE_MAX for none).
  std::vector<std::array<size_t, 2>> holds;
  std::vector<size_t> roots;
};

CPlan makePlan(EGraph graph, size_t n) {
  constexpr size_t None = SIZE_MAX;
  CPlan plan;
  plan.holds.assign(n, {None, None});
  switch (graph) {
    case EGraph::Wide:
      for (size_t i = 0; i < n; ++i) plan.roots.push_back(i);
      break;
    case EGraph::Deep:
      for (size_t head = 0; head < n; head += ChainLength) {
        plan.roots.push_back(head);
        for (size_t i = head; i + 1 < std::min(n, head + ChainLength); ++i)
          plan.holds[i][0] = i + 1;
      }
      break;
    case EGraph::Dag: {
      // Whole layers: what would be left over belongs to none.
      const size_t width = n / DagLayers;
      plan.holds.resize(width * DagLayers);
      for (size_t layer = 0; layer + 1 < DagLayers; ++layer)
        for (size_t j = 0; j < width; ++j) {
          const size_t below = (layer + 1) * width;
          plan.holds[layer * width + j] = {below + j, below + (j + 1) % width};
        }
      for (size_t j = 0; j < width; ++j) plan.roots.push_back(j);
      break;
    }
  }
  return plan;
}

// The payload of node i, the same on every side.
std::string nameOf(size_t i) { return "node" + std::to_string(i); }
std::vector<float> valuesOf(size_t i) {
  std::vector<float> values(i % 7 + 2);
  for (size_t k = 0; k < values.size(); ++k) values[k] = float(i) + float(k) * 0.5f;
  return values;
}

// A node's fields on each side: its payload and what it holds, through the side's pointer TPtr.
template <EPayload payload, class TPtr>
struct CFields;

template <class TPtr>
struct CFields<EPayload::Plain, TPtr> {
  void fill(size_t i) {
    value = uint32_t(i);
    weight = float(i) * 0.25f;
  }
  bool matches(size_t i) const { return value == i && weight == float(i) * 0.25f; }
  void hold(int slot, const TPtr& child) { (slot == 0 ? first : second) = child; }
  const TPtr* held(int slot) const { return slot == 0 ? &first : &second; }
  uint32_t value = 0;
  float weight = 0;
  TPtr first, second;
};

template <class TPtr>
struct CFields<EPayload::Named, TPtr> {
  void fill(size_t i) {
    name = nameOf(i);
    values = valuesOf(i);
  }
  bool matches(size_t i) const { return name == nameOf(i) && values == valuesOf(i); }
  void hold(int slot, const TPtr& child) { (slot == 0 ? first : second) = child; }
  const TPtr* held(int slot) const { return slot == 0 ? &first : &second; }
  std::string name;
  std::vector<float> values;
  TPtr first, second;
};

template <class TPtr>
struct CFields<EPayload::Mapped, TPtr> {
  void fill(size_t i) { value = uint32_t(i); }
  bool matches(size_t i) const { return value == i; }
  void hold(int slot, const TPtr& child) { children[uint32_t(slot) * 7 + 3] = child; }
  const TPtr* held(int slot) const {
    const auto found = children.find(uint32_t(slot) * 7 + 3);
    return found == children.end() ? nullptr : &found->second;
  }
  uint32_t value = 0;
  std::map<uint32_t, TPtr> children;
};

// ---- the stream ----

template <EPayload payload>
class CPeerNode : public Util::CRefCounter,
                  public Util::IStreamable,
                  public CFields<payload, Util::CSmartPtr<CPeerNode<payload>>> {
 public:
  static std::string className() { return std::string("CPeerNode") + payloadName(payload); }
  void getClassName(std::string& named) const override { named = className(); }
  void serial(Util::IMStream& s) override {
    if constexpr (payload == EPayload::Plain) {
      s.serial(this->value);
      s.serial(this->weight);
      s.serialPtr(this->first);
      s.serialPtr(this->second);
    } else if constexpr (payload == EPayload::Named) {
      s.serial(this->name);
      s.serialVector(this->values);
      s.serialPtr(this->first);
      s.serialPtr(this->second);
    } else {
      s.serial(this->value);
      serialMap(s);
    }
  }

 private:
  // A map as its users write one: its size, then each key and its pointer.
  void serialMap(Util::IMStream& s) {
    auto& held = this->children;
    uint32_t stored = uint32_t(held.size());
    s.serial(stored);
    if (!s.isReading()) {
      for (auto& [key, child] : held) {
        uint32_t storedKey = key;
        s.serial(storedKey);
        s.serialPtr(child);
      }
      return;
    }
    s.checkCount(stored, 4 + s.getSmallestPointerSize());
    held.clear();
    for (uint32_t i = 0; i < stored; ++i) {
      uint32_t key = 0;
      s.serial(key);
      s.serialPtr(held[key]);
    }
  }
};

template <EPayload payload>
class CPeerHolder : public Util::CRefCounter, public Util::IStreamable {
 public:
  static std::string className() { return std::string("CPeerHolder") + payloadName(payload); }
  void getClassName(std::string& name) const override { name = className(); }
  void serial(Util::IMStream& s) override { s.serialPtrVector(roots); }
  std::vector<Util::CSmartPtr<CPeerNode<payload>>> roots;
};

// ---- Boost.Serialization ----

template <EPayload payload>
struct CBoostNode : CFields<payload, std::shared_ptr<CBoostNode<payload>>> {
  virtual ~CBoostNode() = default;
  template <class A>
  void serialize(A& a, unsigned) {
    if constexpr (payload == EPayload::Plain)
      a& this->value& this->weight& this->first& this->second;
    else if constexpr (payload == EPayload::Named)
      a& this->name& this->values& this->first& this->second;
    else
      a& this->value& this->children;
  }
};

template <EPayload payload>
struct CBoostHolder {
  virtual ~CBoostHolder() = default;
  template <class A>
  void serialize(A& a, unsigned) {
    a& roots;
  }
  std::vector<std::shared_ptr<CBoostNode<payload>>> roots;
};

// ---- cereal ----

template <EPayload payload>
struct CCerealNode : CFields<payload, std::shared_ptr<CCerealNode<payload>>> {
  virtual ~CCerealNode() = default;
  template <class A>
  void serialize(A& a) {
    if constexpr (payload == EPayload::Plain)
      a(this->value, this->weight, this->first, this->second);
    else if constexpr (payload == EPayload::Named)
      a(this->name, this->values, this->first, this->second);
    else
      a(this->value, this->children);
  }
};

template <EPayload payload>
struct CCerealHolder {
  virtual ~CCerealHolder() = default;
  template <class A>
  void serialize(A& a) {
    a(roots);
  }
  std::vector<std::shared_ptr<CCerealNode<payload>>> roots;
};

// The same graph made of each side's nodes.
template <class TNode, class TPtr, class THolder>
void build(const CPlan& plan, THolder& holder) {
  std::vector<TPtr> nodes(plan.holds.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    nodes[i] = TPtr(new TNode);
    nodes[i]->fill(i);
  }
  for (size_t i = 0; i < nodes.size(); ++i)
    for (int slot = 0; slot < 2; ++slot)
      if (plan.holds[i][size_t(slot)] != SIZE_MAX)
        nodes[i]->hold(slot, nodes[plan.holds[i][size_t(slot)]]);
  for (size_t root : plan.roots) holder.roots.push_back(nodes[root]);
}

// Whether roots hold the planned graph: each node once (shared where the plan shares it), with
// its payload, holding what the plan says. Run once a side, outside the timed reads.
template <class TPtr>
bool holdsPlan(const std::vector<TPtr>& roots, const CPlan& plan) {
  using TNode = std::remove_reference_t<decltype(*roots[0])>;
  if (roots.size() != plan.roots.size()) return false;
  std::unordered_map<size_t, const TNode*> seen;
  std::vector<std::pair<const TNode*, size_t>> pending;
  const auto visit = [&](const TNode* node, size_t index) {
    if (!node || index >= plan.holds.size()) return false;
    const auto known = seen.find(index);
    if (known != seen.end()) return known->second == node;
    if (!node->matches(index)) return false;
    seen.emplace(index, node);
    for (int slot = 0; slot < 2; ++slot) {
      const TPtr* child = node->held(slot);
      const size_t planned = plan.holds[index][size_t(slot)];
      if ((planned == SIZE_MAX) != (!child || !*child)) return false;
      if (child && *child) pending.emplace_back(&**child, planned);
    }
    return true;
  };
  for (size_t i = 0; i < roots.size(); ++i) {
    pending.emplace_back(roots[i] ? &*roots[i] : nullptr, plan.roots[i]);
    while (!pending.empty()) {
      const auto [node, index] = pending.back();
      pending.pop_back();
      if (!visit(node, index)) return false;
    }
  }
  return seen.size() == plan.holds.size();
}

// A chain lets go of its links one at a time: the default would recurse once a link.
template <class TPtr>
void unchain(std::vector<TPtr>& roots) {
  for (TPtr& root : roots) {
    TPtr at = std::move(root);
    while (at) {
      const TPtr *first = at->held(0), *second = at->held(1);
      if (!first || (second && *second)) break;
      TPtr next = std::move(*const_cast<TPtr*>(first));
      at = std::move(next);
    }
  }
  roots.clear();
}

// Bytes written by the libraries go to a vector, and are read back from one in place.
class CVectorSink : public std::streambuf {
 public:
  explicit CVectorSink(std::vector<char>& out) : bytes(out) {}

 protected:
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    bytes.insert(bytes.end(), data, data + size);
    return size;
  }
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) bytes.push_back(char(c));
    return c;
  }

 private:
  std::vector<char>& bytes;
};

class CViewSource : public std::streambuf {
 public:
  CViewSource(const void* data, size_t size) {
    char* begin = static_cast<char*>(const_cast<void*>(data));
    setg(begin, begin, begin + size);
  }
};

double processSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Where each side writes: over its last write's capacity, or into new memory.
enum class ETarget { Reused, Fresh };

// The heap puts off merging the small blocks a side frees until a later request for a large one:
// left alone, what one arm frees would be paid by whatever asks for a large block next: the arm
// after it, or a read timing its own work. A request of a large block's size settles it at once.
void settleHeap() {
  void* large = std::malloc(size_t(4) << 10);
  benchmark::DoNotOptimize(large);
  std::free(large);
}

// One side over one graph: it builds the graph once, then writes and reads it on demand.
class ISide {
 public:
  virtual ~ISide() = default;
  virtual const char* name() const = 0;
  virtual void write(ETarget target) = 0;
  virtual void read() = 0;
  // Reads once and tells whether what it read is the planned graph.
  virtual bool readsBack(const CPlan& plan) = 0;
  virtual size_t bytes() const = 0;
  // Time spent in the timed calls that is no part of the work: freeing the graph read.
  double uncounted = 0;

 protected:
  // Drops the graph read, with the heap work its frees put off, outside the read's time; the
  // read's own frees are settled first, within it.
  template <class TDrop>
  void dropUncounted(TDrop drop) {
    settleHeap();
    const double before = processSeconds();
    drop();
    settleHeap();
    uncounted += processSeconds() - before;
  }
};

template <EPayload payload>
class CStreamSide : public ISide {
 public:
  using Node = CPeerNode<payload>;
  using Holder = CPeerHolder<payload>;
  explicit CStreamSide(const CPlan& plan) {
    Util::registerClass(Node::className(), &Util::createInstanceOf<Node>);
    Util::registerClass(Holder::className(), &Util::createInstanceOf<Holder>);
    holder = new Holder;
    build<Node, Util::CSmartPtr<Node>>(plan, *holder);
    write(ETarget::Fresh);
  }
  ~CStreamSide() override {
    writer.reset(true);
    unchain(holder->roots);
  }
  const char* name() const override { return "stream"; }
  __attribute__((noinline)) void write(ETarget target) override {
    Util::CSmartPtr<Holder> written = holder;
    if (target == ETarget::Reused) {
      writer.reset(true);
      writer.serialPtr(written);
      return;
    }
    Util::CMemoryStream fresh(true);
    fresh.serialPtr(written);
    // Handed over, as a library's vector is, to be read from.
    bytesWritten = fresh.takeBuffer();
  }
  __attribute__((noinline)) void read() override {
    Util::CSmartPtr<Holder> read = readGraph();
    benchmark::DoNotOptimize(read.get());
    dropUncounted([&read] {
      unchain(read->roots);
      read = nullptr;
    });
  }
  bool readsBack(const CPlan& plan) override {
    Util::CSmartPtr<Holder> read = readGraph();
    const bool same = holdsPlan(read->roots, plan);
    unchain(read->roots);
    return same;
  }
  __attribute__((noinline)) Util::CSmartPtr<Holder> readGraph() {
    Util::CSmartPtr<Holder> read;
    Util::CMemoryStream stream(false);
    stream.setBuffer(std::move(bytesWritten));
    try {
      stream.serialPtr(read);
    } catch (...) {
      bytesWritten = stream.takeBuffer();
      throw;
    }
    bytesWritten = stream.takeBuffer();
    return read;
  }
  size_t bytes() const override { return bytesWritten.size(); }

 private:
  Util::CSmartPtr<Holder> holder;
  Util::CMemoryStream writer{true};
  std::vector<uint8_t> bytesWritten;
};

// What a peer library's side is made of: its nodes and its binary archives.
template <EPayload payload>
struct CBoostKind {
  static constexpr const char* Name = "Boost";
  using Node = CBoostNode<payload>;
  using Holder = CBoostHolder<payload>;
  using Out = boost::archive::binary_oarchive;
  using In = boost::archive::binary_iarchive;
};

template <EPayload payload>
struct CCerealKind {
  static constexpr const char* Name = "cereal";
  using Node = CCerealNode<payload>;
  using Holder = CCerealHolder<payload>;
  using Out = cereal::BinaryOutputArchive;
  using In = cereal::BinaryInputArchive;
};

template <class TKind>
class CPeerSide : public ISide {
 public:
  using Holder = typename TKind::Holder;
  explicit CPeerSide(const CPlan& plan) {
    build<typename TKind::Node, std::shared_ptr<typename TKind::Node>>(plan, holder);
    write(ETarget::Fresh);
  }
  ~CPeerSide() override { unchain(holder.roots); }
  const char* name() const override { return TKind::Name; }
  __attribute__((noinline)) void write(ETarget target) override {
    if (target == ETarget::Reused) {
      written.clear();
      writeInto(written);
      return;
    }
    std::vector<char> fresh;
    writeInto(fresh);
    written = std::move(fresh);
  }
  __attribute__((noinline)) void read() override {
    Holder read;
    readGraph(read);
    benchmark::DoNotOptimize(&read);
    dropUncounted([&read] {
      unchain(read.roots);
      decltype(read.roots)().swap(read.roots);
    });
  }
  bool readsBack(const CPlan& plan) override {
    Holder read;
    readGraph(read);
    const bool same = holdsPlan(read.roots, plan);
    unchain(read.roots);
    return same;
  }
  __attribute__((noinline)) void readGraph(Holder& read) {
    CViewSource source(written.data(), written.size());
    std::istream in(&source);
    typename TKind::In archive(in);
    archive >> read;
  }
  size_t bytes() const override { return written.size(); }

 private:
  void writeInto(std::vector<char>& bytes) {
    CVectorSink sink(bytes);
    std::ostream out(&sink);
    typename TKind::Out archive(out);
    archive << holder;
  }

  Holder holder;
  std::vector<char> written;
};

double timeRead(ISide& side) {
  side.uncounted = 0;
  const double before = processSeconds();
  side.read();
  settleHeap();
  return processSeconds() - before - side.uncounted;
}

double timeWrite(ISide& side, ETarget target) {
  const double before = processSeconds();
  side.write(target);
  settleHeap();
  return processSeconds() - before;
}

int roundsWanted() {
  const char* set = std::getenv("QARVEL_BENCH_ROUNDS");
  const int rounds = set ? std::atoi(set) : 3;
  return rounds > 0 ? rounds : 3;
}

// The three sides of one graph, each checked to read back the planned graph.
struct CSides {
  std::unique_ptr<ISide> all[3];
  ISide& stream() { return *all[0]; }
};

template <EPayload payload>
bool makeSides(const CPlan& plan, CSides& sides, std::string& failure) {
  sides.all[0] = std::make_unique<CStreamSide<payload>>(plan);
  sides.all[1] = std::make_unique<CPeerSide<CBoostKind<payload>>>(plan);
  sides.all[2] = std::make_unique<CPeerSide<CCerealKind<payload>>>(plan);
  for (auto& side : sides.all)
    if (!side->readsBack(plan)) {
      failure = std::string(side->name()) + " read back another graph";
      return false;
    }
  return true;
}

bool makeSides(EPayload payload, const CPlan& plan, CSides& sides, std::string& failure) {
  switch (payload) {
    case EPayload::Plain:
      return makeSides<EPayload::Plain>(plan, sides, failure);
    case EPayload::Named:
      return makeSides<EPayload::Named>(plan, sides, failure);
    case EPayload::Mapped:
      break;
  }
  return makeSides<EPayload::Mapped>(plan, sides, failure);
}

// Each round runs the three arms of one kind of work, the order turned by one each round so that
// every arm goes first in turn; each arm keeps its best round.
template <class TRun>
std::array<double, 3> alternate(int rounds, TRun run) {
  std::array<double, 3> best;
  best.fill(1e30);
  for (int round = 0; round < rounds; ++round)
    for (int k = 0; k < 3; ++k) {
      const int arm = (round + k) % 3;
      best[size_t(arm)] = std::min(best[size_t(arm)], run(arm));
    }
  return best;
}

// range: graph, payload, n, target (0 reused, 1 fresh).
void BM_PeerRatios(benchmark::State& state) {
  const auto graph = EGraph(state.range(0));
  const auto payload = EPayload(state.range(1));
  const auto target = ETarget(state.range(3));
  const int rounds = roundsWanted();
  for (auto _ : state) {
    const CPlan plan = makePlan(graph, size_t(state.range(2)));
    CSides sides;
    std::string failure;
    if (!makeSides(payload, plan, sides, failure)) {
      state.SkipWithError(failure.c_str());
      return;
    }
    const auto writes =
        alternate(rounds, [&](int arm) { return timeWrite(*sides.all[arm], target); });
    const auto reads = alternate(rounds, [&](int arm) { return timeRead(*sides.all[arm]); });
    const double bytes[3] = {double(sides.all[0]->bytes()), double(sides.all[1]->bytes()),
                             double(sides.all[2]->bytes())};
    const size_t objects = plan.holds.size();
    std::printf(
        "%-4s %-6s n=%-7zu %-6s | write ms: stream %8.2f Boost %8.2f cereal %8.2f | read ms: "
        "stream %8.2f Boost %8.2f cereal %8.2f | bytes/object: stream %5.2f Boost %5.2f cereal "
        "%5.2f | write/cereal %.2f write/Boost %.2f read/Boost %.2f read/cereal %.2f bytes/Boost "
        "%.2f | load %.1f\n",
        graphName(graph), payloadName(payload), objects,
        target == ETarget::Reused ? "reused" : "fresh", writes[0] * 1e3, writes[1] * 1e3,
        writes[2] * 1e3, reads[0] * 1e3, reads[1] * 1e3, reads[2] * 1e3, bytes[0] / double(objects),
        bytes[1] / double(objects), bytes[2] / double(objects), writes[0] / writes[2],
        writes[0] / writes[1], reads[0] / reads[1], reads[0] / reads[2], bytes[0] / bytes[1],
        Bench::loadAverage());
    std::fflush(stdout);
    state.counters["write/cereal"] = writes[0] / writes[2];
    state.counters["write/Boost"] = writes[0] / writes[1];
    state.counters["read/Boost"] = reads[0] / reads[1];
    state.counters["read/cereal"] = reads[0] / reads[2];
    state.counters["bytes/Boost"] = bytes[0] / bytes[1];
    state.counters["read_ms"] = reads[0] * 1e3;
  }
}
void peerArgs(benchmark::internal::Benchmark* run) {
  for (int payload : {0, 1, 2})
    for (int graph : {0, 1, 2})
      for (int64_t n : {25000, 100000, 400000, 1600000})
        for (int target : {0, 1}) run->Args({graph, payload, n, target});
  run->Iterations(1)->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_PeerRatios)->Apply(peerArgs);

// ---- growth ----

// range: graph, payload, n. Reads the graph of n objects and the one of 4n on every side, the six
// arms alternating in every round and the order turned each round, each keeping its best round;
// prints how much longer each side's read of 4n takes than its read of n.
void BM_PeerGrowth(benchmark::State& state) {
  const auto graph = EGraph(state.range(0));
  const auto payload = EPayload(state.range(1));
  const size_t n = size_t(state.range(2));
  const int rounds = roundsWanted();
  for (auto _ : state) {
    const CPlan plans[2] = {makePlan(graph, n), makePlan(graph, 4 * n)};
    CSides sides[2];
    std::string failure;
    for (int size = 0; size < 2; ++size)
      if (!makeSides(payload, plans[size], sides[size], failure)) {
        state.SkipWithError(failure.c_str());
        return;
      }
    std::array<double, 6> best;
    best.fill(1e30);
    for (int round = 0; round < rounds; ++round)
      for (int k = 0; k < 6; ++k) {
        const int arm = (round + k) % 6;
        const double seconds = timeRead(*sides[arm / 3].all[arm % 3]);
        best[size_t(arm)] = std::min(best[size_t(arm)], seconds);
      }
    const double growth[3] = {best[3] / best[0], best[4] / best[1], best[5] / best[2]};
    std::printf(
        "%-4s %-6s n=%-7zu -> %-7zu | read ms: stream %8.2f -> %8.2f Boost %8.2f -> %8.2f cereal "
        "%8.2f -> %8.2f | growth: stream %.2f Boost %.2f cereal %.2f | load %.1f\n",
        graphName(graph), payloadName(payload), plans[0].holds.size(), plans[1].holds.size(),
        best[0] * 1e3, best[3] * 1e3, best[1] * 1e3, best[4] * 1e3, best[2] * 1e3, best[5] * 1e3,
        growth[0], growth[1], growth[2], Bench::loadAverage());
    std::fflush(stdout);
    state.counters["growth"] = growth[0];
    state.counters["growth_Boost"] = growth[1];
    state.counters["growth_cereal"] = growth[2];
  }
}
void growthArgs(benchmark::internal::Benchmark* run) {
  for (int payload : {0, 1, 2})
    for (int graph : {0, 1, 2})
      for (int64_t n : {100000, 400000}) run->Args({graph, payload, n});
  run->Iterations(1)->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_PeerGrowth)->Apply(growthArgs);

// ---- peak memory ----

// The resident set's current size and its peak, in kilobytes.
void residentKb(long& current, long& peak) {
  current = peak = -1;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) current = std::atol(line.c_str() + 6);
    if (line.rfind("VmHWM:", 0) == 0) peak = std::atol(line.c_str() + 6);
  }
}

// The peak of resident memory one read of the side adds, in kilobytes; -1 when the machine cannot
// tell. The read runs in a child process, with the memory freed so far given back, and on a new
// thread: no side reuses what another freed, or what a thread keeps from earlier reads.
long readPeakKb(ISide& side) {
  int channel[2];
  if (pipe(channel) != 0) return -1;
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    close(channel[0]);
    long added = -1;
    malloc_trim(0);
    // Writing 5 sets the peak back to the current size.
    if (std::ofstream("/proc/self/clear_refs") << "5") {
      long before = 0, peak = 0, after = 0;
      residentKb(before, peak);
      std::thread reading([&side] { side.read(); });
      reading.join();
      residentKb(after, peak);
      added = peak - before;
    }
    const ssize_t wrote = ::write(channel[1], &added, sizeof added);
    _exit(wrote == sizeof added ? 0 : 1);
  }
  close(channel[1]);
  long added = -1;
  if (::read(channel[0], &added, sizeof added) != sizeof added) added = -1;
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return added;
}

// range: graph, payload, n.
void BM_PeerPeakMemory(benchmark::State& state) {
  const auto graph = EGraph(state.range(0));
  const auto payload = EPayload(state.range(1));
  for (auto _ : state) {
    const CPlan plan = makePlan(graph, size_t(state.range(2)));
    CSides sides;
    std::string failure;
    if (!makeSides(payload, plan, sides, failure)) {
      state.SkipWithError(failure.c_str());
      return;
    }
    long peaks[3];
    for (int arm = 0; arm < 3; ++arm) peaks[arm] = readPeakKb(*sides.all[arm]);
    std::printf(
        "%-4s %-6s n=%-7zu | read peak MB: stream %8.1f Boost %8.1f cereal %8.1f | "
        "memory/cereal %.2f memory/Boost %.2f\n",
        graphName(graph), payloadName(payload), plan.holds.size(), double(peaks[0]) / 1024,
        double(peaks[1]) / 1024, double(peaks[2]) / 1024, double(peaks[0]) / double(peaks[2]),
        double(peaks[0]) / double(peaks[1]));
    std::fflush(stdout);
    state.counters["memory/cereal"] = double(peaks[0]) / double(peaks[2]);
    state.counters["memory/Boost"] = double(peaks[0]) / double(peaks[1]);
  }
}
void memoryArgs(benchmark::internal::Benchmark* run) {
  for (int payload : {0, 1, 2})
    for (int graph : {0, 1, 2})
      for (int64_t n : {400000, 1600000}) run->Args({graph, payload, n});
  run->Iterations(1)->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_PeerPeakMemory)->Apply(memoryArgs);

// ---- one side alone ----

template <template <EPayload> class TSide, EPayload payload>
std::unique_ptr<ISide> makeSide(const CPlan& plan) {
  return std::make_unique<TSide<payload>>(plan);
}
template <EPayload payload>
using CBoostSide = CPeerSide<CBoostKind<payload>>;
template <EPayload payload>
using CCerealSide = CPeerSide<CCerealKind<payload>>;

template <template <EPayload> class TSide>
std::unique_ptr<ISide> makeSide(EPayload payload, const CPlan& plan) {
  switch (payload) {
    case EPayload::Plain:
      return makeSide<TSide, EPayload::Plain>(plan);
    case EPayload::Named:
      return makeSide<TSide, EPayload::Named>(plan);
    case EPayload::Mapped:
      break;
  }
  return makeSide<TSide, EPayload::Mapped>(plan);
}

// range: graph, payload, n, target (writes).
template <template <EPayload> class TSide, bool reads>
void BM_Peer(benchmark::State& state) {
  const CPlan plan = makePlan(EGraph(state.range(0)), size_t(state.range(2)));
  const std::unique_ptr<ISide> side = makeSide<TSide>(EPayload(state.range(1)), plan);
  const auto target = ETarget(state.range(3));
  for (auto _ : state) {
    if (reads)
      side->read();
    else
      side->write(target);
  }
  state.counters["bytes"] = double(side->bytes());
}
void sideArgs(benchmark::internal::Benchmark* run) {
  for (int payload : {0, 1, 2})
    for (int graph : {0, 1, 2})
      for (int64_t n : {100000, 400000, 1600000})
        for (int target : {0, 1}) run->Args({graph, payload, n, target});
  run->Unit(benchmark::kMillisecond);
}
BENCHMARK_TEMPLATE(BM_Peer, CStreamSide, true)->Name("BM_PeerStreamRead")->Apply(sideArgs);
BENCHMARK_TEMPLATE(BM_Peer, CBoostSide, true)->Name("BM_PeerBoostRead")->Apply(sideArgs);
BENCHMARK_TEMPLATE(BM_Peer, CCerealSide, true)->Name("BM_PeerCerealRead")->Apply(sideArgs);
BENCHMARK_TEMPLATE(BM_Peer, CStreamSide, false)->Name("BM_PeerStreamWrite")->Apply(sideArgs);
BENCHMARK_TEMPLATE(BM_Peer, CBoostSide, false)->Name("BM_PeerBoostWrite")->Apply(sideArgs);
BENCHMARK_TEMPLATE(BM_Peer, CCerealSide, false)->Name("BM_PeerCerealWrite")->Apply(sideArgs);

}  // namespace
