/*
 * Manages one located: its elements sit in arrays sharing an index, and the bindables attached to
 * it act on them. Steps, bounding boxes, matrix changes and reference releases are forwarded to
 * those bindables, which are owned here and inserted by priority. Bindables that target this
 * located are tracked in targeters and detached before it is destroyed. Counts of forces decide
 * whether parametric motion may be used. Queries that need the owning system give a neutral result
 * without one, such as an identity matrix or 0.
 */
#include "fxlib/ps_located.h"

#include <algorithm>

#include "driver3d/driver.h"
#include "fxlib/particle_system.h"
#include "fxlib/ps_emitter.h"
#include "fxlib/ps_force.h"
#include "fxlib/ps_particle.h"
#include "fxlib/ps_util.h"
#include "util/base/trace.h"

namespace FXLIB {

CPSLocated::CPSLocated() = default;

CPSLocated::~CPSLocated() {
  // Walks a copy, because detachTarget may lead back to removeTargeter, which erases from
  // targeters and would invalidate the loop's iterators.
  std::vector<CPSLocatedBindable*> copy = targeters;
  for (CPSLocatedBindable* targeter : copy)
    if (targeter) targeter->detachTarget(this);
  deleteBindables();
}

void CPSLocated::deleteBindables() {
  // A failed read may leave null entries, and a broken record may list a bindable twice:
  // each is deleted once.
  std::vector<CPSLocatedBindable*> deleted;
  for (CPSLocatedBindable* bindable : bindables) {
    if (!bindable || std::find(deleted.begin(), deleted.end(), bindable) != deleted.end())
      continue;
    deleted.push_back(bindable);
    // Links are released while the complete derived object still exists, the same order as in
    // removeBindable.
    bindable->releaseLinks();
    delete bindable;
  }
  bindables.clear();
}

// ---------------------------------------------------------------- process operations

void CPSLocated::step(uint32_t pass) {
  if (size == 0) return;
  if (pass == 0) {
    // Pass 0 reaches each active bindable whatever its level-of-detail restriction; the filter
    // below applies to the other passes only.
    for (CPSLocatedBindable* bindable : bindables)
      if (bindable->isActive()) bindable->step(0);
    return;
  }
  // Without an owner the level counts as 1, so bindables restricted to 2 are skipped.
  uint32_t currentLOD = owner ? owner->getLOD() : 1;
  for (CPSLocatedBindable* bindable : bindables) {
    if (!bindable->isActive()) continue;
    uint32_t restriction = bindable->getLOD();
    // Only 1 and 2 restrict: a bindable set to 2 is skipped while the system is at 1, and one with
    // another value runs at both.
    if ((restriction == 1 || restriction == 2) && restriction != currentLOD) continue;
    bindable->step(pass);
  }
}

void CPSLocated::collectTextures(std::vector<Driver3D::CTexture*>& textures,
                                 Driver3D::IDriver* driver) {
  for (CPSLocatedBindable* bindable : bindables)
    if (bindable->getType() == PSParticle)
      static_cast<CPSParticle*>(bindable)->collectTextures(textures, driver);
}

// Returns false, leaving box untouched, when there is no element or no bindable that contributes.
// The result is in the located's own basis, as the positions are.
bool CPSLocated::computeBBox(Util::CAABBox& box) {
  if (size == 0) return false;
  bool anyContributes = std::any_of(bindables.begin(), bindables.end(),
                                    [](CPSLocatedBindable* b) { return b->contributesToBBox(); });
  if (!anyContributes) return false;
  // Element 0 seeds both corners, which the size test above makes valid.
  Util::CVector lo = pos[0], hi = pos[0];
  for (uint32_t i = 1; i < size; ++i) {
    lo.setMin(pos[i]);
    hi.setMax(pos[i]);
  }
  const Util::CAABBox positions(lo, hi);
  box = positions;
  for (CPSLocatedBindable* bindable : bindables) {
    if (!bindable->contributesToBBox()) continue;
    // Each bindable extends a fresh copy of the positions' box, so extensions are merged rather
    // than added up. With positions from 0 to 10 on an axis, margins of 1 and 2 give -2 to 12, not
    // -3 to 13.
    Util::CAABBox extended = positions;
    if (bindable->extendBBox(extended)) {
      Util::CAABBox merged;
      box.computeUnion(extended, merged);
      box = merged;
    }
  }
  return true;
}

void CPSLocated::releaseRefTo(const CParticleSystemProcess* process) {
  for (CPSLocatedBindable* bindable : bindables) bindable->dropReferencesTo(process);
  for (CPSLocatedBindable* targeter : targeters) {
    if (targeter->getOwner() == process) {
      targeter->detachTarget(this);
      break;
    }
  }
}

// Cuts links both ways: those the bindables hold and those targeters hold on this located. The
// copy keeps the loop valid while detachTarget changes the list, and the final clear drops
// whatever entries remain.
void CPSLocated::releaseAllRef() {
  for (CPSLocatedBindable* bindable : bindables) bindable->dropAllReferences();
  std::vector<CPSLocatedBindable*> copy = targeters;
  for (CPSLocatedBindable* targeter : copy) targeter->detachTarget(this);
  targeters.clear();
}

void CPSLocated::setMatrixMode(uint32_t mode) {
  if (mode == matrixMode) return;
  // Bindables are told while matrixMode still holds the old value, so they can compare the old
  // basis with the new one.
  for (CPSLocatedBindable* bindable : bindables) bindable->onMatrixModeChanged(mode);
  CParticleSystemProcess::setMatrixMode(mode);
  for (CPSForce* force : integrableForces)
    if (force->getOwner()) onIntegrableForceBasisChanged(force->getOwner()->getMatrixMode());
}

bool CPSLocated::hasParticles() const {
  return std::any_of(bindables.begin(), bindables.end(), [](CPSLocatedBindable* b) {
    return b->getType() == PSParticle && b->hasParticles();
  });
}

bool CPSLocated::hasEmitters() const {
  return std::any_of(bindables.begin(), bindables.end(), [](CPSLocatedBindable* b) {
    return b->getType() == PSEmitter && b->hasEmitters();
  });
}

// Adds up the face limits of the particle bindables, not the number of elements; gives 0 without
// an owner.
uint32_t CPSLocated::getMaxNumParticles() const {
  if (!owner) return 0;
  uint32_t total = 0;
  for (CPSLocatedBindable* bindable : bindables)
    if (bindable->getType() == PSParticle)
      total += static_cast<CPSParticle*>(bindable)->getMaxNumFaces();
  return total;
}

void CPSLocated::onSystemDateChanged() {
  for (CPSLocatedBindable* bindable : bindables) bindable->onSystemDateChanged();
}

// Adds the bindables' uses to the one the base class counts for the located itself.
uint32_t CPSLocated::getUserMatrixUsageCount() const {
  uint32_t count = CParticleSystemProcess::getUserMatrixUsageCount();
  for (CPSLocatedBindable* bindable : bindables) count += bindable->countUserMatrixUses();
  return count;
}

// Nothing is stored here: the value goes straight to the bindables as their depth bias.
void CPSLocated::setFloatSetting(float value) {
  for (CPSLocatedBindable* bindable : bindables) bindable->setDepthBias(value);
}

// ---------------------------------------------------------------- bindables

namespace {

const char* const BindRefusal =
    "<CPSLocated::bind> Can't bind the located : this causes the system to last forever, and "
    "it has been flagged with 'BypassMaxNumIntegrationSteps'. Located is not bound.";
const char* const LastForeverRefusal =
    "<CPSLocated::setLastForever> Can't set flag : this causes the system to last forever, and "
    "it has been flagged with 'BypassMaxNumIntegrationSteps'. Flag is not set";

// True only for a system that bypasses the integration step limit and can no longer finish.
// Callers apply their change first, ask this, and undo the change on true.
bool blockedByBypass(const CParticleSystem* system) {
  return system && system->getBypassMaxNumIntegrationSteps() && !system->canFinish();
}

}  // namespace

// Inserts before the first bindable of equal or higher priority: among priorities 1, 3, 3, a new 3
// lands at index 1. On success the located owns the bindable; on false it has been unbound but not
// deleted, so it remains the caller's.
bool CPSLocated::bind(CPSLocatedBindable* bindable) {
  auto where = std::find_if(bindables.begin(), bindables.end(), [bindable](CPSLocatedBindable* b) {
    return b->getPriority() >= bindable->getPriority();
  });
  bindables.insert(where, bindable);
  bindable->setOwner(this);
  // Capacity comes first, so that the replay below has room for its elements.
  bindable->onResize(maxSize);
  // A late bindable builds its data for the elements already there, seeing each one as new.
  const uint32_t count = size;
  for (uint32_t i = 0; i < count; ++i) {
    // The callback must see the size as it was before that element existed: with 3 elements it
    // sees 0, 1 and 2. The real count is restored after the loop.
    size = i;
    bindable->onElementCreated(CPSEmitterInfo());
  }
  size = count;
  if (parametricMotion) bindable->onMotionTypeChanged(true);
  if (!owner) return true;
  if (blockedByBypass(owner)) {
    unbind(getIndexOf(bindable));
    Util::debugLog(std::string(BindRefusal));
    return false;
  }
  if (bindable->getExternId() != 0) owner->registerBindableId(bindable->getExternId(), bindable);
  owner->invalidateAutoDelay();
  return true;
}

// Deletes the bindable as well as detaching it; a pointer that is not bound here is ignored and
// not deleted.
void CPSLocated::removeBindable(CPSLocatedBindable* bindable) {
  auto it = std::find(bindables.begin(), bindables.end(), bindable);
  if (it == bindables.end()) return;
  bindable->releaseLinks();
  delete bindable;
  bindables.erase(it);
  if (owner) owner->invalidateAutoDelay();
}

// Hands ownership back to the caller without deleting. The position is not checked and must be
// below the number of bindables.
CPSLocatedBindable* CPSLocated::unbind(uint32_t position) {
  CPSLocatedBindable* bindable = bindables[position];
  bindable->setOwner(nullptr);
  bindables.erase(bindables.begin() + position);
  return bindable;
}

// Also gives 0 for a bindable that is not bound, so use isBound to tell that from the first
// position.
uint32_t CPSLocated::getIndexOf(const CPSLocatedBindable* bindable) const {
  auto it = std::find(bindables.begin(), bindables.end(), bindable);
  return it == bindables.end() ? 0 : uint32_t(it - bindables.begin());
}

bool CPSLocated::isBound(const CPSLocatedBindable* bindable) const {
  return std::find(bindables.begin(), bindables.end(), bindable) != bindables.end();
}

void CPSLocated::addTargeter(CPSLocatedBindable* bindable) { targeters.push_back(bindable); }

void CPSLocated::removeTargeter(CPSLocatedBindable* bindable) {
  auto it = std::find(targeters.begin(), targeters.end(), bindable);
  if (it != targeters.end()) targeters.erase(it);
}

// ---------------------------------------------------------------- influences

void CPSLocated::addIntegrableForce(CPSForce* force) {
  // A force counts as foreign when its owner uses another matrix mode. One such force is enough to
  // turn parametric motion off.
  integrableForces.push_back(force);
  if (force->getOwner() && force->getOwner()->getMatrixMode() != matrixMode) {
    ++foreignIntegrableForces;
    enableParametricMotion(false);
  }
}

void CPSLocated::removeIntegrableForce(CPSForce* force) {
  auto it = std::find(integrableForces.begin(), integrableForces.end(), force);
  if (it == integrableForces.end()) return;
  integrableForces.erase(it);
  // Must apply the same test as addIntegrableForce, so that the count falls only for a force that
  // is foreign now.
  if (force->getOwner() && force->getOwner()->getMatrixMode() != matrixMode)
    --foreignIntegrableForces;
}

void CPSLocated::addNonIntegrableForce() {
  ++nonIntegrableForces;
  enableParametricMotion(false);
}

// Only lowers the count; parametric motion is not turned back on here.
void CPSLocated::removeNonIntegrableForce() { --nonIntegrableForces; }

void CPSLocated::onIntegrableForceBasisChanged(uint32_t forceMode) {
  if (forceMode == matrixMode) {
    --foreignIntegrableForces;
  } else {
    ++foreignIntegrableForces;
    enableParametricMotion(false);
  }
}

// Reports whether parametric motion is allowed, not whether it is on.
bool CPSLocated::canUseParametricMotion() const {
  return nonIntegrableForces == 0 && foreignIntegrableForces == 0;
}

// Counts users: the first one allocates nextPos and later ones share it. It gets the capacity of
// the other arrays and one entry per existing element, so that an element's index is valid in it
// too.
void CPSLocated::acquireCollisionInfos() {
  if (collisionUsers++ > 0) return;
  nextPos = std::make_unique<CPSAttrib<Util::CVector>>();
  nextPos->resize(maxSize);
  for (uint32_t i = 0; i < size; ++i) nextPos->insert(Util::CVector());
}

// The last user frees the array; a call with no user left does nothing.
void CPSLocated::releaseCollisionInfos() {
  if (collisionUsers == 0) return;
  if (--collisionUsers == 0) nextPos.reset();
}

// ---------------------------------------------------------------- life and mass

float CPSLocated::getAge(uint32_t i) const {
  if (lastForever) return time[i];
  if (lifeScheme) return time[i] / timeIncr[i];
  return time[i] * initialLife;
}

// Skips the tests of getAge, so it suits only elements whose time is a fraction of life with a
// nonzero timeIncr.
float CPSLocated::getAgeFromRate(uint32_t i) const { return time[i] / timeIncr[i]; }

bool CPSLocated::setLastForever() {
  // The flag is set before the check because canFinish has to judge the system with it on.
  lastForever = true;
  if (blockedByBypass(owner)) {
    lastForever = false;
    Util::debugLog(std::string(LastForeverRefusal));
    return false;
  }
  return true;
}

void CPSLocated::setInitialLife(float life) {
  lastForever = false;
  initialLife = life;
  lifeScheme.reset();
  // Stored times would change meaning under the new life: 0.5 is age 2 with a life of 4 but age 5
  // with a life of 10. So the elements start again from 0.
  for (float& t : time) t = 0.0f;
  if (owner) owner->invalidateAutoDelay();
}

// Takes ownership of the scheme and, unlike setInitialLife, leaves the elements' times as they
// are.
void CPSLocated::setLifeScheme(CPSAttribMaker<float>* scheme) {
  lastForever = false;
  lifeScheme.reset(scheme);
  if (owner) owner->invalidateAutoDelay();
}

void CPSLocated::setInitialMass(float mass) {
  initialMass = mass;
  massScheme.reset();
}

void CPSLocated::setMassScheme(CPSAttribMaker<float>* scheme) { massScheme.reset(scheme); }

// -1 marks an endless life and must not be used as a duration.
float CPSLocated::getMaxLife() const {
  if (lastForever) return -1.0f;
  return lifeScheme ? lifeScheme->getMaxValue() : initialLife;
}

// ---------------------------------------------------------------- matrices

Util::CMatrix34 getConversionMatrix(const CParticleSystem* system, uint32_t destMode,
                                    uint32_t srcMode) {
  if (!system) return Util::CMatrix34::Identity;
  return system->getConversionMatrix(destMode, srcMode);
}

// World mode takes the default branch: its coordinates are already in world space.
Util::CMatrix34 CPSLocated::getLocalToWorldMatrix() const {
  if (!owner) return Util::CMatrix34::Identity;
  switch (matrixMode) {
    case PSSystemMatrix:
      return owner->getSysMat();
    case PSUserMatrix:
      return owner->getUserMatrix();
    default:
      return Util::CMatrix34::Identity;
  }
}

void CPSLocated::setupDriverModelMatrix() const {
  if (Driver3D::IDriver* driver = owner ? owner->getDriver() : nullptr)
    driver->setModelMatrix(toEngineModelMatrix(getLocalToWorldMatrix()));
}

Util::CMatrix34 CPSLocated::getWorldToLocalMatrix() const {
  if (!owner) return Util::CMatrix34::Identity;
  switch (matrixMode) {
    case PSSystemMatrix:
      return owner->getInvertedSysMat();
    case PSUserMatrix:
      return owner->getInvertedUserMatrix();
    default:
      return Util::CMatrix34::Identity;
  }
}

Util::CVector CPSLocated::viewAxisInLocal(const Util::CVector& axis) const {
  if (!owner) return axis;
  float scale = owner->getSysMat().getI().norm();
  if (matrixMode == PSWorldMatrix) return scale * axis;
  return scale * (getWorldToLocalMatrix().m * axis);
}

Util::CVector CPSLocated::computeViewI() const {
  return viewAxisInLocal(owner ? owner->getInvertedViewMatrix().getI() : Util::CVector(1, 0, 0));
}

Util::CVector CPSLocated::computeViewJ() const {
  return viewAxisInLocal(owner ? owner->getInvertedViewMatrix().getJ() : Util::CVector(0, 1, 0));
}

Util::CVector CPSLocated::computeViewK() const {
  return viewAxisInLocal(owner ? owner->getInvertedViewMatrix().getK() : Util::CVector(0, 0, 1));
}

Util::CVector CPSLocated::computeViewIHorizontal() const {
  Util::CVector i = owner ? owner->getInvertedViewMatrix().getI() : Util::CVector(1, 0, 0);
  // Dropping z flattens the axis onto the horizontal plane and shortens it, hence the
  // normalization before the scale is applied.
  i.z = 0.0f;
  return viewAxisInLocal(i.normed());
}

Util::CVector CPSLocated::computeUpK() const { return viewAxisInLocal(Util::CVector(0, 0, 1)); }

// Without an owner v and offset are not written, so the caller should initialize them.
void CPSLocated::getLODVect(Util::CVector& v, float& offset, uint32_t mode) const {
  if (owner) owner->getLODVect(v, offset, mode);
}

float CPSLocated::getUserParam(uint32_t n) const { return owner ? owner->getUserParam(n) : 0.0f; }

}  // namespace FXLIB
