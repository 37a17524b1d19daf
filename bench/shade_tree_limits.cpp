// What measuring a shade tree against the script limits costs at the boundary, for a material's
// tree and for the hostile ones a script can make (a chain of 300,000 links, a node shared along
// 2^64 paths), and the walks that see each node once on the same trees.
#include <benchmark/benchmark.h>

#include <set>
#include <vector>

#include "sl/node.h"
#include "sl/shade_tree_limits.h"
#include "sl/sl_util.h"

namespace {

Util::CSmartPtr<SL::CNode> materialTree() {
  using namespace SL;
  return mul(add(vertexTexCoord(0), constantNode(0.2f)),
             lerp(constantNode(1), vertexColor0(), alpha(constantNode(0.5f))));
}

Util::CSmartPtr<SL::CNode> chain() {
  Util::CSmartPtr<SL::CNode> c = SL::constantNode(0.5f);
  Util::CSmartPtr<SL::CNode> n = SL::constantNode(1);
  for (int i = 0; i < 300000; ++i) n = SL::add(n, c);
  return n;
}

Util::CSmartPtr<SL::CNode> doubling() {
  Util::CSmartPtr<SL::CNode> n = SL::constantNode(1);
  for (int i = 0; i < 64; ++i) n = SL::add(n, n);
  return n;
}

Util::CSmartPtr<SL::CNode> treeOf(int which) {
  switch (which) {
    case 0:
      return materialTree();
    case 1:
      return chain();
    default:
      return doubling();
  }
}

const char* const Names[] = {"material", "chain of 300000", "shared along 2^64 paths"};

void BM_MeasureAgainstScriptLimits(benchmark::State& state) {
  Util::CSmartPtr<SL::CNode> tree = treeOf(int(state.range(0)));
  state.SetLabel(Names[state.range(0)]);
  for (auto _ : state)
    benchmark::DoNotOptimize(SL::findShadeTreeOverrun(*tree, SL::ScriptShadeTreeLimits));
}

void BM_CollectNodes(benchmark::State& state) {
  Util::CSmartPtr<SL::CNode> tree = treeOf(int(state.range(0)));
  state.SetLabel(Names[state.range(0)]);
  for (auto _ : state) {
    std::vector<SL::CNode*> nodes;
    std::set<SL::CNode*> visited;
    tree->collectNodes(nodes, visited);
    benchmark::DoNotOptimize(nodes.data());
  }
}

}  // namespace

BENCHMARK(BM_MeasureAgainstScriptLimits)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CollectNodes)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
