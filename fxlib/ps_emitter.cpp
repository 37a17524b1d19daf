/*
 * Makes the elements of the owner located give birth to elements of another one, the emitted
 * located: at regular periods, in a single burst, on death, on bounce or on request. The phase
 * array, and the emission counts when there is a limit, run parallel to the owner's elements, and
 * the element hooks keep them so. The emission paths end in spawn, which queues requests with a
 * time offset, or in spawnNow, which creates elements at once; both take position and speed from
 * emit. The emitted located knows its emitters as targeters, so a change of target must update
 * both sides.
 */
#include "fxlib/ps_emitter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>

#include "fxlib/particle_system.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_util.h"
#include "util/base/trace.h"

namespace FXLIB {

namespace {

const char* const EmittedTypeRefusal =
    "<CPSLocated::setEmittedType> Can't set new emitted type : this causes the system to last "
    "forever, and it has been flagged with 'BypassMaxNumIntegrationSteps'. New emitted type is "
    "not set";
const char* const NoOwnerWarning =
    "<CPSEmitter::testEmitForever> The emitter should be inserted in a CPSLocated instance for "
    "this call to work.";
// Tabs as the message has always held them.
const char* const MaxCountRefusal =
    "<CPSEmitter::setMaxEmissionCount> can't set max emission count to %d  \t\t\t\t\t   with the "
    "current configuration : the system has been flagged with     \t\t\t\t\t   "
    "'BypassMaxNumIntegrationSteps', and should have a finite duration.    \t\t\t\t\t   The new "
    "value is not set";

// Per-element values are computed for runs of at most this many elements.
constexpr uint32_t PeriodBatch = 512;
// More emissions than one step can place: pastPositions keeps no more than the emitted
// located holds. A power of two, exact as a float.
constexpr float MaxEmissionsPerStep = 16777216.0f;

// %g keeps a tiny value from printing as 0.
std::string floatText(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", double(value));
  return text;
}

}  // namespace

CPSEmitter::CPSEmitter() = default;

CPSEmitter::~CPSEmitter() {
  // The located would otherwise keep a pointer to a destroyed emitter.
  if (emittedType) emittedType->removeTargeter(this);
}

void CPSEmitter::step(uint32_t pass) {
  if (pass == 3) update();
}

void CPSEmitter::unlinkEmittedType() {
  if (emittedType) emittedType->removeTargeter(this);
  emittedType = nullptr;
}

void CPSEmitter::detachTarget(CPSLocated* located) {
  (void)located;
  // An emitter has a single target, so there is no need to look at which located is going.
  unlinkEmittedType();
}

void CPSEmitter::dropReferencesTo(const CParticleSystemProcess* process) {
  if (emittedType && static_cast<const CParticleSystemProcess*>(emittedType) == process)
    unlinkEmittedType();
}

void CPSEmitter::dropAllReferences() { unlinkEmittedType(); }

bool CPSEmitter::hasInstances() const { return owner && owner->getSize() > 0; }

// ---------------------------------------------------------------- configuration

bool CPSEmitter::setEmittedType(CPSLocated* located) {
  CPSLocated* previous = emittedType;
  if (emittedType) emittedType->removeTargeter(this);
  // The new link is made before the checks, so that the system is judged as it would be with the
  // link in place.
  if (located) located->addTargeter(this);
  emittedType = located;
  CParticleSystem* system = getOwnerSystem();
  if (system && located) {
    // A system that bypasses the step limit must be able to finish; any other must only be free of
    // loops. Clearing the target, or setting one outside a system, is accepted unchecked.
    const bool fine =
        system->getBypassMaxNumIntegrationSteps() ? system->canFinish() : !system->hasLoop();
    if (!fine) {
      // Both sides of the link go back to what they were: the refused located forgets this emitter
      // and the previous one knows it again.
      located->removeTargeter(this);
      if (previous) previous->addTargeter(this);
      emittedType = previous;
      Util::debugLog(std::string(EmittedTypeRefusal));
      return false;
    }
  }
  return true;
}

bool CPSEmitter::setEmissionType(uint32_t type) {
  CParticleSystem* system = getOwnerSystem();
  if (system && system->getBypassMaxNumIntegrationSteps()) {
    const uint32_t previous = emissionType;
    // testEmitForever reads the member, so the new type is stored for the test and taken back on
    // refusal.
    emissionType = type;
    if (testEmitForever()) {
      emissionType = previous;
      return false;
    }
  }
  emissionType = type;
  return true;
}

bool CPSEmitter::setMaxEmissionCount(uint8_t count) {
  // An unchanged limit returns early and so keeps the emissions counted so far.
  if (count == maxEmissionCount) return true;
  CParticleSystem* system = getOwnerSystem();
  // Without a system there is nothing to guard: the value is only stored.
  if (system && system->getBypassMaxNumIntegrationSteps()) {
    const uint8_t previous = maxEmissionCount;
    maxEmissionCount = count;
    if (testEmitForever()) {
      maxEmissionCount = previous;
      Util::debugLog(MaxCountRefusal, int(count));
      return false;
    }
  }
  maxEmissionCount = count;
  // Every count starts again from 0, so elements that had used up the old limit can emit again
  // under the new one.
  updateEmissionCounts();
  return true;
}

void CPSEmitter::setPeriod(float seconds) {
  // A maker takes precedence over the constant in periodsFor, so it has to go for the constant to
  // count.
  periodMaker.reset();
  period = seconds;
}

void CPSEmitter::setPeriodScheme(CPSAttribMaker<float>* scheme) {
  // The emitter owns the scheme from here on and deletes the one before; null goes back to the
  // constant period. A scheme with memory holds a value per element, so it is sized to the owner
  // at once.
  periodMaker.reset(scheme);
  if (scheme && scheme->hasMemory() && owner) scheme->resize(owner->getMaxSize(), owner->getSize());
}

void CPSEmitter::setGenNb(uint32_t count) {
  generationNumberMaker.reset();
  generationNumber = count;
}

void CPSEmitter::setGenNbScheme(CPSAttribMaker<uint32_t>* scheme) {
  // Ownership and sizing are as for the period scheme; null goes back to the constant number.
  generationNumberMaker.reset(scheme);
  if (scheme && scheme->hasMemory() && owner) scheme->resize(owner->getMaxSize(), owner->getSize());
}

void CPSEmitter::setEmitDelay(float seconds) { emitDelay = seconds; }

bool CPSEmitter::usesUserMatrix() const {
  // The emitter's own matrix mode has effect only without the speed basis, so a user matrix chosen
  // under the speed basis is not counted as used.
  return !(flags & SpeedBasisFlag) && (flags & OwnMatrixModeFlag) &&
         emissionMatrixMode == PSUserMatrix;
}

void CPSEmitter::setUserMatrixUse(bool before) {
  // Callers pass the state from before their change, and only a difference moves the system's
  // usage count. Turning the speed basis on over an active user matrix releases one use; turning
  // it on a second time releases nothing.
  const bool now = usesUserMatrix();
  CParticleSystem* system = getOwnerSystem();
  if (!system || now == before) return;
  if (now)
    system->addUserMatrixUsage(1);
  else
    system->releaseUserMatrixUsage(1);
}

void CPSEmitter::setSpeedBasisEmission(bool on) {
  // Must be read before the flag changes, or the transition would go unnoticed.
  const bool before = usesUserMatrix();
  setFlag(SpeedBasisFlag, on);
  setUserMatrixUse(before);
}

void CPSEmitter::setUseOwnEmissionMatrixMode(bool on) {
  const bool before = usesUserMatrix();
  setFlag(OwnMatrixModeFlag, on);
  setUserMatrixUse(before);
}

void CPSEmitter::setEmissionMatrixMode(uint32_t mode) {
  const bool before = usesUserMatrix();
  emissionMatrixMode = mode;
  setUserMatrixUse(before);
}

bool CPSEmitter::testEmitForever() const {
  if (!owner) {
    Util::debugLog(std::string(NoOwnerWarning));
    // With no owner the answer cannot be known, so the cautious one is given and setters that test
    // it refuse.
    return true;
  }
  if (!owner->getLastForever()) return false;
  switch (emissionType) {
    case Regular:
    case OnBounce:
    case ExternEmit:
      // The owner's elements never end here, so only a limit on emissions can stop them.
      return maxEmissionCount == 0;
    case OnDeath:
      // The emission limit makes no difference for this type.
      return true;
    default:
      return false;
  }
}

bool CPSEmitter::hasEmissionLoop() const {
  if (!emittedType || !owner) return false;
  // Walks the graph of emitted locateds from the target, looking for the way back to the owner. If
  // A emits B and B emits A, the walk for A's emitter starts at B, queues A and returns true.
  std::set<const CPSLocated*> seen;
  std::vector<const CPSLocated*> pending{emittedType};
  while (!pending.empty()) {
    const CPSLocated* located = pending.back();
    pending.pop_back();
    if (located == owner) return true;
    // Without the set, a loop that does not pass through the owner would keep the walk going for
    // good. Such a loop gives false here.
    if (!seen.insert(located).second) continue;
    for (uint32_t i = 0; i < located->getNbBoundObjects(); ++i) {
      const CPSLocatedBindable* bindable = located->getBoundObject(i);
      if (bindable->getType() != PSEmitter) continue;
      if (CPSLocated* next = static_cast<const CPSEmitter*>(bindable)->getEmittedType())
        pending.push_back(next);
    }
  }
  return false;
}

void CPSEmitter::updateEmissionCounts() {
  // Counts exist only while there is a limit and an owner; an empty array stands for no limit.
  if (maxEmissionCount == 0 || !owner) {
    emissionCounts.clear();
    emissionCounts.resize(0);
    return;
  }
  // Room for the full capacity first, then a 0 for each living element, so that indices match the
  // owner's and onElementCreated can append.
  emissionCounts.resize(owner->getMaxSize());
  emissionCounts.clear();
  for (uint32_t i = 0; i < owner->getSize(); ++i) emissionCounts.insert(0);
}

// ---------------------------------------------------------------- element hooks

void CPSEmitter::onElementCreated(const CPSEmitterInfo& info) {
  // A phase of 0 makes the new element wait the delay and a full period before its first regular
  // emission.
  phase.insert(0.0f);
  if (maxEmissionCount != 0) emissionCounts.insert(0);
  if (periodMaker && periodMaker->hasMemory()) periodMaker->newElement(info);
  if (generationNumberMaker && generationNumberMaker->hasMemory())
    generationNumberMaker->newElement(info);
}

void CPSEmitter::onElementRemoved(uint32_t index, float timeToStepEnd) {
  // The spawn comes before dropElement, because the generation number and the position are still
  // read at this index. This overload queues with the time left in the step; the one without a
  // time creates the elements at once.
  if (emissionType == OnDeath && emittedType && active)
    spawn(index, generationOf(index), owner->getPos()[index], timeToStepEnd);
  dropElement(index);
}

void CPSEmitter::onElementRemoved(uint32_t index) {
  if (emissionType == OnDeath && emittedType && active) spawnNow(index, generationOf(index));
  dropElement(index);
}

void CPSEmitter::dropElement(uint32_t index) {
  if (periodMaker && periodMaker->hasMemory()) periodMaker->deleteElement(index);
  if (generationNumberMaker && generationNumberMaker->hasMemory())
    generationNumberMaker->deleteElement(index);
  // The bounds tests matter for the counts above all, which are empty when there is no limit.
  if (index < phase.getSize()) phase.remove(index);
  if (index < emissionCounts.getSize()) emissionCounts.remove(index);
}

void CPSEmitter::onResize(uint32_t capacity) {
  const uint32_t size = owner ? owner->getSize() : 0;
  if (periodMaker && periodMaker->hasMemory()) periodMaker->resize(capacity, size);
  if (generationNumberMaker && generationNumberMaker->hasMemory())
    generationNumberMaker->resize(capacity, size);
  phase.resize(capacity);
  emissionCounts.resize(maxEmissionCount ? capacity : 0);
}

void CPSEmitter::onBounce(uint32_t index, float timeToStepEnd) {
  if (emissionType == OnBounce && emittedType)
    spawn(index, generationOf(index), owner->getPos()[index], timeToStepEnd);
}

void CPSEmitter::setOwner(CPSLocated* located) {
  CPSLocatedBindable::setOwner(located);
  // The counts belong to the elements of one owner, so they are laid out again, from 0, for the
  // new one.
  updateEmissionCounts();
}

// ---------------------------------------------------------------- spawning

float CPSEmitter::emissionFactor() const {
  const CParticleSystem* system = getOwnerSystem();
  // 1 leaves the emission as configured. The automatic ratio thins it only when the system does
  // not apply that ratio per particle and this emitter has not opted out.
  if (!system || (flags & BypassLODFlag)) return 1.0f;
  if (system->getAutoCount() && !system->getAutoCountPerParticle())
    return system->getAutoCountRatio();
  return 1.0f;
}

uint32_t CPSEmitter::generationOf(uint32_t index) {
  return generationNumberMaker ? generationNumberMaker->get(owner, index) : generationNumber;
}

uint32_t CPSEmitter::spawnMatrixMode() const {
  // Both options mix the owner element's speed into the emitted one, so the new element has to
  // live in the owner's space; the emitter's own mode is then ignored.
  if ((flags & SpeedBasisFlag) || speedInheritance != 0.0f) return owner->getMatrixMode();
  if (flags & OwnMatrixModeFlag) return emissionMatrixMode;
  return owner->getMatrixMode();
}

void CPSEmitter::shapeSpeed(uint32_t index, Util::CVector& speed) const {
  const Util::CVector& elementSpeed = owner->getSpeed()[index];
  // The rotation comes before the inheritance, or the inherited part would be turned as well. With
  // an inheritance of 0.5, an element speed of (2, 0, 0) adds (1, 0, 0).
  if (flags & SpeedBasisFlag) speed = makeBasisFromDirection(elementSpeed).m * speed;
  if (speedInheritance != 0.0f) speed += speedInheritance * elementSpeed;
}

void CPSEmitter::spawn(uint32_t index, uint32_t n, const Util::CVector& source, float timeOffset) {
  const uint32_t mode = spawnMatrixMode();
  // A generation number read from a file may ask for billions: what cannot be queued is not made.
  n = std::min(n, emittedType->spawnRoom());
  for (uint32_t k = 0; k < n; ++k) {
    Util::CVector pos, speed;
    emit(source, index, pos, speed);
    shapeSpeed(index, speed);
    // A refused request ends the batch; the remaining elements are dropped, not kept for a later
    // step.
    if (!emittedType->queueSpawn(pos, speed, owner, index, mode, timeOffset)) break;
  }
}

void CPSEmitter::spawnNow(uint32_t index, uint32_t n) {
  const uint32_t mode = spawnMatrixMode();
  // A copy, not a reference, so all the elements start from the same point whatever createElement
  // does to the located.
  const Util::CVector source = owner->getPos()[index];
  for (uint32_t k = 0; k < n; ++k) {
    Util::CVector pos, speed;
    emit(source, index, pos, speed);
    shapeSpeed(index, speed);
    if (emittedType->createElement(pos, speed, owner, index, mode, true) < 0) break;  // full
  }
}

void CPSEmitter::emitImmediately(uint32_t index, uint32_t multiplier) {
  if (!emittedType || !owner) return;
  spawnNow(index, multiplier * generationOf(index));
}

void CPSEmitter::lowerPhase(uint32_t index, float amount) {
  // Puts off the next emission: with period 1, lowering a phase of 0.8 by 0.3 leaves 0.5 to wait
  // instead of 0.2.
  if (index < phase.getSize()) phase[index] -= amount;
}

void CPSEmitter::processTriggerRequest() {
  // With no target or owner the request stays pending, since the flag is cleared only after the
  // burst.
  if (!(flags & TriggerFlag) || !emittedType || !owner) return;
  const float f = emissionFactor();
  for (uint32_t i = 0; i < owner->getSize(); ++i) {
    const uint32_t g = generationOf(i);
    // The scaled number is cut to an integer but held to at least 1: 3 * 0.25 = 0.75 would
    // otherwise emit nothing.
    const uint32_t n = std::max(1u, uint32_t(float(g) * f));
    spawn(i, n, owner->getPos()[i], 0.0f);
  }
  flags &= uint8_t(~TriggerFlag);
}

void CPSEmitter::emitOnce(uint32_t first) {
  if (!emittedType || !owner) return;
  // A constant number of 0 must stop here, because the minimum of 1 below would turn it into an
  // emission.
  if (!generationNumberMaker && generationNumber == 0) return;
  const CPSStepState& state = getStepState();
  const float f = emissionFactor();
  for (uint32_t i = first; i < owner->getSize(); ++i) {
    // The burst leaves from where the element was a step ago: its initial position in parametric
    // motion, otherwise the current one with a step of movement taken back.
    const Util::CVector source = owner->isParametricMotion()
                                     ? owner->getParametricInfos()[i].pos
                                     : owner->getPos()[i] - state.stepTime * owner->getSpeed()[i];
    const float keptPhase = phase[i];
    // The phase is 0 for anything read during the burst, and the kept value returns afterwards so
    // that regular timing goes on as before.
    phase[i] = 0.0f;
    const uint32_t g = generationOf(i);
    uint32_t n = uint32_t(f * float(g));
    if (generationNumberMaker ? g == 0 : false) n = 0;
    // Only a constant number is raised to 1. With f = 0.25 and a number of 2, the product 0.5 is
    // cut to 0: a constant still emits one element, a maker none.
    if (!generationNumberMaker) n = std::max(1u, n);
    n = std::min(n, emittedType->getMaxSize());
    // A ratio of 0 would divide the age by zero, so it counts as 1.
    const float ratio = state.realTimeRatio != 0.0f ? state.realTimeRatio : 1.0f;
    spawn(i, n, source, owner->getAge(i) / ratio);
    phase[i] = keptPhase;
  }
}

// ---------------------------------------------------------------- regular emission

const float* CPSEmitter::periodsFor(uint32_t first, uint32_t count, std::vector<float>& buffer) {
  // The result points either into buffer or to storage of the maker's, so use it before the next
  // call and do not write through it.
  const CParticleSystem* system = getOwnerSystem();
  const bool guard = system && system->getMinEmissionPeriod();
  buffer.resize(count);
  if (!periodMaker) {
    std::fill(buffer.begin(), buffer.end(), guard && period == 0.0f ? MinPeriod : period);
    return buffer.data();
  }
  const float* values = static_cast<const float*>(
      periodMaker->make(owner, first, buffer.data(), 4, count, true, 0x10000, false));
  // The search for zeros is worth its time only when the maker's range includes 0.
  if (guard && values == buffer.data() && periodMaker->getMinValue() <= 0.0f &&
      periodMaker->getMaxValue() >= 0.0f)
    std::replace(buffer.begin(), buffer.end(), 0.0f, MinPeriod);
  return values;
}

void CPSEmitter::emitRegular(uint32_t first) {
  if (!emittedType || !owner || owner->getSize() == 0) return;
  if (getStepState().stepTime == 0.0f) return;
  const float f = emissionFactor();
  if (!(flags & ConsistentFlag)) {
    simpleEmission(first, f);
    return;
  }
  // A factor of 0 must not go further, because the consistent path divides the period by it.
  if (f == 0.0f) return;
  consistentEmission(first, f);
}

// Emits at most once per element and step, from its current position, however many periods have
// passed.
void CPSEmitter::simpleEmission(uint32_t first, float f) {
  const float dt = getStepState().stepTime;
  const float delay = emitDelay;
  std::vector<float> buffer;
  for (uint32_t start = first; start < owner->getSize(); start += PeriodBatch) {
    const uint32_t count = std::min(PeriodBatch, owner->getSize() - start);
    const float* periods = periodsFor(start, count, buffer);
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t i = start + k;
      if (maxEmissionCount != 0) {
        // The limit shrinks with the factor but never below 1: 10 emissions at 0.25 give 2.5, cut
        // to 2.
        const uint8_t cap = uint8_t(std::max(1.0f, float(maxEmissionCount) * f));
        if (emissionCounts[i] >= cap) {
          // Marks the element as finished for the full limit too, so it does not start emitting
          // again when the factor rises.
          if (f < 1.0f) emissionCounts[i] = maxEmissionCount;
          continue;
        }
      }
      float& p = phase[i];
      if (delay == 0.0f) {
        p += f * dt;
      } else if (f < 1.0f) {
        if (p < delay) {
          p += dt;
          if (p < delay) continue;
          // The delay runs at full speed and only the time beyond it is scaled. With delay 1,
          // phase 1.2 and factor 0.5, the phase becomes 1 + 0.5 * 0.2 = 1.1.
          p = delay + f * (p - delay);
        } else {
          p += f * dt;
        }
      } else {
        p += dt;
      }
      const float P = periods[k];
      if (p < P + delay) continue;
      // Takes off whole periods and keeps the remainder, so the rhythm does not drift. With delay
      // 1, period 0.5 and phase 2.2, two periods go and 1.2 stays; since the phase stays at or
      // above the delay, the delay is not waited for again. A period of 0 cannot be divided by and
      // emits on each step.
      if (P != 0.0f) p -= std::floor((p - delay) / P) * P;
      const uint32_t g = generationOf(i);
      // The period is used up, but an empty emission does not count against the limit.
      if (g == 0) continue;
      const uint32_t n = f < 1.0f ? std::max(1u, uint32_t(f * float(g))) : g;
      spawn(i, n, owner->getPos()[i], 0.0f);
      if (maxEmissionCount != 0) ++emissionCounts[i];
    }
  }
}

void CPSEmitter::consistentEmission(uint32_t first, float f) {
  std::vector<float> buffer;
  for (uint32_t start = first; start < owner->getSize(); start += PeriodBatch) {
    const uint32_t count = std::min(PeriodBatch, owner->getSize() - start);
    const float* periods = periodsFor(start, count, buffer);
    for (uint32_t k = 0; k < count; ++k) emitConsistently(start + k, periods[k], f);
  }
}

// Makes up for every emission that fell due during the step, each at the place and time where it
// should have happened, so the trail does not depend on the step length.
void CPSEmitter::emitConsistently(uint32_t i, float P, float f) {
  const float dt = getStepState().stepTime;
  const float delay = emitDelay;
  const bool scaled = f < 1.0f;
  if (maxEmissionCount != 0) {
    const uint8_t cap =
        scaled ? uint8_t(std::max(1.0f, float(maxEmissionCount) * f)) : maxEmissionCount;
    if (emissionCounts[i] >= cap) {
      if (scaled) emissionCounts[i] = maxEmissionCount;
      return;
    }
  }
  float& p = phase[i];
  if (!scaled) {
    p += dt;
  } else if (delay == 0.0f) {
    p += f * dt;
  } else if (p < delay) {
    p += dt;
    if (p < delay) return;
    p = delay + f * (p - delay);
  } else {
    p += f * dt;
  }
  if (p < P + delay) return;
  uint32_t g = generationOf(i);
  if (scaled) {
    if (g == 0) return;
    g = std::max(1u, uint32_t(f * float(g)));
  }
  // With no period there are no past moments to spread over: one emission per step, from the
  // current position.
  if (P == 0.0f) {
    spawn(i, g, owner->getPos()[i], 0.0f);
    if (maxEmissionCount != 0) ++emissionCounts[i];
    return;
  }
  // Keeps the backlog to what one step can make due, for example after the period was shortened.
  // With period 0.1, step 0.25 and no delay, a phase of 5 is cut to 0.35, which makes 3 emissions
  // instead of 50.
  p = std::min(p, P + (scaled ? f * dt : dt) + delay);
  const float due = std::floor((p - delay) / P);
  // A NaN here would stay in the phase and stop the element for good.
  if (std::isfinite(due)) p -= due * P;
  // A tiny period from a maker asks for more emissions than an int64_t holds.
  int64_t emissions = due > 0.0f ? int64_t(std::min(due, MaxEmissionsPerStep)) : 0;
  // The remainder is the age of the latest emission. Continuing the example, 0.35 less three
  // periods leaves 0.05, so the emissions are 0.05, 0.15 and 0.25 old.
  const float t = std::max(p - delay, 0.0f);
  if (maxEmissionCount != 0) {
    // Summed in 64 bits because the stored count is a byte and would wrap. With 8 of 10 used and 5
    // due, the total is 13, so 2 are made and the count stops at 10.
    const int64_t total = int64_t(emissionCounts[i]) + emissions;
    if (total > maxEmissionCount) emissions -= total - maxEmissionCount;
    emissionCounts[i] = uint8_t(std::min<int64_t>(total, maxEmissionCount));
  }
  if (emissions <= 0) return;
  // A scaled phase advances at f, so emissions lie further apart in time: a period of 0.1 at 0.5
  // gives 0.2.
  const float spacing = scaled ? P / f : P;
  std::vector<Util::CVector> positions;
  pastPositions(i, uint32_t(emissions), t, spacing, positions);
  const uint32_t k = uint32_t(positions.size());
  // The most recent emission first, then each earlier one a spacing further back.
  for (uint32_t j = k; j-- > 0;) spawn(i, g, positions[j], t + float(k - 1 - j) * spacing);
}

// Fills out from oldest to newest: the last entry is the position t ago, and each one before it
// lies another spacing back. When k is cut to the emitted located's capacity, the oldest emissions
// are the ones lost.
void CPSEmitter::pastPositions(uint32_t i, uint32_t k, float t, float spacing,
                               std::vector<Util::CVector>& out) const {
  k = std::max(1u, std::min(k, emittedType->getMaxSize()));
  out.resize(k);
  if (owner->isParametricMotion()) {
    const CPSStepState& state = getStepState();
    // The date at the end of the step, from which the ages are counted back.
    const float ds = owner->getOwner()->getSystemDate() + state.realStepTime;
    for (uint32_t j = 0; j < k; ++j)
      owner->evalParametricPositions(ds - t - float(k - 1 - j) * spacing, 1.0f, 1, i, &out[j],
                                     sizeof(Util::CVector));
    return;
  }
  // Other motion is traced back in a straight line at the current speed. With x = 5, speed 10, t =
  // 0.05 and spacing 0.1, the positions are 4.5, 3.5 and 2.5.
  const Util::CVector& v = owner->getSpeed()[i];
  Util::CVector p = owner->getPos()[i] - t * v;
  for (uint32_t j = k; j-- > 0;) {
    out[j] = p;
    p -= spacing * v;
  }
}

// ---------------------------------------------------------------- record

void CPSEmitter::serial(Util::IMStream& stream) {
  // The order of the calls below is the layout of the record. Later additions are read only from
  // versions that have them, so older records leave those members as they were.
  const uint32_t version = stream.serialVersion(StreamVersion);
  const bool reading = stream.isReading();
  CPSLocatedBindable::serial(stream);
  CPSLocated* target = emittedType;
  // The old target must forget this emitter before the member is overwritten, or it would keep a
  // targeter that no longer points to it.
  if (reading && emittedType) unlinkEmittedType();
  stream.serialLinkPtr(target);
  if (reading) {
    emittedType = target;
    if (emittedType) emittedType->linkTargeterRead(this);
  }
  phase.serial(stream);
  if (reading && owner) {
    // One phase per element of the located, with room for as many as it may hold.
    if (phase.getSize() != owner->getSize())
      throw Util::EStreamFormatException(
          "corrupt stream: emitter phases for " + std::to_string(phase.getSize()) +
          " elements of a located holding " + std::to_string(owner->getSize()));
    if (phase.getMaxSize() < owner->getMaxSize()) phase.resize(owner->getMaxSize());
  }
  stream.serial(speedInheritance);
  bool speedBasis = flags & SpeedBasisFlag;
  stream.serial(speedBasis);
  if (reading) setFlag(SpeedBasisFlag, speedBasis);
  stream.serial(emissionType);
  // Period, delay and limit are in the record only for regular emission; for the other types they
  // are neither written nor read.
  if (emissionType == Regular) {
    bool hasMaker = periodMaker != nullptr;
    stream.serial(hasMaker);
    if (hasMaker) {
      CPSAttribMaker<float>* maker = periodMaker.get();
      // The old maker is deleted and the local pointer cleared before the read, so no pointer to
      // it is left, and a read that throws leaves the emitter without a maker.
      if (reading) periodMaker.reset(), maker = nullptr;
      stream.serialOwnedPtr(maker);
      if (reading) periodMaker.reset(maker);
    } else {
      if (reading) periodMaker.reset();
      stream.serial(period);
      // 0 is a period (every step); what is not a length of time emits nothing sensible.
      if (reading && !(period >= 0.0f && std::isfinite(period)))
        throw Util::EStreamFormatException("corrupt stream: emitter period " + floatText(period));
    }
    if (version >= 3) {
      stream.serial(emitDelay);
      // Negative delays pass; only NaN and the infinities are refused, as they would spoil every
      // phase comparison.
      if (reading && !std::isfinite(emitDelay))
        throw Util::EStreamFormatException("corrupt stream: emitter delay " + floatText(emitDelay));
      stream.serial(maxEmissionCount);
      // The counts themselves are not in the record, so each element starts again from 0.
      if (reading) updateEmissionCounts();
    }
  }
  bool hasGenMaker = generationNumberMaker != nullptr;
  stream.serial(hasGenMaker);
  if (hasGenMaker) {
    CPSAttribMaker<uint32_t>* maker = generationNumberMaker.get();
    if (reading) generationNumberMaker.reset(), maker = nullptr;
    stream.serialOwnedPtr(maker);
    if (reading) generationNumberMaker.reset(maker);
  } else {
    if (reading) generationNumberMaker.reset();
    stream.serial(generationNumber);
  }
  // Versions 2 to 5 hold a single byte in place of the flag and mode that version 6 stores at the
  // end. A byte other than 0 means following the owner's matrix mode; 0 turns the emitter's own
  // mode on, with a value chosen from the owner's mode.
  if (version > 1 && version < 6) {
    uint8_t systemBasis = 0;
    stream.serial(systemBasis);
    if (systemBasis != 0) {
      setFlag(OwnMatrixModeFlag, false);
      emissionMatrixMode = 0;
    } else {
      setFlag(OwnMatrixModeFlag, true);
      emissionMatrixMode = owner && owner->getMatrixMode() == PSSystemMatrix ? 1 : 0;
    }
  }
  if (version >= 4) {
    // The flags share one byte, so each passes through a local bool to be stored as a field of its
    // own.
    bool consistent = flags & ConsistentFlag;
    stream.serial(consistent);
    if (reading) setFlag(ConsistentFlag, consistent);
  }
  if (version >= 5) {
    bool bypass = flags & BypassLODFlag;
    stream.serial(bypass);
    if (reading) setFlag(BypassLODFlag, bypass);
  }
  if (version >= 6) {
    bool own = flags & OwnMatrixModeFlag;
    stream.serial(own);
    if (reading) setFlag(OwnMatrixModeFlag, own);
    stream.serial(emissionMatrixMode);
  }
}

}  // namespace FXLIB
