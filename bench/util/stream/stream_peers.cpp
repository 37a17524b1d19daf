// The stream against two serialization libraries on the same graphs of counted objects, each
// object a 32-bit value and a float: wide (one holder of n leaves), deep (chains of 1000 links,
// each holding the next, n in all) and a DAG (64 layers, each node holding two nodes of the
// layer below, which two nodes of its own layer hold too). Boost.Serialization (binary archive,
// shared pointers tracked) and cereal (binary archive, shared pointers) write and read the same
// shapes through their own pointers. The classes are polymorphic in all three, as stream classes
// are.
//
// BM_PeerRatios runs each writer and reader in turn, alternated, and takes the best of five runs
// in process CPU time: it prints the times, the bytes and the ratios of the stream to each
// library. The BM_Peer* benchmarks run one side alone, for a profiler or callgrind.
#include <benchmark/benchmark.h>
#include <time.h>

#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/serialization/shared_ptr.hpp>
#include <boost/serialization/vector.hpp>
#include <cereal/archives/binary.hpp>
#include <cereal/types/memory.hpp>
#include <cereal/types/polymorphic.hpp>
#include <cereal/types/vector.hpp>
#include <array>
#include <cstdio>
#include <functional>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <istream>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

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

// ---- the stream ----

class CPeerNode : public Util::CRefCounter, public Util::IStreamable {
 public:
  static constexpr const char* ClassName = "CPeerNode";
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(Util::IMStream& s) override {
    s.serial(value);
    s.serial(weight);
    s.serialPtr(first);
    s.serialPtr(second);
  }
  uint32_t value = 0;
  float weight = 0;
  Util::CSmartPtr<CPeerNode> first, second;
};

class CPeerHolder : public Util::CRefCounter, public Util::IStreamable {
 public:
  static constexpr const char* ClassName = "CPeerHolder";
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(Util::IMStream& s) override { s.serialPtrVector(roots); }
  std::vector<Util::CSmartPtr<CPeerNode>> roots;
};

// ---- Boost.Serialization ----

struct CBoostNode {
  virtual ~CBoostNode() = default;
  template <class A>
  void serialize(A& a, unsigned) {
    a& value& weight& first& second;
  }
  uint32_t value = 0;
  float weight = 0;
  std::shared_ptr<CBoostNode> first, second;
};

struct CBoostHolder {
  virtual ~CBoostHolder() = default;
  template <class A>
  void serialize(A& a, unsigned) {
    a& roots;
  }
  std::vector<std::shared_ptr<CBoostNode>> roots;
};

// ---- cereal ----

struct CCerealNode {
  virtual ~CCerealNode() = default;
  template <class A>
  void serialize(A& a) {
    a(value, weight, first, second);
  }
  uint32_t value = 0;
  float weight = 0;
  std::shared_ptr<CCerealNode> first, second;
};

struct CCerealHolder {
  virtual ~CCerealHolder() = default;
  template <class A>
  void serialize(A& a) {
    a(roots);
  }
  std::vector<std::shared_ptr<CCerealNode>> roots;
};

// The same graph made of each side's nodes.
template <class TNode, class TPtr, class THolder>
void build(const CPlan& plan, THolder& holder) {
  std::vector<TPtr> nodes(plan.holds.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    nodes[i] = TPtr(new TNode);
    nodes[i]->value = uint32_t(i);
    nodes[i]->weight = float(i) * 0.25f;
  }
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (plan.holds[i][0] != SIZE_MAX) nodes[i]->first = nodes[plan.holds[i][0]];
    if (plan.holds[i][1] != SIZE_MAX) nodes[i]->second = nodes[plan.holds[i][1]];
  }
  for (size_t root : plan.roots) holder.roots.push_back(nodes[root]);
}

// Whether roots hold the planned graph: each node once (shared where the plan shares it), with
// its value and weight, holding what the plan says. Run once a side, outside the timed reads.
template <class TPtr>
bool holdsPlan(const std::vector<TPtr>& roots, const CPlan& plan) {
  if (roots.size() != plan.roots.size()) return false;
  std::unordered_map<size_t, const void*> seen;
  std::vector<std::pair<const void*, size_t>> pending;
  const auto visit = [&](const auto* node, size_t index) {
    if (!node || index >= plan.holds.size()) return false;
    const auto known = seen.find(index);
    if (known != seen.end()) return known->second == node;
    if (node->value != index || node->weight != float(index) * 0.25f) return false;
    seen.emplace(index, node);
    const auto* children = node;
    for (int k = 0; k < 2; ++k) {
      const auto& child = k == 0 ? children->first : children->second;
      const size_t planned = plan.holds[index][size_t(k)];
      if ((planned == SIZE_MAX) != !child) return false;
      if (child) pending.emplace_back(&*child, planned);
    }
    return true;
  };
  using TNode = std::remove_reference_t<decltype(*roots[0])>;
  for (size_t i = 0; i < roots.size(); ++i) {
    pending.emplace_back(roots[i] ? &*roots[i] : nullptr, plan.roots[i]);
    while (!pending.empty()) {
      const auto [node, index] = pending.back();
      pending.pop_back();
      if (!visit(static_cast<const TNode*>(node), index)) return false;
    }
  }
  return seen.size() == plan.holds.size();
}

// A chain lets go of its links one at a time: the default would recurse once a link.
template <class TPtr>
void unchain(std::vector<TPtr>& roots) {
  for (TPtr& root : roots) {
    TPtr at = std::move(root);
    while (at && !at->second) {
      TPtr next = std::move(at->first);
      at = std::move(next);
    }
  }
  roots.clear();
}

// Bytes written by the libraries go to a growing vector, and are read back from it in place.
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
  explicit CViewSource(const std::vector<char>& in) {
    char* data = const_cast<char*>(in.data());
    setg(data, data, data + in.size());
  }
};

double processSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// One side over one graph: it builds the graph once, then writes and reads it on demand.
class ISide {
 public:
  virtual ~ISide() = default;
  virtual const char* name() const = 0;
  virtual void write() = 0;
  virtual void read() = 0;
  // Reads once and tells whether what it read is the planned graph.
  virtual bool readsBack(const CPlan& plan) = 0;
  virtual size_t bytes() const = 0;
};

class COurs : public ISide {
 public:
  explicit COurs(const CPlan& plan) {
    Util::registerClass(CPeerNode::ClassName, &Util::createInstanceOf<CPeerNode>);
    Util::registerClass(CPeerHolder::ClassName, &Util::createInstanceOf<CPeerHolder>);
    holder = new CPeerHolder;
    build<CPeerNode, Util::CSmartPtr<CPeerNode>>(plan, *holder);
    write();
  }
  ~COurs() override { unchain(holder->roots); }
  const char* name() const override { return "stream"; }
  __attribute__((noinline)) void write() override {
    Util::CMemoryStream stream(true);
    Util::CSmartPtr<CPeerHolder> written = holder;
    stream.serialPtr(written);
    written_ = stream.getBuffer();
  }
  __attribute__((noinline)) void read() override {
    Util::CSmartPtr<CPeerHolder> read = readGraph();
    benchmark::DoNotOptimize(read.get());
    const double before = processSeconds();
    unchain(read->roots);
    uncounted += processSeconds() - before;
  }
  bool readsBack(const CPlan& plan) override {
    Util::CSmartPtr<CPeerHolder> read = readGraph();
    const bool same = holdsPlan(read->roots, plan);
    unchain(read->roots);
    return same;
  }
  __attribute__((noinline)) Util::CSmartPtr<CPeerHolder> readGraph() {
    Util::CSmartPtr<CPeerHolder> read;
    Util::CMemoryStream stream(false);
    stream.setBuffer(written_);
    stream.serialPtr(read);
    return read;
  }
  size_t bytes() const override { return written_.size(); }
  double uncounted = 0;

 private:
  Util::CSmartPtr<CPeerHolder> holder;
  std::vector<uint8_t> written_;
};

// What a peer library's side is made of: its nodes and its binary archives.
struct CBoostKind {
  static constexpr const char* Name = "Boost";
  using Node = CBoostNode;
  using Holder = CBoostHolder;
  using Out = boost::archive::binary_oarchive;
  using In = boost::archive::binary_iarchive;
};

struct CCerealKind {
  static constexpr const char* Name = "cereal";
  using Node = CCerealNode;
  using Holder = CCerealHolder;
  using Out = cereal::BinaryOutputArchive;
  using In = cereal::BinaryInputArchive;
};

template <class TKind>
class CPeerSide : public ISide {
 public:
  using Holder = typename TKind::Holder;
  explicit CPeerSide(const CPlan& plan) {
    build<typename TKind::Node, std::shared_ptr<typename TKind::Node>>(plan, holder);
    write();
  }
  ~CPeerSide() override { unchain(holder.roots); }
  const char* name() const override { return TKind::Name; }
  __attribute__((noinline)) void write() override {
    written.clear();
    CVectorSink sink(written);
    std::ostream out(&sink);
    typename TKind::Out archive(out);
    archive << holder;
  }
  __attribute__((noinline)) void read() override {
    Holder read;
    readGraph(read);
    benchmark::DoNotOptimize(&read);
    const double before = processSeconds();
    unchain(read.roots);
    uncounted += processSeconds() - before;
  }
  bool readsBack(const CPlan& plan) override {
    Holder read;
    readGraph(read);
    const bool same = holdsPlan(read.roots, plan);
    unchain(read.roots);
    return same;
  }
  __attribute__((noinline)) void readGraph(Holder& read) {
    CViewSource source(written);
    std::istream in(&source);
    typename TKind::In archive(in);
    archive >> read;
  }
  size_t bytes() const override { return written.size(); }
  double uncounted = 0;

 private:
  Holder holder;
  std::vector<char> written;
};

using CBoost = CPeerSide<CBoostKind>;
using CCereal = CPeerSide<CCerealKind>;

template <class TSide>
double timeRead(TSide& side) {
  side.uncounted = 0;
  const double before = processSeconds();
  side.read();
  return processSeconds() - before - side.uncounted;
}

template <class TSide>
double timeWrite(TSide& side) {
  const double before = processSeconds();
  side.write();
  return processSeconds() - before;
}

constexpr int Rounds = 5;

// Each side writes, then reads, in turn, Rounds times; the best of each is kept.
void BM_PeerRatios(benchmark::State& state) {
  const auto graph = EGraph(state.range(0));
  const size_t n = size_t(state.range(1));
  for (auto _ : state) {
    const CPlan plan = makePlan(graph, n);
    COurs ours(plan);
    CBoost boost(plan);
    CCereal cereal(plan);
    for (ISide* side :
         {static_cast<ISide*>(&ours), static_cast<ISide*>(&boost), static_cast<ISide*>(&cereal)})
      if (!side->readsBack(plan)) {
        state.SkipWithError((std::string(side->name()) + " read back another graph").c_str());
        return;
      }
    double best[3][2];
    for (auto& times : best) times[0] = times[1] = 1e30;
    for (int round = 0; round < Rounds; ++round) {
      best[0][0] = std::min(best[0][0], timeWrite(ours));
      best[1][0] = std::min(best[1][0], timeWrite(boost));
      best[2][0] = std::min(best[2][0], timeWrite(cereal));
      best[0][1] = std::min(best[0][1], timeRead(ours));
      best[1][1] = std::min(best[1][1], timeRead(boost));
      best[2][1] = std::min(best[2][1], timeRead(cereal));
    }
    const double bytes[3] = {double(ours.bytes()), double(boost.bytes()), double(cereal.bytes())};
    const size_t objects = plan.holds.size();
    std::printf(
        "%-4s n=%-7zu write ms: stream %7.2f Boost %7.2f cereal %7.2f | read ms: stream %7.2f "
        "Boost %7.2f cereal %7.2f | bytes/object: stream %5.2f Boost %5.2f cereal %5.2f | "
        "write/Boost %.2f read/Boost %.2f read/cereal %.2f bytes/Boost %.2f\n",
        graphName(graph), objects, best[0][0] * 1e3, best[1][0] * 1e3, best[2][0] * 1e3,
        best[0][1] * 1e3, best[1][1] * 1e3, best[2][1] * 1e3, bytes[0] / double(objects),
        bytes[1] / double(objects), bytes[2] / double(objects), best[0][0] / best[1][0],
        best[0][1] / best[1][1], best[0][1] / best[2][1], bytes[0] / bytes[1]);
    std::fflush(stdout);
    state.counters["write/Boost"] = best[0][0] / best[1][0];
    state.counters["read/Boost"] = best[0][1] / best[1][1];
    state.counters["read/cereal"] = best[0][1] / best[2][1];
    state.counters["bytes/Boost"] = bytes[0] / bytes[1];
    state.counters["read_ms"] = best[0][1] * 1e3;
  }
}
void peerArgs(benchmark::internal::Benchmark* run) {
  for (int graph : {0, 1, 2})
    for (int64_t n : {25000, 100000, 400000}) run->Args({graph, n});
  run->Iterations(1)->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_PeerRatios)->Apply(peerArgs);

// One side alone: range(0) the graph, range(1) n.
template <class TSide, bool reads>
void BM_Peer(benchmark::State& state) {
  const CPlan plan = makePlan(EGraph(state.range(0)), size_t(state.range(1)));
  TSide side(plan);
  for (auto _ : state) {
    if (reads)
      side.read();
    else
      side.write();
  }
  state.counters["bytes"] = double(side.bytes());
}
BENCHMARK_TEMPLATE(BM_Peer, COurs, true)->Name("BM_PeerStreamRead")->Apply(peerArgs);
BENCHMARK_TEMPLATE(BM_Peer, CBoost, true)->Name("BM_PeerBoostRead")->Apply(peerArgs);
BENCHMARK_TEMPLATE(BM_Peer, CCereal, true)->Name("BM_PeerCerealRead")->Apply(peerArgs);
BENCHMARK_TEMPLATE(BM_Peer, COurs, false)->Name("BM_PeerStreamWrite")->Apply(peerArgs);
BENCHMARK_TEMPLATE(BM_Peer, CBoost, false)->Name("BM_PeerBoostWrite")->Apply(peerArgs);
BENCHMARK_TEMPLATE(BM_Peer, CCereal, false)->Name("BM_PeerCerealWrite")->Apply(peerArgs);

}  // namespace
