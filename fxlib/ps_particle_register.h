#pragma once
// Makes the particle kinds creatable by their stream class names.

namespace FXLIB {

void registerParticleClasses();

}  // namespace FXLIB
