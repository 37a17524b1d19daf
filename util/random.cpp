#include "util/random.h"

#include <cstdint>

namespace Util {

namespace {
uint32_t rand15State = 1;
}

int rand15() {
    // Linear congruential step; the upper bits have the longest period, so they are returned.
    rand15State = rand15State * 1103515245u + 12345u;
    return static_cast<int>((rand15State >> 16) & 0x7fffu);
}

void seedRand15(unsigned seed) { rand15State = seed; }

float randFloat() { return static_cast<float>(rand15()) / static_cast<float>(Rand15Max); }

}  // namespace Util
