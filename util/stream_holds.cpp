/*
 * Keeps a graph of which written objects hold which, so that a writer can ask whether one more
 * hold would close a cycle. Objects are nodes by index; holds are edges chained through one shared
 * array. made opens a node, close ends its record, and closesCycle has to be asked before hold
 * adds the edge in question.
 */
#include "util/stream_holds.h"

namespace Util {

CStreamHolds::CNode& CStreamHolds::at(size_t index) {
  if (index >= nodes.size()) nodes.resize(index + 1);
  return nodes[index];
}

void CStreamHolds::addEdge(size_t from, size_t to) {
  CNode& node = nodes[from];
  edges.push_back({uint32_t(to), node.firstEdge});
  node.firstEdge = uint32_t(edges.size() - 1);
}

void CStreamHolds::made(size_t index, size_t maker, bool held) {
  if (index == nodes.size())
    nodes.emplace_back();
  else
    at(index) = CNode{};
  CNode& node = nodes[index];
  node.maker = maker == None ? NoIndex : uint32_t(maker);
  node.heldByMaker = held && maker != None;
  node.open = true;
  if (node.heldByMaker) addEdge(maker, index);
}

void CStreamHolds::close(size_t index) {
  if (index == None) return;
  CNode& node = at(index);
  if (!node.open) return;
  node.open = false;
  // hold counts a node once while it is open, so it is given back once; the open test above stops
  // a second close from doing it again.
  if (node.heldOpen) --openHeld;
}

void CStreamHolds::gone(size_t index) {
  if (index == None) return;
  close(index);
  at(index).gone = true;
}

void CStreamHolds::goneFrom(size_t index) {
  for (size_t i = index; i < nodes.size(); ++i) gone(i);
}

bool CStreamHolds::closesCycle(size_t holder, size_t object) {
  if (holder == None || object >= nodes.size()) return false;
  if (holder == object) return true;
  if (openHeld == 0) {
    // Nothing leads back into an open record but the chain of records that made one another.
    if (!nodes[object].open) return false;
    // With 0 making 1 and 1 making 2, all open and held by their makers, a hold of 0 by 2 walks 2,
    // 1, 0 and finds the cycle. Were 1 not held, the walk would end there.
    for (size_t at = holder; at != NoIndex && nodes[at].open; at = nodes[at].maker) {
      if (at == object) return true;
      if (!nodes[at].heldByMaker) return false;
    }
    return false;
  }
  return reaches(object, holder);
}

// Depth first over what holds what, each object once per search.
bool CStreamHolds::reaches(size_t from, size_t to) {
  // A node is visited when its stamp equals this search's number, so nothing is reset between
  // searches. Once the number wraps to 0, old stamps could match again, so all are cleared.
  if (++search == 0) {
    for (CNode& node : nodes) node.visited = 0;
    search = 1;
  }
  pending.clear();
  pending.push_back(from);
  nodes[from].visited = search;
  while (!pending.empty()) {
    const size_t at = pending.back();
    pending.pop_back();
    for (uint32_t edge = nodes[at].firstEdge; edge != NoIndex; edge = edges[edge].next) {
      const size_t next = edges[edge].to;
      if (next == to) return true;
      CNode& node = nodes[next];
      if (node.visited == search || node.gone) continue;
      node.visited = search;
      pending.push_back(next);
    }
  }
  return false;
}

void CStreamHolds::hold(size_t holder, size_t object) {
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
  nodes.clear();
  edges.clear();
  pending.clear();
  openHeld = 0;
}

}  // namespace Util
