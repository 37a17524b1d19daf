#include "engine/packed_lists.h"

namespace Engine {

// Checked indices pass through here once per load: the wider registers halve the loop.
__attribute__((target_clones("avx2", "default"))) void raiseSixteenLanes(int16_t* lanes,
                                                                         const uint16_t* values,
                                                                         size_t count) {
  // Local lanes: the values could alias the caller's, which would keep them out of registers.
  int16_t running[16];
  std::copy(lanes, lanes + 16, running);
  for (size_t i = 0; i < count; i += 16)
    for (size_t k = 0; k < 16; ++k)
      running[k] = std::max(running[k], static_cast<int16_t>(values[i + k] - LaneOffset));
  std::copy(running, running + 16, lanes);
}

}  // namespace Engine
