#include "engine/packed_lists.h"

#include <cstring>

namespace Engine {

namespace {

// Sixteen lanes in one value the compiler keeps in registers: one vector where the processor has
// the width, two otherwise.
typedef int16_t TSixteenLanes __attribute__((vector_size(32)));

// By reference: a vector passed or returned by value would be passed apart in each clone.
inline void raise(TSixteenLanes& running, const uint16_t* values) {
  TSixteenLanes lowered;
  std::memcpy(&lowered, values, sizeof lowered);
  lowered -= TSixteenLanes{} + int16_t(LaneOffset);
  running = running > lowered ? running : lowered;
}

inline void raise(TSixteenLanes& running, const TSixteenLanes& other) {
  running = running > other ? running : other;
}

}  // namespace

// Checked indices pass through here once per load: the wider registers halve the loop, and four
// chains of maxima, merged at the end, keep it from waiting on each maximum before the next.
__attribute__((target_clones("avx2", "default"))) void raiseSixteenLanes(int16_t* lanes,
                                                                         const uint16_t* values,
                                                                         size_t count) {
  TSixteenLanes first;
  std::memcpy(&first, lanes, sizeof first);
  TSixteenLanes second = first, third = first, fourth = first;
  size_t i = 0;
  for (; i + 64 <= count; i += 64) {
    raise(first, values + i);
    raise(second, values + i + 16);
    raise(third, values + i + 32);
    raise(fourth, values + i + 48);
  }
  for (; i < count; i += 16) raise(first, values + i);
  raise(first, second);
  raise(third, fourth);
  raise(first, third);
  std::memcpy(lanes, &first, sizeof first);
}

}  // namespace Engine
