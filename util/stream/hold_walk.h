#pragma once
// The walk over what holds what, shared by the reader's holds and the writer's: both keep, for
// each object, the maker whose pointer may hold it and a list of further holders.
#include <algorithm>
#include <cstdint>
#include <vector>

namespace Util {

class CHoldWalk {
 public:
  using TIndex = uint32_t;
  static constexpr TIndex None = UINT32_MAX;

  // Whether from holds to: walked up from to, over each object's maker (where the maker's
  // pointer holds it) and its holders, each object once per search. An object outside the walk
  // (inWalk false), or with the gone flag, holds nothing.
  template <class TNodes, class THolders, class TInWalk>
  bool reaches(TIndex from, TIndex to, const TNodes& nodes, const THolders& holders,
               uint32_t heldByMaker, uint32_t gone, TInWalk inWalk) {
    if (visited.size() < nodes.size()) visited.resize(nodes.size(), 0);
    if (++search == 0) {
      std::fill(visited.begin(), visited.end(), 0);
      search = 1;
    }
    pending.clear();
    pending.push_back(to);
    visited[to] = search;
    const auto reach = [&](TIndex holder) {
      if (holder == None || !inWalk(holder)) return false;
      if (holder == from) return true;
      if (visited[holder] == search || (nodes[holder].flags & gone)) return false;
      visited[holder] = search;
      pending.push_back(holder);
      return false;
    };
    while (!pending.empty()) {
      const auto& node = nodes[pending.back()];
      pending.pop_back();
      if ((node.flags & heldByMaker) && reach(node.maker)) return true;
      for (uint32_t link = node.holders; link != None; link = holders[link].next)
        if (reach(holders[link].holder)) return true;
    }
    return false;
  }

  // Lets go of what the searches took; the next search makes it again.
  void clear() {
    visited.clear();
    pending.clear();
  }

 private:
  std::vector<uint32_t> visited;  // made for the first search
  std::vector<TIndex> pending;
  uint32_t search = 0;
};

}  // namespace Util
