// The operations one integration step runs on a located, and closed-form motion.
#include <algorithm>
#include <cmath>

#include "fxlib/particle_system.h"
#include "fxlib/ps_emitter.h"
#include "fxlib/ps_force.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_zone.h"
#include "util/base/random.h"

namespace FXLIB {

// Advances the elements of a located by one step, and can also compute positions directly from a
// start position, a speed and a date. stepOnce fixes the order: move, age, emit, resolve
// collisions, remove the dead, then take in spawned elements and run them through emission,
// collision and removal, with forces last. The phases communicate through the shared step state:
// collision records linked from collidedHead, and removalList with its reverse lookup
// removalIndex. Deaths are queued instead of carried out at once, because a removal moves the last
// element into the freed index.
static_assert(sizeof(Util::CVector) == 3 * sizeof(float), "vectors are read as flat floats");

void CPSLocated::stepOnce() {
  CPSStepState& state = getStepState();
  if (size > 0) {
    if (nextPos) resetCollisionInfos(size);
    if (!parametricMotion) integrateMotion();
    advanceAges();
    if (!bindables.empty()) runEmitters(0, false);
    // Needs the ages already advanced, to tell an impact from a death that came first, and must
    // precede removal, which reads the collision records to rewind an element to its impact.
    if (nextPos) applyCollisions();
    if (!state.removalList.empty()) removeDeadElements();
  }
  if (!state.getSpawnList(index).spawns.empty()) {
    const uint32_t before = size;
    addSpawnedElements();
    if (size != before) {
      if (nextPos) {
        // Records are looked up by element index, and the removals above may have changed which
        // element holds an index, so the first pass's collisions must be cleared before the new
        // elements are tested.
        resetCollisionInfos(size);
        collideNewElements(before);
      }
      runEmitters(before, true);
      if (nextPos) applyCollisions();
      if (!state.removalList.empty()) removeDeadElements();
    }
  }
  if (!parametricMotion && !targeters.empty()) applyForces();
}

void CPSLocated::resetCollisionInfos(uint32_t count) {
  CPSStepState& state = getStepState();
  // Only linked records are marked: when many are, one pass over the array costs less than
  // following the links.
  if (state.collidedCount > state.collisionInfos.size() / 8) {
    // A dist of -1 marks an element without a collision. With 800 records, this full pass is taken
    // from 101 linked ones upwards.
    for (CPSCollisionInfo& info : state.collisionInfos) info.dist = -1.0f;
  } else {
    for (CPSCollisionInfo* info = state.collidedHead; info; info = info->next) info->dist = -1.0f;
  }
  state.collidedHead = nullptr;
  state.collidedCount = 0;
  const uint32_t old = uint32_t(state.collisionInfos.size());
  if (old >= count) return;
  state.collisionInfos.resize(count);
  // Each record carries its own position in the array, so that applyCollisions can find the
  // element when it arrives through the links.
  for (uint32_t i = old; i < count; ++i) state.collisionInfos[i].index = i;
}

namespace {

// p += t * s over n floats, eight at a time, then the rest. The two arrays never overlap, and
// the index is pointer-sized: the eight become whole vector registers, without run-time checks.
void addScaled(float* __restrict p, const float* __restrict s, size_t n, float t) {
  size_t i = 0;
  // Five elements make 15 floats: one block of eight, then seven single additions.
  for (; i + 8 <= n; i += 8)
    for (size_t k = 0; k < 8; ++k) p[i + k] += t * s[i + k];
  for (; i < n; ++i) p[i] += t * s[i];
}

// t += rate over n ages.
void addToAll(float* __restrict t, size_t n, float rate) {
  for (size_t i = 0; i < n; ++i) t[i] += rate;
}

}  // namespace

void CPSLocated::integrateMotion() {
  const float dt = getStepState().stepTime;
  if (!nextPos) {
    addScaled(&pos.data()->x, &speed.data()->x, 3 * size_t(size), dt);
    return;
  }
  CPSAttrib<Util::CVector>& next = *nextPos;
  // The starts stay in pos and the ends go to next, so that zones can test the path between them;
  // the swap afterwards makes the ends current.
  for (uint32_t i = 0; i < size; ++i) next[i] = pos[i] + dt * speed[i];
  for (CPSLocatedBindable* targeter : targeters)
    if (targeter->getType() == PSZone)
      static_cast<CPSZone*>(targeter)->computeCollisions(*this, 0, pos.data(), next.data());
  pos.swap(next);
}

void CPSLocated::queueRemoval(uint32_t i) {
  CPSStepState& state = getStepState();
  // Sizing for maxSize at once avoids repeated growth; i + 1 covers an index beyond maxSize,
  // possible when the owner lifts the spawn limit.
  if (state.removalIndex.size() <= i) state.reserveRemovalIndex(std::max(maxSize, i + 1));
  // An element can be reported twice in a step, for instance by age and by a zone, but must be
  // removed once.
  if (state.removalIndex[i] != -1) return;
  state.removalIndex[i] = int32_t(state.removalList.size());
  state.removalList.push_back(i);
}

void CPSLocated::advanceAges() {
  if (size == 0) return;
  const CPSStepState& state = getStepState();
  const float dt = state.realStepTime;
  if (lastForever) {
    // For lasting elements time counts seconds; otherwise it is the fraction of life spent, and 1
    // means death.
    addToAll(time.data(), size, dt);
    return;
  }
  if (lifeScheme) {
    for (uint32_t i = 0; i < size; ++i) {
      // timeIncr is the element's own rate per second: at 0.5, a life of 2 s, a step of 0.1 s adds
      // 0.05.
      time[i] += dt * timeIncr[i];
      if (time[i] >= 1.0f) queueRemoval(i);
    }
    return;
  }
  // A zero life ends every element in this step and must be caught before the division below.
  if (initialLife == 0.0f) {
    for (uint32_t i = 0; i < size; ++i) queueRemoval(i);
    return;
  }
  const float rate = dt / initialLife;
  const float date = owner ? owner->getSystemDate() : 0.0f;
  // Nothing can die yet: no element is older than the system.
  if (initialLife - dt > date + 0.1f + 2.0f * rate) {
    // With a life of 5 s and a step of 0.1 s, rate is 0.02 and the death test is skipped while
    // date is below 4.76.
    addToAll(time.data(), size, rate);
    return;
  }
  for (uint32_t i = 0; i < size; ++i) {
    time[i] += rate;
    if (time[i] >= 1.0f) queueRemoval(i);
  }
}

void CPSLocated::runEmitters(uint32_t first, bool onlyNew) {
  const float date = owner ? owner->getSystemDate() : 0.0f;
  for (CPSLocatedBindable* bindable : bindables) {
    if (!bindable->isActive() || bindable->getType() != PSEmitter) continue;
    auto* emitter = static_cast<CPSEmitter*>(bindable);
    emitter->processTriggerRequest();
    switch (emitter->getEmissionType()) {
      case CPSEmitter::Regular:
        emitter->emitRegular(first);
        break;
      case CPSEmitter::Once:
        // Elements present at date zero emit in the first pass; those spawned later emit in the
        // pass over new elements.
        if (date == 0.0f || onlyNew) emitter->emitOnce(first);
        break;
      default:
        break;
    }
  }
}

void CPSLocated::applyCollisions() {
  CPSStepState& state = getStepState();
  for (CPSCollisionInfo* info = state.collidedHead; info; info = info->next) {
    const uint32_t i = info->index;
    if (!lastForever && time[i] >= 1.0f) {
      const float speedNorm = speed[i].norm();
      const float c = speedNorm > 0.0f ? info->dist / speedNorm : 0.0f;
      if (time[i] / timeIncr[i] - c * state.realTimeRatio >= 1.0f) {
        info->dist = -1.0f;  // it died before it got there
        continue;
      }
    }
    pos[i] = info->newPos;
    // After the swap newSpeed holds the speed before the bounce. getTimeFromCollisionToStepEnd
    // divides by it, so the swap must come before that call.
    std::swap(speed[i], info->newSpeed);
    if (!bindables.empty()) {
      const float t = getTimeFromCollisionToStepEnd(i, getAge(i));
      for (CPSLocatedBindable* bindable : bindables) bindable->onBounce(i, t);
    }
    const bool destroys = info->zone && info->zone->getCollisionBehaviour() == CPSZone::Destroy;
    // An element whose time has reached 1 was already queued when its age advanced or when it was
    // created.
    if (destroys && (lastForever || time[i] < 1.0f)) queueRemoval(i);
  }
}

float CPSLocated::getTimeFromCollisionToStepEnd(uint32_t i, float age) const {
  const CPSStepState& state = getStepState();
  // v is the part of the step that passed before the element was born: with a real step of 0.1 and
  // an age of 0.04 it is 0.06.
  float v = age < state.realStepTime ? state.realStepTime - age : 0.0f;
  if (state.realTimeRatio != 0.0f) v /= state.realTimeRatio;
  if (i >= state.collisionInfos.size()) return 0.0f;
  const CPSCollisionInfo& info = state.collisionInfos[i];
  const float s = info.newSpeed.norm();
  if (s == 0.0f) return 0.0f;
  // With a step of 0.1, v at 0, dist 0.3 and speed 5, the impact comes after 0.06 and leaves 0.04.
  return std::max(0.0f, state.stepTime - v - info.dist / s);
}

float CPSLocated::overshootSeconds(uint32_t j) const {
  // Converts the excess over a full life to seconds: a time of 1.05 with a life of 2 s gives 0.1
  // s.
  return lifeScheme ? (time[j] - 1.0f) / timeIncr[j] : (time[j] - 1.0f) * initialLife;
}

// Rewinds the element to its impact or its moment of death before removing it, and hands
// removeElement the time left in the step from then on.
void CPSLocated::removeDeadElement(uint32_t j, float ratio) {
  const CPSStepState& state = getStepState();
  const bool collided =
      nextPos && j < state.collisionInfos.size() && state.collisionInfos[j].dist != -1.0f;
  if (lastForever) {
    // Leaves size unchanged, which removeDeadElements recognises as nothing removed.
    if (!nextPos) return;
    if (collided)
      removeElement(j, getTimeFromCollisionToStepEnd(j, time[j]));
    else
      removeElement(j);
    return;
  }
  float t = 0.0f;
  if (collided) {
    const float age = lifeScheme ? time[j] / timeIncr[j] : time[j] * initialLife;
    t = getTimeFromCollisionToStepEnd(j, age);
    // Takes back the age gained after the impact, so that time is the age at the impact.
    time[j] -= lifeScheme ? t * timeIncr[j] : t / (initialLife == 0.0f ? 1.0f : initialLife);
    time[j] = std::clamp(time[j], 0.0f, 1.0f);
  } else if (time[j] > 1.0f) {
    const float o = overshootSeconds(j);
    if (nextPos) {
      pos[j] -= speed[j] * (o * ratio);
      t = o;
    } else if (parametricMotion) {
      // The date of death: the end of this step less the overshoot.
      const float date = (owner ? owner->getSystemDate() : 0.0f) + state.realStepTime - o;
      evalParametricPositions(date, 1.0f, 1, j, &pos[j], sizeof(Util::CVector));
      t = o * ratio;
    } else {
      t = o * ratio;
      pos[j] -= t * speed[j];
    }
    time[j] = 0.9999f;
  }
  removeElement(j, t);
}

void CPSLocated::removeDeadElements() {
  CPSStepState& state = getStepState();
  const float ratio = state.realStepTime != 0.0f ? state.stepTime / state.realStepTime : 1.0f;
  std::vector<uint32_t>& list = state.removalList;
  std::vector<int32_t>& where = state.removalIndex;
  // The size is read again on each turn, so entries queued during a removal are handled too.
  for (size_t k = 0; k < list.size(); ++k) {
    const uint32_t j = list[k];
    const uint32_t before = size;
    removeDeadElement(j, ratio);
    if (size == before) {  // nothing removed (a lasting located without collision data)
      where[j] = -1;
      continue;
    }
    // The former last element now sits at j: its queue entry must follow it.
    const uint32_t moved = size;
    // With ten elements, removing 3 brings 9 to index 3. If 9 was queued, its entry in the list is
    // rewritten to 3; otherwise a stale 9 would name an index past the end.
    if (moved != j) {
      where[j] = where[moved];
      if (where[j] != -1) list[size_t(where[j])] = j;
    } else {
      where[j] = -1;
    }
    where[moved] = -1;
  }
  list.clear();
}

void CPSLocated::addSpawnedElements() {
  CPSStepState& state = getStepState();
  CSpawnVect& list = state.getSpawnList(index);
  if (list.spawns.empty()) return;
  size_t count = list.spawns.size();
  if (!(owner && owner->getSpawnUnlimited())) {
    if (state.creationPos.size() < maxSize) state.creationPos.resize(maxSize);
    // With maxSize 100 and 98 elements, five spawns yield two; the others are dropped when the
    // list is cleared. The comparison keeps the unsigned subtraction from wrapping.
    count = std::min<size_t>(count, maxSize > size ? maxSize - size : 0);
  }
  for (size_t k = 0; k < count; ++k) {
    const int32_t created = createElement(list.spawns[k], false, state.stepTime);
    if (created >= 0 && !lastForever && time[uint32_t(created)] >= 1.0f)
      queueRemoval(uint32_t(created));
  }
  list.spawns.clear();
}

// A new element's path runs from its creation position to its current one, so zones test that
// segment and no swap is needed.
void CPSLocated::collideNewElements(uint32_t first) {
  if (first >= size) return;
  CPSStepState& state = getStepState();
  if (state.creationPos.size() < size) state.creationPos.resize(size);
  for (CPSLocatedBindable* targeter : targeters)
    if (targeter->getType() == PSZone)
      static_cast<CPSZone*>(targeter)->computeCollisions(*this, first, &state.creationPos[first],
                                                         &pos[first]);
}

void CPSLocated::applyForces() {
  for (CPSLocatedBindable* targeter : targeters)
    if (targeter->getType() == PSForce) static_cast<CPSForce*>(targeter)->computeForces(*this);
}

void CPSLocated::reduceForDistance() {
  if (getStepState().stepTime <= 0.0f || !owner) return;
  const uint32_t keep = uint32_t(owner->getLODFactor() * float(maxSize));
  if (size <= keep) return;
  const uint32_t r1 = uint32_t(Util::rand15());
  const uint32_t r2 = uint32_t(Util::rand15());
  // With keep at zero both b and c are zero, and element 0 is removed until none remain.
  uint32_t b = keep ? r1 % keep : 0;
  const uint32_t c = keep ? r2 % keep : 0;
  // Elements are taken out at a stride over the kept range, so the survivors stay spread.
  do {
    removeElement(b);
    b += c;
    // Both b and c are below keep, so their sum is below twice keep and one subtraction brings it
    // back into range.
    if (b >= keep) b -= keep;
  } while (size != keep);
}

// ---------------------------------------------------------------- closed-form motion

void CPSLocated::enableParametricMotion(bool on) {
  if (on == parametricMotion) return;
  if (on) {
    const float date = owner ? owner->getSystemDate() : 0.0f;
    parametricInfos.clear();
    parametricInfos.resize(maxSize);
    // The present position, speed and date become the start of the closed-form path, so the motion
    // continues from where it is.
    for (uint32_t i = 0; i < size; ++i)
      parametricInfos.insert(CPSParametricInfo(pos[i], speed[i], date));
  } else {
    parametricInfos.clear();
  }
  parametricMotion = on;
  for (CPSLocatedBindable* bindable : bindables) bindable->onMotionTypeChanged(on);
}

void CPSLocated::performParametricMotion(float date) {
  if (size == 0) return;
  if (integrableForces.empty()) {
    for (uint32_t i = 0; i < size; ++i) {
      const CPSParametricInfo& info = parametricInfos[i];
      pos[i] = info.pos + (date - info.date) * info.speed;
    }
    return;
  }
  // The first force is called without accumulation and the later ones with it, so their
  // contributions combine over one base.
  bool accumulate = false;
  for (CPSForce* force : integrableForces) {
    force->closedFormMotion(*this, date, 0, pos.data(), speed.data(), size, sizeof(Util::CVector),
                            sizeof(Util::CVector), accumulate);
    accumulate = true;
  }
}

void CPSLocated::evalParametricPositions(float startDate, float dateStep, uint32_t count,
                                         uint32_t i, Util::CVector* dest, uint32_t stride) {
  if (!integrableForces.empty()) {
    bool accumulate = false;
    for (CPSForce* force : integrableForces) {
      force->closedFormTrail(*this, i, startDate, dateStep, count, dest, stride, accumulate);
      accumulate = true;
    }
    return;
  }
  const CPSParametricInfo& info = parametricInfos[i];
  // stride counts bytes, so the positions can be written into a field of larger records.
  auto* out = reinterpret_cast<uint8_t*>(dest);
  float date = startDate;
  for (uint32_t n = 0; n < count; ++n, date += dateStep, out += stride) {
    auto* target = reinterpret_cast<Util::CVector*>(out);
    // Dates before the element existed see it where it started.
    *target = date <= info.date ? info.pos : info.pos + (date - info.date) * info.speed;
  }
}

}  // namespace FXLIB
