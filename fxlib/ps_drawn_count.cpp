#include "fxlib/ps_drawn_count.h"

namespace FXLIB {

namespace {

// 64 bits: a 32-bit sum of a few thousand particles a frame would wrap within hours.
uint64_t drawnParticles = 0;

}  // namespace

void addDrawnParticleCount(uint32_t count) { drawnParticles += count; }

uint64_t getDrawnParticleCount() { return drawnParticles; }

}  // namespace FXLIB
