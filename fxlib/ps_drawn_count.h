#pragma once
// The count of particles drawn since the program started, summed over every particle system:
// each particle kind adds the particles it hands to the driver, so the growth over a frame is
// the number of particles that frame drew.
#include <cstdint>

namespace FXLIB {

void addDrawnParticleCount(uint32_t count);
uint64_t getDrawnParticleCount();

}  // namespace FXLIB
