/*
 * Keeps the list of processes a particle system owns and answers questions about it by walking
 * them and, for located ones, their bound objects. attach, remove and detach share the same
 * upkeep: they empty the local step order and invalidate the automatic destroy delay. A system
 * flagged to bypass the step limit has to be able to end, so attach, merge and the flag's setter
 * ask canFinish and back out when it says no. Bindables can also be looked up by extern id,
 * through a multimap kept beside the list.
 */
#include "fxlib/particle_system.h"

#include <algorithm>
#include <cmath>

#include "fxlib/particle_system_shape.h"
#include "fxlib/ps_emitter.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_particle.h"
#include "fxlib/ps_process.h"
#include "util/base/trace.h"

namespace FXLIB {

namespace {

const char* const AttachRefusal =
    "<void CParticleSystem::attach> Can't attach object : this causes the system to last "
    "forever, and it has been flagged with 'BypassMaxNumIntegrationSteps'. Object is not attached";
const char* const MergeRefusal =
    "<CParticleSystem::merge> Can't do the merge : this causes the system to last forever, and "
    "it has been flagged with 'BypassMaxNumIntegrationSteps'. Merge is not done.";
const char* const BypassRefusal =
    "<CParticleSystem::setBypassMaxNumIntegrationSteps> Can't set flag to true. The system must "
    "have a finite duration";

}  // namespace

CParticleSystem::CParticleSystem() = default;

CParticleSystem::~CParticleSystem() {
  // Each process leaves the list before it is deleted, so its bindables find no system.
  while (!processes.empty()) {
    CParticleSystemProcess* process = processes.back();
    processes.pop_back();
    delete process;
  }
}

// ---------------------------------------------------------------- processes

void CParticleSystem::noteProcessListChange() {
  // An order lists positions, so one built for the earlier list no longer fits. Changes made
  // before any order was used leave ownOrder alone, and the shared order stays usable.
  if (orderUsed) ownOrder = true;
  localOrder.clear();
}

// Takes ownership even when it refuses: remove deletes the process, so after false the caller must
// not touch the pointer. The process is listed first because canFinish looks only at listed ones.
bool CParticleSystem::attach(CParticleSystemProcess* process) {
  processes.push_back(process);
  process->setOwner(this);
  process->setIndex(uint32_t(processes.size() - 1));
  noteProcessListChange();
  if (bypassMaxNumIntegrationSteps && !canFinish()) {
    remove(process);
    Util::debugLog(std::string(AttachRefusal));
    return false;
  }
  invalidateAutoDelay();
  return true;
}

void CParticleSystem::remove(CParticleSystemProcess* process) {
  auto it = std::find(processes.begin(), processes.end(), process);
  if (it == processes.end()) return;
  process->setOwner(nullptr);
  processes.erase(it);
  delete process;
  noteProcessListChange();
  invalidateAutoDelay();
  // Processes behind the erased one moved down a place: after removing index 1 of three, the last
  // must change its index from 2 to 1.
  renumberProcesses();
}

// Hands the process back alive, now owned by the caller. References to it are released first,
// since the caller may delete it. An index past the end gives null.
CParticleSystemProcess* CParticleSystem::detach(uint32_t index) {
  if (index >= processes.size()) return nullptr;
  CParticleSystemProcess* process = processes[index];
  for (CParticleSystemProcess* other : processes) other->releaseRefTo(process);
  processes.erase(processes.begin() + index);
  process->setOwner(nullptr);
  noteProcessListChange();
  invalidateAutoDelay();
  return process;
}

bool CParticleSystem::merge(CParticleSystemShape* shape) {
  Util::CSmartPtr<CParticleSystem> source = shape ? shape->instantiate() : nullptr;
  if (!source) return false;
  // The source keeps listing its processes until the merge succeeds; each refusal gives back
  // what this merge attached, last first, so the indices they hold stay valid.
  std::vector<CParticleSystemProcess*>& offered = source->processes;
  uint32_t attached = 0;
  auto giveBack = [&]() {
    for (uint32_t k = attached; k > 0; --k) detach(uint32_t(processes.size() - 1));
    Util::debugLog(std::string(MergeRefusal));
    return false;
  };
  // attached counts the processes taken so far. With three offered and the second refused it is 1:
  // the second leaves offered, giveBack detaches the first, and the source still owns the first
  // and third.
  for (; attached < offered.size(); ++attached) {
    CParticleSystemProcess* process = offered[attached];
    if (!attach(process)) {
      // attach deleted it: the source must not delete it again.
      offered.erase(offered.begin() + attached);
      return giveBack();
    }
  }
  if (bypassMaxNumIntegrationSteps && !canFinish()) return giveBack();
  // Until here both lists hold the same pointers; emptying the source's keeps its destructor from
  // deleting what this system now owns.
  offered.clear();
  invalidateAutoDelay();
  return true;
}

void CParticleSystem::renumberProcesses() {
  for (uint32_t i = 0; i < processes.size(); ++i) processes[i]->setIndex(i);
}

bool CParticleSystem::isProcess(const CParticleSystemProcess* process) const {
  return std::find(processes.begin(), processes.end(), process) != processes.end();
}

// Reads the stored index without a search, so the process must belong to this system.
uint32_t CParticleSystem::getIndexOf(const CParticleSystemProcess& process) const {
  return process.getIndex();
}

void CParticleSystem::setBypassMaxNumIntegrationSteps(bool on) {
  if (on == bypassMaxNumIntegrationSteps) return;
  if (on && !canFinish()) {
    Util::debugLog(std::string(BypassRefusal));
    return;
  }
  // Reached only on a real change that was allowed; behaviourType then goes back to its initial 5.
  bypassMaxNumIntegrationSteps = on;
  behaviourType = 5;
}

bool CParticleSystem::hasLoop(CPSEmitter** looping) const {
  for (CParticleSystemProcess* process : processes) {
    if (!process->isLocated()) continue;
    auto* located = static_cast<CPSLocated*>(process);
    for (uint32_t i = 0; i < located->getNbBoundObjects(); ++i) {
      CPSLocatedBindable* bindable = located->getBoundObject(i);
      if (bindable->getType() != PSEmitter) continue;
      auto* emitter = static_cast<CPSEmitter*>(bindable);
      if (emitter->hasEmissionLoop()) {
        if (looping) *looping = emitter;
        return true;
      }
    }
  }
  return false;
}

bool CParticleSystem::canFinish(CPSLocatedBindable** blocking) const {
  // A loop blocks whatever getLastForever says. It leaves blocking unwritten; hasLoop can name the
  // emitter.
  if (hasLoop()) return false;
  for (CParticleSystemProcess* process : processes) {
    if (!process->isLocated()) continue;
    auto* located = static_cast<CPSLocated*>(process);
    // Only lasting locateds are examined further: there, one particle bindable or one emitter that
    // emits forever is enough to make the system endless.
    if (!located->getLastForever()) continue;
    for (uint32_t i = 0; i < located->getNbBoundObjects(); ++i) {
      CPSLocatedBindable* bindable = located->getBoundObject(i);
      const bool endless = bindable->getType() == PSParticle ||
                           (bindable->getType() == PSEmitter &&
                            static_cast<CPSEmitter*>(bindable)->testEmitForever());
      if (endless) {
        if (blocking) *blocking = bindable;
        return false;
      }
    }
  }
  return true;
}

// ---------------------------------------------------------------- settings

void CParticleSystem::setAutoCountParams(float startRatio, float minRatio, uint8_t exponent) {
  autoCountStartRatio = startRatio;
  autoCountMinRatio = minRatio;
  autoCountExponent = exponent;
}

// The distance is divided by, so it must not be zero: 200 stores 0.005 in both inverses. The
// current view distance returns to the maximum.
void CParticleSystem::setMaxViewDist(float distance) {
  maxViewDist = distance;
  invMaxViewDist = 1.0f / distance;
  invCurrentViewDist = invMaxViewDist;
}

void CParticleSystem::updateMaxNumParticles() {
  maxNumParticles = 0;
  for (CParticleSystemProcess* process : processes)
    maxNumParticles += process->getMaxNumParticles();
}

float CParticleSystem::getUserParam(uint32_t index) const {
  // An index of 4 or more reads as 0, and setUserParam ignores it.
  return index < 4 ? userParams[index] : 0.0f;
}

void CParticleSystem::setUserParam(uint32_t index, float value) {
  if (index < 4) userParams[index] = value;
}

void CParticleSystem::registerBindableId(uint32_t id, CPSLocatedBindable* bindable) {
  bindableIds.emplace(id, bindable);
}

// The key is read from the bindable, so call this before its extern id changes. Others sharing the
// id stay registered.
void CParticleSystem::unregisterBindableId(CPSLocatedBindable* bindable) {
  const uint32_t id = bindable->getExternId();
  if (id == 0) return;
  auto range = bindableIds.equal_range(id);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == bindable) {
      bindableIds.erase(it);
      return;
    }
  }
}

uint32_t CParticleSystem::countBindablesWithId(uint32_t id) const {
  return uint32_t(bindableIds.count(id));
}

// Equal ids keep their registration order and n counts along it: with two bindables under id 7, n
// of 0 gives the earlier, 1 the later and 2 null.
CPSLocatedBindable* CParticleSystem::getBindableWithId(uint32_t id, uint32_t n) const {
  auto range = bindableIds.equal_range(id);
  for (auto it = range.first; it != range.second; ++it, --n)
    if (n == 0) return it->second;
  return nullptr;
}

// ---------------------------------------------------------------- queries

void CParticleSystem::broadcastFloatSetting(float value) {
  for (CParticleSystemProcess* process : processes) process->setFloatSetting(value);
}

bool CParticleSystem::hasParticles() const {
  return std::any_of(processes.begin(), processes.end(),
                     [](CParticleSystemProcess* p) { return p->hasParticles(); });
}

bool CParticleSystem::hasLocatedParticles() const {
  return std::any_of(processes.begin(), processes.end(),
                     [](CParticleSystemProcess* p) { return p->isLocated() && p->hasParticles(); });
}

bool CParticleSystem::hasEmitters() const {
  return std::any_of(processes.begin(), processes.end(),
                     [](CParticleSystemProcess* p) { return p->hasEmitters(); });
}

namespace {

// Stops at the first particle bindable that satisfies the query. The type test must precede the
// cast, since emitters are bound objects too.
template <class TQuery>
bool anyParticleKind(const std::vector<CParticleSystemProcess*>& processes, TQuery query) {
  for (CParticleSystemProcess* process : processes) {
    if (!process->isLocated()) continue;
    auto* located = static_cast<CPSLocated*>(process);
    for (uint32_t i = 0; i < located->getNbBoundObjects(); ++i) {
      CPSLocatedBindable* bindable = located->getBoundObject(i);
      if (bindable->getType() == PSParticle && query(*static_cast<CPSParticle*>(bindable)))
        return true;
    }
  }
  return false;
}

}  // namespace

bool CParticleSystem::hasOpaqueObjects() const {
  return anyParticleKind(processes, [](const CPSParticle& p) { return p.hasOpaqueFaces(); });
}

bool CParticleSystem::hasTransparentObjects() const {
  return anyParticleKind(processes, [](const CPSParticle& p) { return p.hasTransparentFaces(); });
}

bool CParticleSystem::hasLightableObjects() const {
  // Forced lighting answers true even when the system holds no particles.
  if (forceGlobalColorLighting) return true;
  return anyParticleKind(processes, [](const CPSParticle& p) { return p.hasLightableFaces(); });
}

}  // namespace FXLIB
