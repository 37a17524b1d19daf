/*
 * Registers a factory for each particle kind and fills the angle tables, so it must run before
 * code that reads cosTable or sinTable directly.
 */
#include "fxlib/ps_particle_register.h"

#include "fxlib/ps_face.h"
#include "fxlib/ps_face_look_at.h"
#include "fxlib/ps_ribbon.h"
#include "util/base/class_registry.h"

namespace FXLIB {

void registerParticleClasses() {
  Util::registerClass("CPSRibbon", &Util::createInstanceOf<CPSRibbon>);
  Util::registerClass("CPSFace", &Util::createInstanceOf<CPSFace>);
  Util::registerClass("CPSFaceLookAt", &Util::createInstanceOf<CPSFaceLookAt>);
  CPSRotated2DParticle::initRotationTable();
}

}  // namespace FXLIB
