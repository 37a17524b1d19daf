#include "util/stream/holds.h"

namespace Util {

CStreamHolds::CNode& CStreamHolds::at(TIndex index) {
  if (index >= nodes.size()) nodes.resize(size_t(index) + 1);
  return nodes[index];
}

void CStreamHolds::addEdge(TIndex from, TIndex to) {
  CNode& node = nodes[from];
  const uint32_t first = node.firstEdge;
  edges.push_back({to, first});
  nodes[from].firstEdge = uint32_t(edges.size() - 1);
}

void CStreamHolds::made(TIndex index, TIndex maker, bool held) {
  if (index == nodes.size())
    nodes.push_back(CNode{});
  else
    at(index) = CNode{};
  CNode& node = nodes[index];
  node.maker = maker;
  node.heldByMaker = held && maker != None;
  node.open = true;
  if (node.heldByMaker) addEdge(maker, index);
}

void CStreamHolds::close(TIndex index) {
  if (index == None) return;
  CNode& node = at(index);
  if (!node.open) return;
  node.open = false;
  if (node.heldOpen) --openHeld;
}

void CStreamHolds::gone(TIndex index) {
  if (index == None) return;
  close(index);
  at(index).gone = true;
}

void CStreamHolds::goneFrom(TIndex index) {
  for (TIndex i = index; i < size(); ++i) gone(i);
}

bool CStreamHolds::closesCycle(TIndex holder, TIndex object) {
  if (holder == None || object >= size()) return false;
  if (holder == object) return true;
  if (openHeld == 0) {
    // Nothing leads back into an open record but the chain of records that made one another.
    if (!nodes[object].open) return false;
    for (TIndex at = holder; at != None && nodes[at].open; at = nodes[at].maker) {
      if (at == object) return true;
      if (!nodes[at].heldByMaker) return false;
    }
    return false;
  }
  return reaches(object, holder);
}

// Depth first over what holds what, each object once per search.
bool CStreamHolds::reaches(TIndex from, TIndex to) {
  if (++search == 0) {
    for (CNode& node : nodes) node.visited = 0;
    search = 1;
  }
  pending.clear();
  pending.push_back(from);
  nodes[from].visited = search;
  while (!pending.empty()) {
    const TIndex at = pending.back();
    pending.pop_back();
    for (uint32_t edge = nodes[at].firstEdge; edge != None; edge = edges[edge].next) {
      const TIndex next = edges[edge].to;
      if (next == to) return true;
      CNode& node = nodes[next];
      if (node.visited == search || node.gone) continue;
      node.visited = search;
      pending.push_back(next);
    }
  }
  return false;
}

void CStreamHolds::hold(TIndex holder, TIndex object) {
  // What has no index (an object entered by the writer) holds nothing: no cycle goes through it.
  if (holder == None || object == None) return;
  addEdge(holder, object);
  CNode& node = at(object);
  if (node.open && !node.heldOpen) {
    node.heldOpen = true;
    ++openHeld;
  }
}

void CStreamHolds::clear() {
  nodes.giveBack();
  edges.giveBack();
  pending.clear();
  openHeld = 0;
}

}  // namespace Util
