#pragma once
// The walks of a render visit thousands of instances, each one in memory the walk before has
// long left: asking for the next ones while the current one draws hides most of the wait.
#include <cstddef>
#include <vector>

#include "engine/instance.h"

namespace Engine {

// Far enough ahead for the memory to arrive during a draw, near enough to stay in the cache.
constexpr size_t InstancePrefetchDistance = 4;

inline void prefetchAhead(const std::vector<CInstance*>& walked, size_t position) {
  if (position + InstancePrefetchDistance < walked.size())
    walked[position + InstancePrefetchDistance]->prefetchForRender();
}

}  // namespace Engine
