#include "fxlib/register.h"

#include "fxlib/ps_emitter_kinds.h"
#include "fxlib/ps_float_makers.h"
#include "fxlib/ps_forces.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_particle_register.h"
#include "fxlib/ps_zones.h"
#include "util/class_registry.h"

namespace FXLIB {

void registerLibraryClasses() {
  Util::registerClass("CPSLocated", &Util::createInstanceOf<CPSLocated>);
  registerParticleClasses();
  registerForceClasses();
  registerEmitterClasses();
  registerZoneClasses();
  registerAttribMakers();
}

}  // namespace FXLIB
