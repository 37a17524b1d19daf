// Settings of a particle system: global values, user-parameter bindings, the destroy
// condition and lifetime, behaviour presets, view distance by count, emitter and particle
// queries.
#include <algorithm>
#include <map>
#include <set>

#include "fxlib/particle_system.h"
#include "fxlib/ps_emitter.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_particle.h"

namespace FXLIB {

namespace {

// Program-wide, shared by every system; entries are never removed, so handles stay valid.
std::map<std::string, float>& globalValues() {
  // Created on first use, so it is ready even for a call made during static initialisation.
  // Inserting into a map does not move its entries, which lets bindings hold plain pointers to
  // them.
  static std::map<std::string, float> values;
  return values;
}

std::map<std::string, Util::CVector>& globalVectorValues() {
  static std::map<std::string, Util::CVector> values;
  return values;
}

// Visits the processes that report isLocated, the test on which the downcast depends.
template <class TVisit>
void forEachLocated(const std::vector<CParticleSystemProcess*>& processes, TVisit visit) {
  for (CParticleSystemProcess* process : processes)
    if (process->isLocated()) visit(*static_cast<CPSLocated*>(process));
}

template <class TVisit>
void forEachBindable(const std::vector<CParticleSystemProcess*>& processes, TVisit visit) {
  forEachLocated(processes, [&](CPSLocated& located) {
    for (uint32_t i = 0; i < located.getNbBoundObjects(); ++i)
      visit(located, *located.getBoundObject(i));
  });
}

}  // namespace

// ---------------------------------------------------------------- ids

uint32_t CParticleSystem::getBindableIdAt(uint32_t n) const {
  // Ids have no random access, so this walks from the first one. An n past the end gives 0.
  auto it = bindableIds.begin();
  for (; it != bindableIds.end() && n > 0; ++it, --n) {
  }
  return it == bindableIds.end() ? 0 : it->first;
}

void CParticleSystem::getBindableIds(std::vector<uint32_t>& ids) const {
  ids.clear();
  for (const auto& entry : bindableIds) ids.push_back(entry.first);
}

// ---------------------------------------------------------------- global values

void CParticleSystem::bindGlobalValueToUserParam(const std::string& valueName, uint32_t n) {
  if (n >= 4) return;
  // An empty name removes the binding of parameter n.
  if (valueName.empty()) {
    if (!globalValueBindings) return;
    (*globalValueBindings)[n] = nullptr;
    const bool anyBound = std::any_of(globalValueBindings->begin(), globalValueBindings->end(),
                                      [](const auto* entry) { return entry != nullptr; });
    // Dropping the array with its last binding lets copyGlobalValues return at once for systems
    // that bind nothing.
    if (!anyBound) globalValueBindings.reset();
    return;
  }
  if (!globalValueBindings) {
    globalValueBindings =
        std::make_unique<std::array<const std::pair<const std::string, float>*, 4>>();
    globalValueBindings->fill(nullptr);
  }
  // emplace leaves an existing entry alone: a value already set to 0.7 stays 0.7, while a new name
  // starts at 0. The binding points at the entry itself, so later changes are seen without binding
  // again.
  auto it = globalValues().emplace(valueName, 0.0f).first;
  (*globalValueBindings)[n] = &*it;
}

std::string CParticleSystem::getGlobalValueName(uint32_t n) const {
  if (!globalValueBindings || n >= 4 || !(*globalValueBindings)[n]) return std::string();
  return (*globalValueBindings)[n]->first;
}

void CParticleSystem::setUserParamBypass(uint32_t n, bool on) {
  if (n >= 4) return;
  // One bit per parameter: n = 2 uses bit value 4. While it is set, copyGlobalValues skips that
  // parameter and its own value stands, but the binding is kept.
  const uint8_t bit = uint8_t(1u << n);
  globalValueBindingBypass =
      on ? uint8_t(globalValueBindingBypass | bit) : uint8_t(globalValueBindingBypass & ~bit);
}

// Run at the start of each simulation pass that has time to simulate, so a global value changed
// between passes takes effect at the next one.
void CParticleSystem::copyGlobalValues() {
  if (!globalValueBindings) return;
  for (uint32_t n = 0; n < 4; ++n) {
    const auto* entry = (*globalValueBindings)[n];
    if (entry && !(globalValueBindingBypass & (1u << n))) userParams[n] = entry->second;
  }
}

void CParticleSystem::setGlobalValue(const std::string& valueName, float value) {
  // Stored values stay within 0 to 1: setting 1.5 stores 1.
  globalValues()[valueName] = std::clamp(value, 0.0f, 1.0f);
}

float CParticleSystem::getGlobalValue(const std::string& valueName) {
  // Uses find, not the index operator, so that asking for an unknown name does not create an
  // entry.
  auto it = globalValues().find(valueName);
  return it == globalValues().end() ? 0.0f : it->second;
}

void CParticleSystem::setGlobalVectorValue(const std::string& valueName,
                                           const Util::CVector& value) {
  globalVectorValues()[valueName] = value;
}

Util::CVector CParticleSystem::getGlobalVectorValue(const std::string& valueName) {
  auto it = globalVectorValues().find(valueName);
  return it == globalVectorValues().end() ? Util::CVector() : it->second;
}

const Util::CVector* CParticleSystem::getGlobalVectorValueHandle(const std::string& valueName) {
  // Creates a missing entry with a default vector, so the handle is not null. setGlobalVectorValue
  // assigns into the same entry, so a holder sees each new value through the pointer.
  return &globalVectorValues().emplace(valueName, Util::CVector()).first->second;
}

// ---------------------------------------------------------------- destroy condition

void CParticleSystem::setDestroyCondition(uint32_t condition) {
  destroyCondition = condition;
  // Type 5 is the one that applies no preset. Changing a single setting moves the system to it,
  // because the settings may no longer match the preset chosen before.
  behaviourType = 5;
}

bool CParticleSystem::isDestroyConditionMet() {
  if (destroyCondition == 0) return false;
  // Before this delay has passed, a system that has not yet emitted anything would look finished
  // and could be destroyed at its start.
  if (!(getDelayBeforeDestroyConditionTest() < systemDate)) return false;
  switch (destroyCondition) {
    case 1:
      return !hasParticles();
    case 2:
      return !hasParticles() && !hasEmitters();
    default:
      return false;
  }
}

float CParticleSystem::getDelayBeforeDestroyConditionTest() {
  // A negative delay means not yet estimated. The result is at least 1: an estimate of 0.2 gives
  // 1. For an endless system the estimate is -1, so the result is also 1 and the next call
  // estimates again.
  if (delayBeforeDestroyConditionTest < 0.0f) delayBeforeDestroyConditionTest = estimateDuration();
  return std::max(1.0f, delayBeforeDestroyConditionTest);
}

void CParticleSystem::enableAutoDelayBeforeDestroy(bool on) {
  if (on == autoDelayBeforeDestroy) return;
  autoDelayBeforeDestroy = on;
  // Switching on discards the present delay, so that the next test estimates it. Switching off
  // keeps the last value.
  if (on) delayBeforeDestroyConditionTest = -1.0f;
}

void CParticleSystem::invalidateAutoDelay() {
  // To be called when something the estimate depends on has changed. A delay set by hand is left
  // alone.
  if (autoDelayBeforeDestroy) delayBeforeDestroyConditionTest = -1.0f;
}

namespace {

float emitterPeriod(const CPSEmitter& emitter) {
  // With a scheme the period varies, so its largest value is taken to keep the estimate on the
  // long side.
  return emitter.getPeriodScheme() ? emitter.getPeriodScheme()->getMaxValue() : emitter.getPeriod();
}

// The date at which emitter e of s (reached at date) stops feeding its emitted located.
float emissionEnd(const CPSLocated& s, const CPSEmitter& e, float date) {
  // A located that dies stops emitting at its death, at the latest after its maximum life,
  // whatever its emitters are set to.
  if (!s.getLastForever()) return s.getMaxLife() + date;
  if (e.getEmissionType() != CPSEmitter::Regular) return date;
  const uint32_t count = e.getMaxEmissionCount();
  // With a delay of 1, a date of 0 and 10 emissions of period 0.5, emission ends at 1 + 0 + 10 *
  // 0.5 = 6.
  if (count > 0) return e.getEmitDelay() + date + float(count) * emitterPeriod(e);
  return e.getEmitDelay() + date;
}

}  // namespace

// Starts from each located that now has elements and follows its emitters through what they emit,
// carrying the date reached along each chain. The result is the longest chain, or -1 as soon as a
// populated located with particles lasts forever.
float CParticleSystem::estimateDuration() const {
  float longest = 0.0f;
  for (CParticleSystemProcess* process : processes) {
    if (!process->isLocated()) continue;
    auto* located = static_cast<CPSLocated*>(process);
    // An empty located can gain elements only from an emitter in this estimate, so it is reached
    // through the walk, not as a start.
    if (located->getSize() == 0) continue;
    std::vector<std::pair<float, const CPSLocated*>> work;
    for (uint32_t i = 0; i < located->getNbBoundObjects(); ++i) {
      const CPSLocatedBindable* bindable = located->getBoundObject(i);
      if (bindable->getType() == PSParticle) {
        if (located->getLastForever()) return -1.0f;
        longest = std::max(longest, located->getMaxLife());
      } else if (bindable->getType() == PSEmitter && work.empty()) {
        work.emplace_back(0.0f, located);
      }
    }
    // Stops the walk on emission loops. It is new for each starting located, so one chain does not
    // hide another.
    std::set<const CPSLocated*> visited;
    while (!work.empty()) {
      // Copied out, not referenced, since pop_back destroys the entry.
      auto [date, s] = work.back();
      work.pop_back();
      visited.insert(s);
      bool emits = false;
      for (uint32_t i = 0; i < s->getNbBoundObjects(); ++i) {
        const CPSLocatedBindable* bindable = s->getBoundObject(i);
        if (bindable->getType() != PSEmitter) continue;
        const auto* e = static_cast<const CPSEmitter*>(bindable);
        const CPSLocated* t = e->getEmittedType();
        if (!t || visited.count(t)) continue;
        emits = true;
        work.emplace_back(emissionEnd(*s, *e, date), t);
      }
      // The chain ends here, also when every emitted located was already visited. If a located of
      // life 2 emits one of life 3, the second is reached at date 2 and ends at 2 + 3 = 5.
      if (!emits) {
        if (!s->getLastForever()) date += s->getMaxLife();
        longest = std::max(longest, date);
      }
    }
  }
  return longest;
}

void CParticleSystem::setSystemDate(float date) {
  if (date == systemDate) return;
  // Stored before the processes are told, so that they can read the new date. runSubStep advances
  // the date itself and does not send this notification.
  systemDate = date;
  for (CParticleSystemProcess* process : processes) process->onSystemDateChanged();
}

// ---------------------------------------------------------------- presets

void CParticleSystem::setBehaviourFlagA(bool on) {
  behaviourFlagA = on;
  behaviourType = 5;
}

void CParticleSystem::setBehaviourFlagB(bool on) {
  behaviourFlagB = on;
  behaviourType = 5;
}

void CParticleSystem::setBehaviourMode(uint32_t mode) {
  behaviourMode = mode;
  behaviourType = 5;
}

void CParticleSystem::setBehaviourType(uint32_t type) {
  struct CPreset {
    bool flagA;
    uint32_t destroy;
    bool flagB;
    uint32_t mode;
    bool bypass;
    bool dateFollows;
  };
  // The index is the type. Row 5 is never applied and only keeps the later rows in place. Type 2,
  // for example, sets flag A, destroy condition 1, mode 2 and the step limit bypass.
  static const CPreset presets[10] = {
      {false, 0, false, 0, false, false}, {false, 0, false, 1, false, false},
      {true, 1, false, 2, true, false},   {false, 1, false, 0, false, false},
      {true, 1, true, 0, false, false},   {false, 0, false, 0, false, false},
      {false, 0, false, 0, false, true},  {true, 1, false, 2, false, false},
      {false, 0, false, 2, false, true},  {false, 1, false, 0, false, true},
  };
  // Type 5 and types from 10 up change no setting and are merely recorded.
  if (type < 10 && type != 5) {
    const CPreset& p = presets[type];
    setBehaviourFlagA(p.flagA);
    setDestroyCondition(p.destroy);
    setBehaviourFlagB(p.flagB);
    setBehaviourMode(p.mode);
    setBypassMaxNumIntegrationSteps(p.bypass);
    dateFollowsElapsedTime = p.dateFollows;
  }
  // Must come last: the setters called above each reset the type to 5.
  behaviourType = type;
}

// ---------------------------------------------------------------- view distance, counts

float CParticleSystem::getAllowedNumParticles(float distance) const {
  if (!autoViewDistByCount || distance > maxViewDist) return 0.0f;
  // Falls linearly with distance: with a maximum of 1000 particles and a view distance of 100, a
  // distance of 25 allows 750.
  return (1.0f - distance * invMaxViewDist) * float(maxNumParticles);
}

void CParticleSystem::updateCurrentViewDist(uint32_t particles) {
  // Set first on every call, so that an adjustment made for an earlier count does not linger.
  invCurrentViewDist = invMaxViewDist;
  if (!autoViewDistByCount) return;
  const float d = computeViewDistance();
  const uint32_t allowed = uint32_t(getAllowedNumParticles(d));
  // Shortens the view distance so that the LOD factor here equals particles / maxNumParticles.
  // With 500 of 1000 particles at distance 50 and a maximum distance of 200, 750 are allowed and
  // the inverse is 500 / (50 * 1000) = 0.01, a view distance of 100. The tests also prevent a
  // division by zero and an unsigned wrap in the subtraction.
  if (particles < allowed && allowed != 0 && maxNumParticles != 0 && d >= 0.0001f)
    invCurrentViewDist = float(maxNumParticles - particles) / (d * float(maxNumParticles));
}

void CParticleSystem::setAutoCountMinRatio(float ratio) {
  autoCountMinRatio = std::clamp(ratio, 0.0f, 1.0f);
}

void CParticleSystem::activateEmitters(bool on) {
  forEachBindable(processes, [on](CPSLocated&, CPSLocatedBindable& b) {
    if (b.getType() == PSEmitter) b.setActive(on);
  });
}

bool CParticleSystem::hasActiveEmitters() const {
  bool found = false;
  forEachBindable(processes, [&found](CPSLocated&, CPSLocatedBindable& b) {
    found = found || (b.getType() == PSEmitter && b.isActive());
  });
  return found;
}

bool CParticleSystem::hasEmitterBindables() const {
  bool found = false;
  forEachBindable(processes, [&found](CPSLocated&, CPSLocatedBindable& b) {
    found = found || b.getType() == PSEmitter;
  });
  return found;
}

void CParticleSystem::shrinkToFit() {
  // The maximum becomes the current size, so an empty located ends with a maximum of zero.
  forEachLocated(processes, [](CPSLocated& located) { located.setMaxSize(located.getSize()); });
}

uint32_t CParticleSystem::countMaxParticles() const {
  uint32_t total = 0;
  forEachBindable(processes, [&total](CPSLocated& located, CPSLocatedBindable& b) {
    // Counted once per particle bindable, not per located: a maximum of 100 with two particle
    // bindables adds 200.
    if (b.getType() == PSParticle) total += located.getMaxSize();
  });
  return total;
}

uint32_t CParticleSystem::countCurrentParticles() const {
  uint32_t total = 0;
  forEachBindable(processes, [&total](CPSLocated& located, CPSLocatedBindable& b) {
    if (b.getType() == PSParticle) total += located.getSize();
  });
  return total;
}

void CParticleSystem::getTargeters(const CPSLocated* located,
                                   std::vector<CPSTargetLocatedBindable*>& out) const {
  out.clear();
  forEachBindable(processes, [&](CPSLocated&, CPSLocatedBindable& b) {
    auto* target = dynamic_cast<CPSTargetLocatedBindable*>(&b);
    if (!target) return;
    for (uint32_t i = 0; i < target->getNumTargets(); ++i)
      if (target->getTarget(i) == located) {
        if (std::find(out.begin(), out.end(), target) == out.end()) out.push_back(target);
        // Leaves the lambda only. One matching target is enough for this bindable, and the walk
        // goes on with the next.
        return;
      }
  });
}

}  // namespace FXLIB
