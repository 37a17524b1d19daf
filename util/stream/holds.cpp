/*
 * Records which objects hold which while their records are read, so that a caller can refuse a
 * pointer that would close a cycle. Each object enters through made and stays open until close or
 * gone; hold adds further holders in between. The count openHeld decides whether closesCycle may
 * walk the makers alone or needs the full search.
 */
#include "util/stream/holds.h"

namespace Util {

CStreamHolds::CNode& CStreamHolds::at(TIndex index) {
  if (index >= nodes.size()) nodes.resize(size_t(index) + 1);
  return nodes[index];
}

void CStreamHolds::made(TIndex index, TIndex maker, bool held) {
  if (index == nodes.size())
    nodes.push_back(CNode{});
  else
    at(index) = CNode{};
  CNode& node = nodes[index];
  node.maker = maker;
  node.flags = Open;
  if (held && maker != None) node.flags |= HeldByMaker;
}

void CStreamHolds::close(TIndex index) {
  if (index == None) return;
  CNode& node = at(index);
  if (!(node.flags & Open)) return;
  node.flags &= uint8_t(~Open);
  // Open is cleared first, so a second close returns early and the count drops once.
  if (node.flags & HeldOpen) --openHeld;
}

void CStreamHolds::gone(TIndex index) {
  if (index == None) return;
  close(index);
  at(index).flags |= Gone;
}

void CStreamHolds::goneFrom(TIndex index) {
  for (TIndex i = index; i < size(); ++i) gone(i);
}

bool CStreamHolds::closesCycle(TIndex holder, TIndex object) {
  if (holder == None || object >= size()) return false;
  if (holder == object) return true;
  if (openHeld == 0) {
    // Nothing leads back into an open record but the chain of records that made one another.
    if (!(nodes[object].flags & Open)) return false;
    // If 0 made 1 and 1 made 2, all open and held, then 2 holding 0 walks 2, 1, 0 and finds a
    // cycle; were 1 not held by its maker, the walk would stop there.
    for (TIndex at = holder; at != None && (nodes[at].flags & Open); at = nodes[at].maker) {
      if (at == object) return true;
      if (!(nodes[at].flags & HeldByMaker)) return false;
    }
    return false;
  }
  return reaches(object, holder);
}

bool CStreamHolds::reaches(TIndex from, TIndex to) {
  return walk.reaches(from, to, nodes, holders, HeldByMaker, Gone,
                      [this](TIndex holder) { return holder < size(); });
}

void CStreamHolds::hold(TIndex holder, TIndex object) {
  // What has no index (an object entered by the writer) holds nothing: no cycle goes through it.
  if (holder == None || object == None) return;
  CNode& node = at(object);
  // The new link becomes the head and points to the former one.
  holders.push_back({holder, node.holders});
  nodes[object].holders = uint32_t(holders.size() - 1);
  if ((nodes[object].flags & Open) && !(nodes[object].flags & HeldOpen)) {
    nodes[object].flags |= HeldOpen;
    ++openHeld;
  }
}

void CStreamHolds::clear() {
  nodes.giveBack();
  holders.giveBack();
  walk.clear();
  openHeld = 0;
}

}  // namespace Util
