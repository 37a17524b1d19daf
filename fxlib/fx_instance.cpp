/*
 * Connects a particle system to a scene instance, covering its creation, placement, bounds,
 * stepping and storage. The system is either set in the constructor or left to come, in which case
 * theSystem or a read from a stream makes it through makeSystem. Code that needs a system should
 * go through theSystem, because the pointer is null until then. placeSystem runs after each
 * creation and world matrix update to keep the system's frame current.
 */
#include "fxlib/fx_instance.h"

#include "engine/scene.h"
#include "fxlib/fx_builtin_system.h"
#include "fxlib/fx_model.h"
#include "fxlib/particle_system.h"
#include "fxlib/ps_util.h"
#include "util/base/trace.h"
#include "util/math/aabbox.h"
#include "util/stream/stream.h"

namespace Engine {

CFXInstance::CFXInstance(IModel* fxModel, FXLIB::CParticleSystem* given)
    : CInstance(fxModel), system(given) {
  if (!system) system = FXLIB::buildBuiltInSystem();
  setLocalMatrix(Util::CMatrix34::Identity);
  placeSystem();
}

CFXInstance::CFXInstance(CFX* fxModel, TSystemFromModel) : CInstance(fxModel), systemToCome(true) {
  setLocalMatrix(Util::CMatrix34::Identity);
}

CFXInstance::~CFXInstance() {
  // memoryTaken stays zero for a refused instance, and the scene may be gone before its instance,
  // so both are checked.
  if (memoryTaken && !memoryScene.isNull()) memoryScene->giveBackEffectMemory(memoryTaken);
}

CFX* CFXInstance::getFXModel() const { return dynamic_cast<CFX*>(getModel()); }

FXLIB::CParticleSystem* CFXInstance::getSystem() const {
  // Despite being const, this may create the system and claim scene memory on the first call.
  return &const_cast<CFXInstance*>(this)->theSystem();
}

FXLIB::CParticleSystem& CFXInstance::theSystem() {
  if (systemToCome) makeSystem();
  return *system;
}

void CFXInstance::makeSystem() {
  systemToCome = false;
  CFX* fx = getFXModel();
  CScene* owner = getScene();
  const uint64_t bytes = fx ? fx->getInstanceMemory() : 0;
  if (owner && bytes) {
    // The claim comes before instantiation, so a refused effect never builds its full system. The
    // empty one set below keeps theSystem's dereference valid.
    if (!owner->takeEffectMemory(bytes)) {
      refused = true;
      Util::debugLog(
          "Effect instance '%s' of '%s' refused: its system takes %llu bytes, and the scene's "
          "effects hold %llu of the %llu they may hold together",
          getName().c_str(), fx->getPath().c_str(), static_cast<unsigned long long>(bytes),
          static_cast<unsigned long long>(owner->getEffectMemory()),
          static_cast<unsigned long long>(CScene::EffectMemoryCap));
      system = new FXLIB::CParticleSystem;
      placeSystem();
      return;
    }
    memoryScene = owner;
    memoryTaken = bytes;
  }
  Util::CSmartPtr<FXLIB::CParticleSystem> made;
  if (fx) made = fx->instantiateSystem();
  system = made ? made : FXLIB::buildBuiltInSystem();
  placeSystem();
}

FXLIB::CParticleSystemShape* CFXInstance::getShape() const {
  CFX* fx = getFXModel();
  return fx ? fx->getShape() : nullptr;
}

void CFXInstance::placeSystem() {
  // The system is given the address of fxMatrix, so this member must be refreshed in place and
  // outlive the system's use of it.
  fxMatrix = FXLIB::swapFrameYZ(getWorldMatrix());
  if (system) system->setSystemMatrix(&fxMatrix);
}

void CFXInstance::restartSystem() {
  // A system still to come has nothing to restart, and a refused one must stay empty. Otherwise
  // the memory claim is kept as it is, neither returned nor taken twice.
  if (systemToCome || refused) return;
  CFX* fx = getFXModel();
  // The old system goes before the new one is made: the two never take memory at once.
  system = nullptr;
  Util::CSmartPtr<FXLIB::CParticleSystem> fresh;
  if (fx) fresh = fx->instantiateSystem();
  system = fresh ? fresh : FXLIB::buildBuiltInSystem();
  placeSystem();
}

void CFXInstance::updateWorldMatrix() {
  CInstance::updateWorldMatrix();
  placeSystem();
}

void CFXInstance::computeAABBox(Util::CAABBox& box) {
  Util::CAABBox local;
  theSystem().getBBox(local);
  Util::CAABBox placed;
  local.transform(fxMatrix, placed);
  const Util::CVector& lo = placed.getMin();
  const Util::CVector& hi = placed.getMax();
  // Exchanging y and z only reorders components, so minimum and maximum stay valid: a low corner
  // (1, 2, 3) becomes (1, 3, 2).
  box.setMinMax(Util::CVector(lo.x, lo.z, lo.y), Util::CVector(hi.x, hi.z, hi.y));
}

void CFXInstance::serial(Util::IMStream& stream) {
  stream.serialTag(Util::makeTag("fxin"));
  const uint32_t version = stream.serialVersion(StreamVersion);
  // The base record comes first because makeSystem uses the instance's name and world matrix.
  CInstance::serial(stream);
  // Read into its scene, under its name: its system is made now.
  if (stream.isReading()) systemToCome ? makeSystem() : placeSystem();
  if (version >= 2) stream.serial(startDate);
}

float CFXInstance::getTimeThreshold() const { return getSystem()->getTimeThreshold(); }

void CFXInstance::simulate(float dt) {
  // A dt of zero or less returns before theSystem, so it does not trigger creation either.
  if (dt > 0.0f) theSystem().step(0, dt, getShape());
}

}  // namespace Engine
