/*
 * Fills the class registry and the lookup tables without needing a driver, then, in a separate
 * step, hands the driver to the quad shaders. Shut-down releases the vertex buffers that quads and
 * ribbons share.
 */
#include "fxlib/register.h"

#include "fxlib/ps_emitter_kinds.h"
#include "fxlib/ps_float_makers.h"
#include "fxlib/ps_forces.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_particle_mixins.h"
#include "fxlib/ps_particle_register.h"
#include "fxlib/ps_quad.h"
#include "fxlib/ps_ribbon_cache.h"
#include "fxlib/ps_zones.h"
#include "util/base/class_registry.h"

namespace FXLIB {

void registerClasses() {
  Util::registerClass("CPSLocated", &Util::createInstanceOf<CPSLocated>);
  registerParticleClasses();
  registerForceClasses();
  registerEmitterClasses();
  registerZoneClasses();
  registerAttribMakers();
  initCosSinTables();
  CPSRotated2DParticle::initRotationTable();
}

void registerLibraryClasses() { registerClasses(); }

// Only the quads are set up here; the ribbons have no matching call, although
// releaseDriverResources covers both.
void initDriverResources(Driver3D::IDriver* driver) { CPSQuad::createStaticShaders(driver); }

void releaseDriverResources() {
  CPSQuad::releaseVertexBufferPool();
  // Ribbons keep a table of shared buffers too; they must not outlive the driver either.
  releaseRibbonVertexBuffers();
}

}  // namespace FXLIB
