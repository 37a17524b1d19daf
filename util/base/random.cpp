#include "util/base/random.h"

#include <cstdint>

namespace Util {

namespace {
uint32_t rand15State = 1;
}

int rand15() {
  // The step of the generator the stored scenes were laid out with: the same seed must give
  // the same draws, so the constants are fixed. The upper bits have the longest period.
  rand15State = rand15State * 214013u + 2531011u;
  return static_cast<int>((rand15State >> 16) & 0x7fffu);
}

void seedRand15(unsigned seed) { rand15State = seed; }

float randFloat() { return static_cast<float>(rand15()) / static_cast<float>(Rand15Max); }

}  // namespace Util
