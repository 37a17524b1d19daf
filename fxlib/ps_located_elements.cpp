// Creation, queueing and removal of a located's elements.
#include <algorithm>
#include <string>

#include "fxlib/particle_system.h"
#include "fxlib/ps_emitter.h"
#include "fxlib/ps_located.h"
#include "util/base/trace.h"

namespace FXLIB {

namespace {

// Copies the emitting element's state, so a queued spawn does not depend on that element keeping
// its index. Without an emitter the info keeps its defaults, and the null emitterLocated tells
// later steps to use the constant mass and life.
CPSEmitterInfo makeEmitterInfo(CPSLocated* emitter, uint32_t index) {
  CPSEmitterInfo info;
  if (!emitter) return info;
  info.emitterLocated = emitter;
  info.emitterPos = emitter->getPos()[index];
  info.emitterSpeed = emitter->getSpeed()[index];
  info.emitterInvMass = emitter->getInvMass()[index];
  info.emitterTime = emitter->getTime()[index];
  return info;
}

// Turns 0x4E4F4E45 into 0x454E4F4E, for example.
uint32_t reverseBytes(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

}  // namespace

int32_t CPSLocated::createElement(const Util::CVector& position, const Util::CVector& velocity,
                                  CPSLocated* emitterLocated, uint32_t emitterIndex,
                                  uint32_t speedBasis, bool emitOnce) {
  CSpawnRecord record;
  record.info = makeEmitterInfo(emitterLocated, emitterIndex);
  record.pos = position;
  record.speed = velocity;
  record.speedBasis = speedBasis;
  record.lifeOffset = 0.0f;
  return createElement(record, emitOnce, 0.0f);
}

bool CPSLocated::growForCreation() {
  // Growth needs a system that allows unlimited spawns, and stops once maxSize reaches
  // MaxAutoSize.
  if (!owner || !owner->getSpawnUnlimited() || maxSize >= MaxAutoSize) return false;
  const uint32_t oldMax = maxSize;
  // Storage grows by powers of two while the allowed size creeps up by one.
  setMaxSize(std::min(nextPowerOfTwo(oldMax + 1), MaxAutoSize));
  // From a maximum of 4, the first call goes to 8 and this one back to 5. No element is lost,
  // because growth is only asked for when size has reached the old maximum, which is below both
  // values. The bindables get onResize for each call.
  setMaxSize(oldMax + 1);
  CPSStepState& state = getStepState();
  if (state.creationPos.size() < maxSize) state.creationPos.resize(maxSize);
  return true;
}

void CPSLocated::convertSpawnPosition(const CSpawnRecord& record, Util::CVector& out) const {
  // The position is in the emitter's basis, or already in this located's own when there is no
  // emitter.
  const uint32_t source =
      record.info.emitterLocated ? record.info.emitterLocated->getMatrixMode() : matrixMode;
  const Util::CVector& p = record.pos;
  if (source == matrixMode || !owner) {
    out = p;
    return;
  }
  // The offsets are those of the system and user matrices at the spawn's moment, lifeOffset before
  // the step's end. They are added on the way into world coordinates and subtracted on the way
  // out.
  Util::CVector d, u;
  owner->getSystemPositionOffset(d, record.lifeOffset);
  owner->getUserPositionOffset(u, record.lifeOffset);
  // Into world coordinates first, then out of them.
  Util::CVector world = p;
  if (source == PSSystemMatrix) world = owner->getSysMat() * p + d;
  if (source == PSUserMatrix) world = owner->getUserMatrix() * p + u;
  if (matrixMode == PSSystemMatrix)
    out = owner->getInvertedSysMat() * (world - d);
  else if (matrixMode == PSUserMatrix)
    out = owner->getInvertedUserMatrix() * (world - u);
  else
    out = world;
}

float CPSLocated::drawMass(const CSpawnRecord& record) const {
  if (massScheme && record.info.emitterLocated) return massScheme->get(record.info);
  return initialMass;
}

void CPSLocated::appendAge(const CSpawnRecord& record) {
  const float ratio = getStepState().realTimeRatio;
  // Elements that last forever keep their age in seconds; the others keep a fraction of their
  // life, which ends at 1. With a ratio of 1, a life of 2 and a lifeOffset of 0.5, the rate is 0.5
  // and the starting age 0.25.
  if (lastForever) {
    time.insert(ratio * record.lifeOffset);
    timeIncr.insert(initialLife == 0.0f ? 1.0f : 1.0f / initialLife);
    return;
  }
  float life = initialLife;
  if (lifeScheme && record.info.emitterLocated) life = lifeScheme->get(record.info);
  // A zero life gets a huge finite rate instead of a division by zero, so the age passes 1 after a
  // tiny time.
  const float rate = life == 0.0f ? 10000000.0f : 1.0f / life;
  timeIncr.insert(rate);
  time.insert(ratio * record.lifeOffset * rate);
}

void CPSLocated::notifyCreation(const CSpawnRecord& record, uint32_t newIndex, float timeLeft) {
  // The time between the start of the period timeLeft covers and the birth: a timeLeft of 0.1 and
  // a lifeOffset of 0.04 give 0.06. It is clamped at 0 for births before that period.
  const float lateBy = std::max(0.0f, timeLeft - record.lifeOffset);
  for (CPSLocatedBindable* bindable : bindables) {
    // Must come before lowerPhase, which works on the entry the emitter adds here for the new
    // element. The owner's size does not count the element yet.
    bindable->onElementCreated(record.info);
    if (bindable->getType() == PSEmitter)
      static_cast<CPSEmitter*>(bindable)->lowerPhase(newIndex, lateBy);
  }
}

void CPSLocated::emitOnceFrom(uint32_t newIndex) {
  for (CPSLocatedBindable* bindable : bindables) {
    if (bindable->getType() != PSEmitter) continue;
    auto* emitter = static_cast<CPSEmitter*>(bindable);
    if (emitter->getEmissionType() == CPSEmitter::Once) emitter->emitImmediately(newIndex, 1);
  }
}

int32_t CPSLocated::createElement(const CSpawnRecord& record, bool emitOnce, float timeLeft) {
  // Nothing has been inserted at this point, so a refusal leaves all arrays aligned.
  if (size >= maxSize && !growForCreation()) return -1;
  CPSStepState& state = getStepState();
  const uint32_t newIndex = size;

  Util::CVector position;
  convertSpawnPosition(record, position);
  Util::CVector velocity = record.speed;
  if (record.speedBasis != matrixMode)
    velocity = getConversionMatrix(owner, matrixMode, record.speedBasis).m * velocity;
  pos.insert(position);
  speed.insert(velocity);
  invMass.insert(1.0f / drawMass(record));

  if (state.insideSimulation) {
    if (state.creationPos.size() <= newIndex) state.creationPos.resize(maxSize);
    // Keeps the birth position, before the advance by lifeOffset below.
    state.creationPos[newIndex] = position;
  }
  appendAge(record);

  if (parametricMotion) {
    // The birth date: a system date of 10, a step of 0.1, a ratio of 1 and a lifeOffset of 0.04
    // give 10.06. Position and speed are stored as they were at that date, so pos is not advanced
    // in this branch.
    const float date = (owner ? owner->getSystemDate() : 0.0f) + state.realStepTime -
                       state.realTimeRatio * record.lifeOffset;
    parametricInfos.insert(CPSParametricInfo(position, velocity, date));
  } else {
    // Makes up the motion since birth: a speed of 2 along x and a lifeOffset of 0.5 move the
    // element by 1.
    pos[newIndex] += record.lifeOffset * velocity;
  }

  notifyCreation(record, newIndex, timeLeft);
  if (nextPos) nextPos->insert(Util::CVector());
  ++size;
  // The new element emits once, now that every array holds it.
  if (emitOnce) emitOnceFrom(newIndex);
  return int32_t(newIndex);
}

uint32_t CPSLocated::spawnRoom() const {
  const CSpawnVect& list = getStepState().getSpawnList(index);
  // Without a limit the located still never grows past MaxAutoSize elements by itself.
  const size_t limit = owner && owner->getSpawnUnlimited() ? size_t(std::max(MaxAutoSize, maxSize))
                                                           : size_t(list.maxNumSpawns);
  // Compared before subtracting, as the unsigned difference would wrap on an overfull list. A
  // limit of 100 with 97 queued leaves 3.
  return list.spawns.size() >= limit ? 0u : uint32_t(limit - list.spawns.size());
}

bool CPSLocated::queueSpawn(const Util::CVector& position, const Util::CVector& velocity,
                            CPSLocated* emitter, uint32_t emitterIndex, uint32_t speedBasis,
                            float lifeOffset) {
  CPSStepState& state = getStepState();
  const float ratio = state.realTimeRatio;
  float age = 0.0f;
  if (emitter) {
    // The stored age is taken back by lifeOffset to the moment of the spawn, so an element that
    // dies during the step still emits until its death.
    const float t = emitter->time[emitterIndex];
    if (emitter->lastForever) {
      age = t;
    } else if (emitter->lifeScheme) {
      age = t - emitter->timeIncr[emitterIndex] * ratio * lifeOffset;
      if (age >= 1.0f) return false;
    } else {
      // Works in seconds, then returns to a fraction. With a life of 2, an age of 1.1 and a ratio
      // of 1, a lifeOffset of 0.3 gives 1.9 seconds and an age of 0.95, while 0.1 gives 2.1 and is
      // refused.
      const float b = t * emitter->initialLife - ratio * lifeOffset;
      if (emitter->initialLife <= b) return false;
      age = emitter->initialLife == 0.0f ? b : b / emitter->initialLife;
    }
    // A spawn on the far side of the emitting element's collision point never happened.
    if (emitter->nextPos && emitterIndex < state.collisionInfos.size()) {
      const CPSCollisionInfo& hit = state.collisionInfos[emitterIndex];
      // A positive product puts the spawn on the same side of the hit as the emitting element's
      // current position. With the hit at x = 5 and the element at 7, a spawn at 6 is dropped and
      // one at 4 kept. The drop still returns true, since the element's life is not over.
      if (hit.dist != -1.0f &&
          dotProduct(position - hit.newPos, emitter->pos[emitterIndex] - hit.newPos) > 0.0f)
        return true;
    }
  }
  CSpawnVect& list = state.getSpawnList(index);
  const bool unlimited = owner && owner->getSpawnUnlimited();
  if (!unlimited && list.spawns.size() >= list.maxNumSpawns) return true;

  CSpawnRecord record;
  record.info = makeEmitterInfo(emitter, emitterIndex);
  // Replaces the age copied by makeEmitterInfo with the one at the spawn's moment, which the mass
  // and life schemes then receive.
  record.info.emitterTime = age;
  record.pos = position;
  record.speed = velocity;
  record.speedBasis = speedBasis;
  record.lifeOffset = lifeOffset;
  list.spawns.push_back(record);
  return true;
}

void CPSLocated::removeElement(uint32_t i) {
  // The bindables go first, while the located's arrays still hold element i.
  for (CPSLocatedBindable* bindable : bindables) bindable->onElementRemoved(i);
  removeOwnElement(i);
}

void CPSLocated::removeElement(uint32_t i, float timeToStepEnd) {
  for (CPSLocatedBindable* bindable : bindables) bindable->onElementRemoved(i, timeToStepEnd);
  removeOwnElement(i);
}

void CPSLocated::removeOwnElement(uint32_t i) {
  // Each array must drop the same index, or the data of different elements would mix. The two
  // optional arrays are touched only while they are in use.
  invMass.remove(i);
  pos.remove(i);
  speed.remove(i);
  time.remove(i);
  timeIncr.remove(i);
  if (nextPos) nextPos->remove(i);
  if (parametricMotion) parametricInfos.remove(i);
  --size;
  // Comes after the size is updated, and also applies to elements that setMaxSize cuts off.
  if (triggerOnDeath) triggerEmitters();
}

void CPSLocated::triggerEmitters() {
  if (!owner) return;
  // The system is searched for the id in reversed byte order. Several bindables may share it, and
  // those that are not emitters are passed over.
  const uint32_t id = reverseBytes(triggerId);
  const uint32_t count = owner->countBindablesWithId(id);
  for (uint32_t n = 0; n < count; ++n) {
    CPSLocatedBindable* bindable = owner->getBindableWithId(id, n);
    if (bindable && bindable->getType() == PSEmitter)
      static_cast<CPSEmitter*>(bindable)->raiseTriggerRequest();
  }
}

bool CPSLocated::setMaxSize(uint32_t n) {
  if (n > MaxSize) {
    Util::debugLog("<CPSLocated::setMaxSize> Can't set the maximum size to " + std::to_string(n) +
                   " : a located holds at most " + std::to_string(MaxSize) +
                   " elements. Size is not changed");
    return false;
  }
  while (size > n) removeElement(size - 1);
  // Elements beyond the new maximum are gone by now, taken from the end so that the remaining ones
  // keep their indices. The arrays and the bindables can then shrink without cutting live data.
  maxSize = n;
  invMass.resize(n);
  pos.resize(n);
  speed.resize(n);
  time.resize(n);
  timeIncr.resize(n);
  if (parametricMotion) parametricInfos.resize(n);
  if (nextPos) nextPos->resize(n);
  for (CPSLocatedBindable* bindable : bindables) bindable->onResize(n);
  return true;
}

}  // namespace FXLIB
