/*
 * Ties a force to its targets and looks after its intensity. Each target is registered as
 * integrable or non-integrable, according to whether the force has a closed form, and the kind is
 * noted so that release or a later switch withdraws the same one. Intensity is a constant until a
 * maker is set, and the maker then decides the value for each owner instance. After a read,
 * registration comes last, because the kind can depend on the intensity just loaded.
 */
#include "fxlib/ps_force.h"

#include <algorithm>

#include "fxlib/particle_system.h"
#include "fxlib/ps_located.h"

namespace FXLIB {

// ---------------------------------------------------------------- force base

void CPSForce::serial(Util::IMStream& stream) {
  stream.serialVersion(ForceStreamVersion);
  CPSTargetLocatedBindable::serial(stream);
  serialBindable(stream);
  // The targets read are registered once the whole record is in.
  if (stream.isReading()) registrations.clear();
}

void CPSForce::step(uint32_t pass) {
  if (pass == 3) onMotionPass();
}

void CPSForce::onMatrixModeChanged(uint32_t mode) {
  for (auto& [target, integrable] : registrations)
    if (integrable) target->onIntegrableForceBasisChanged(mode);
}

void CPSForce::registerWith(CPSLocated& target, bool integrable) {
  if (integrable)
    target.addIntegrableForce(this);
  else
    target.addNonIntegrableForce();
}

void CPSForce::unregisterFrom(CPSLocated& target, bool integrable) {
  if (integrable)
    target.removeIntegrableForce(this);
  else
    target.removeNonIntegrableForce();
}

void CPSForce::addTarget(CPSLocated* located) {
  CPSTargetLocatedBindable::addTarget(located);
  const bool integrable = hasClosedForm();
  registrations.emplace_back(located, integrable);
  registerWith(*located, integrable);
}

void CPSForce::onTargetDetached(CPSLocated* located) {
  auto it = std::find_if(registrations.begin(), registrations.end(),
                         [located](const auto& r) { return r.first == located; });
  // A target without a noted registration has nothing to withdraw, so it is left alone.
  if (it == registrations.end()) return;
  unregisterFrom(*located, it->second);
  registrations.erase(it);
}

void CPSForce::renewTargetRegistrations() {
  const bool integrable = hasClosedForm();
  // The list is emptied without telling the targets, so a second call would add the force to them
  // again while noting it once. A read must therefore get here one time only.
  registrations.clear();
  for (CPSLocated* target : targets) {
    registrations.emplace_back(target, integrable);
    registerWith(*target, integrable);
  }
}

void CPSForce::switchRegistrations(bool integrable) {
  for (auto& [target, kind] : registrations) {
    // Targets already of the wanted kind are skipped, which makes a repeated switch harmless.
    if (kind == integrable) continue;
    // Added before the other kind goes, so that parametric motion is never re-enabled.
    registerWith(*target, integrable);
    unregisterFrom(*target, kind);
    kind = integrable;
  }
}

Util::CMatrix34 CPSForce::conversionTo(const CPSLocated& target) const {
  if (!owner) return Util::CMatrix34::Identity;
  return getConversionMatrix(owner->getOwner(), target.getMatrixMode(), owner->getMatrixMode());
}

// ---------------------------------------------------------------- intensity

void CPSForceIntensity::setIntensity(float value) {
  intensityMaker.reset();
  intensity = value;
}

void CPSForceIntensity::setIntensityMaker(CPSAttribMaker<float>* maker) {
  if (!maker) return;
  intensityMaker.reset(maker);
  CPSLocated* located = getIntensityOwner();
  // The owner may already have elements, so a maker with memory is sized to its capacity and
  // current count at once.
  if (located && maker->hasMemory()) maker->resize(located->getMaxSize(), located->getSize());
}

float CPSForceIntensity::intensityOf(uint32_t index) const {
  return intensityMaker ? intensityMaker->get(getIntensityOwner(), index) : intensity;
}

void CPSForceIntensity::serialIntensity(Util::IMStream& stream) {
  stream.serialVersion(IntensityStreamVersion);
  // The flag says which form follows, constant or maker.
  bool constant = intensityMaker == nullptr;
  stream.serial(constant);
  if (constant) {
    stream.serial(intensity);
    return;
  }
  CPSAttribMaker<float>* maker = intensityMaker.get();
  if (stream.isReading()) {
    // The old maker is freed here, so the raw pointer must be cleared too, or the stream would be
    // handed a dangling one.
    intensityMaker.reset();
    maker = nullptr;
  }
  stream.serialOwnedPtr(maker);
  if (stream.isReading()) intensityMaker.reset(maker);
}

void CPSForceIntensity::newIntensityElement(const CPSEmitterInfo& info) {
  if (intensityMaker && intensityMaker->hasMemory()) intensityMaker->newElement(info);
}

void CPSForceIntensity::deleteIntensityElement(uint32_t index) {
  if (intensityMaker && intensityMaker->hasMemory()) intensityMaker->deleteElement(index);
}

void CPSForceIntensity::resizeIntensity(uint32_t capacity) {
  CPSLocated* located = getIntensityOwner();
  if (intensityMaker && intensityMaker->hasMemory())
    intensityMaker->resize(capacity, located ? located->getSize() : 0);
}

void CPSForceIntensityHelper::serialHelperFields(Util::IMStream& stream) {
  stream.serialVersion(HelperStreamVersion);
  CPSForce::serial(stream);
  serialIntensity(stream);
}

void CPSForceIntensityHelper::serial(Util::IMStream& stream) {
  serialHelperFields(stream);
  // Has to follow the intensity, since a subclass may derive its closed form from the maker.
  if (stream.isReading()) renewTargetRegistrations();
}

}  // namespace FXLIB
