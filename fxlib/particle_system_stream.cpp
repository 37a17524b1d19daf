#include <stdexcept>

#include "fxlib/particle_system.h"

namespace FXLIB {

void CParticleSystem::serial(Util::IMStream& stream) {
  (void)stream;
  // The system's own record is not stored by this version of the library.
  throw Util::EStreamFormatException("particle system records are not supported");
}

}  // namespace FXLIB
