// The simulation and display passes of a particle system, and its process order.
#include <algorithm>
#include <cmath>
#include <list>
#include <unordered_map>

#include "fxlib/particle_system.h"
#include "fxlib/particle_system_shape.h"
#include "fxlib/ps_emitter.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_process.h"

namespace FXLIB {

void CParticleSystem::step(uint32_t pass, float elapsed, CParticleSystemShape* shape) {
  CPSStepState& state = getStepState();
  switch (pass) {
    case 0: {
      // Nothing changes when no time has passed. This also protects the divisions by elapsed in
      // splitTime.
      if (elapsed <= 0.0f) return;
      copyGlobalValues();
      uint32_t steps = 1;
      // splitTime compares this value with the threshold and may replace it, so it must be set
      // before that call.
      state.stepTime = elapsed;
      bboxDirty = true;
      splitTime(elapsed, steps);
      // The order matters: updateAutoCount derives its ratio from the LOD factor computed here.
      updateLODFactor();
      updateAutoCount();
      setUpMotion();
      // Normally the date advances by the simulated time. With dateFollowsElapsedTime it advances
      // by the full elapsed time even if splitTime slowed the simulation: for 4 steps of 0.125 out
      // of an elapsed 1, the real step is 0.25 and the ratio below is 2.
      state.realStepTime = dateFollowsElapsedTime ? elapsed / float(steps) : state.stepTime;
      state.realTimeRatio = state.realStepTime / state.stepTime;
      const std::vector<uint32_t>& order = selectProcessOrder(shape);
      state.insideSimulation = true;
      prepareLocateds();
      for (uint32_t n = 0; n < steps; ++n) runSubStep(order);
      finishSimulation();
      // The ratio is non-zero only while a pass is running.
      state.realTimeRatio = 0.0f;
      return;
    }
    case 1:
    case 2:
      displayPass(pass, elapsed);
      return;
    case 3:
      // Steps the processes with the full time, but leaves the LOD factor, the global colour and
      // the display count as they are.
      state.realStepTime = state.stepTime = elapsed;
      state.realTimeRatio = 1.0f;
      stepProcesses(3);
      state.realTimeRatio = 0.0f;
      return;
    default:
      state.realTimeRatio = 0.0f;
      return;
  }
}

void CParticleSystem::splitTime(float elapsed, uint32_t& steps) {
  CPSStepState& state = getStepState();
  // A threshold that is not positive splits nothing: it could only ask for endless steps.
  if (!(accurateIntegration && timeThreshold > 0.0f && timeThreshold < state.stepTime)) {
    state.invTotalStepTime = 1.0f / elapsed;
    return;
  }
  // Compared as a float: a tiny threshold asks for a count no uint32_t holds.
  const float wanted = std::ceil(state.stepTime / timeThreshold);
  // The lower bound of 1 matters: a limit of zero would give zero steps and a division by zero
  // below.
  const uint32_t limit = bypassMaxNumIntegrationSteps
                             ? MaxIntegrationSteps
                             : std::clamp(maxNumIntegrationSteps, uint32_t(1), MaxIntegrationSteps);
  steps = uint32_t(std::min(wanted, float(limit)));
  if (!bypassMaxNumIntegrationSteps && wanted > float(limit)) {
    // When capped, the simulation either slows down or takes longer steps. For an elapsed 1, a
    // threshold of 0.125 and a limit of 4, 8 steps are wanted: slowing down runs 4 of 0.125,
    // otherwise 4 of 0.25 are run. The inverse total covers the time really simulated, so that the
    // motion fractions still add up to 1.
    if (slowDownWhenCapped) {
      state.stepTime = timeThreshold;
      state.invTotalStepTime = 1.0f / (float(steps) * timeThreshold);
      return;
    }
  }
  state.stepTime = elapsed / float(steps);
  state.invTotalStepTime = 1.0f / elapsed;
}

void CParticleSystem::updateAutoCount() {
  if (!autoCountEnabled || autoCountPerParticle) return;
  const float f = 1.0f - lodFactor;
  // The relative distance: 0 at the viewer, 1 at the view distance. Up to the start ratio
  // everything is kept. Past this test the start ratio is below f and so below 1, which keeps the
  // divisor further down from being zero.
  if (autoCountStartRatio >= f) {
    autoCountRatio = 1.0f;
    return;
  }
  // Falls from 1 at the start ratio to 0 at the view distance. With start 0.2, f 0.6, exponent 2
  // and minimum 0.2, t is 0.5, p is 0.25 and the ratio is 0.2 + 0.8 * 0.25 = 0.4. Exponents 0 and
  // 1 both leave p equal to t.
  const float t = std::clamp((f - 1.0f) / (autoCountStartRatio - 1.0f), 0.0f, 1.0f);
  float p = t;
  for (uint32_t k = 1; k < autoCountExponent; ++k) p *= t;
  autoCountRatio = std::max(0.0f, autoCountMinRatio + (1.0f - autoCountMinRatio) * p);
}

void CParticleSystem::setUpMotion() {
  // A jump, in this pass or the one before, must not count as motion. The old position is set to
  // the current one, so offsets stay zero through all sub-steps.
  const bool jumped = systemJumpedBefore || systemJumped;
  if (jumped) {
    sysMatInfo.positionOffset = Util::CVector();
    sysMatInfo.oldPosition = getSystemPosition();
  } else {
    // Offsets are relative to the final position, so they start at the full way back and
    // advanceMotionOffsets brings them to zero.
    sysMatInfo.positionOffset = sysMatInfo.oldPosition - getSystemPosition();
  }
  if (!userMatrixInfo) return;
  if (jumped) {
    userMatrixInfo->positionOffset = Util::CVector();
    userMatrixInfo->oldPosition = getUserPosition();
  } else {
    userMatrixInfo->positionOffset = userMatrixInfo->oldPosition - getUserPosition();
  }
}

void CParticleSystem::advanceMotionOffsets() {
  const CPSStepState& state = getStepState();
  // The share of the motion covered by one sub-step. Moving from x = 0 to x = 8 in 4 sub-steps
  // takes the offset from -8 to -6, -4, -2 and 0.
  const float fraction = state.stepTime * state.invTotalStepTime;
  sysMatInfo.positionOffset += (getSystemPosition() - sysMatInfo.oldPosition) * fraction;
  if (userMatrixInfo)
    userMatrixInfo->positionOffset += (getUserPosition() - userMatrixInfo->oldPosition) * fraction;
}

bool CParticleSystem::orderFits(const std::vector<uint32_t>& order) const {
  return std::all_of(order.begin(), order.end(),
                     [this](uint32_t i) { return i < processes.size(); });
}

const std::vector<uint32_t>& CParticleSystem::selectProcessOrder(CParticleSystemShape* shape) {
  orderUsed = true;
  if (shape && !ownOrder) {
    // The first system to step computes the order for all systems sharing the shape.
    if (shape->processOrder.empty()) {
      computeProcessOrder(shape->processOrder);
      shape->processOrderCount = uint32_t(processes.size());
    }
    // An order computed for another process list would skip processes or index past the list.
    if (shape->processOrderCount == processes.size() && orderFits(shape->processOrder))
      return shape->processOrder;
    // Once the shared order does not fit, the system keeps to its own, which is computed once and
    // reused while it is not empty.
    ownOrder = true;
  }
  if (localOrder.empty()) computeProcessOrder(localOrder);
  return localOrder;
}

void CParticleSystem::prepareLocateds() {
  CPSStepState& state = getStepState();
  for (CParticleSystemProcess* process : processes) {
    if (!process->isLocated()) continue;
    auto* located = static_cast<CPSLocated*>(process);
    if (located->isReducedByLOD()) located->reduceForDistance();
    // Renewed in each simulation pass, because the limit follows the maximum size, which can
    // change in between.
    state.getSpawnList(located->getIndex()).maxNumSpawns = located->getMaxSize();
  }
}

void CParticleSystem::runSubStep(const std::vector<uint32_t>& order) {
  CPSStepState& state = getStepState();
  // Comes first, so that during a sub-step the offsets describe its end. The position offset
  // getters count back from there.
  advanceMotionOffsets();
  for (uint32_t i : order) {
    if (i >= processes.size() || !processes[i]->isLocated()) continue;
    auto* located = static_cast<CPSLocated*>(processes[i]);
    state.reserveRemovalIndex(located->getMaxSize());
    located->stepOnce();
  }
  // The locateds above are integrated with the date at the start of the sub-step, while the
  // processes stepped below see the date at its end.
  systemDate += state.realStepTime;
  stepProcesses(0);
}

void CParticleSystem::finishSimulation() {
  // Done once, at the final date, and not in every sub-step.
  for (CParticleSystemProcess* process : processes)
    if (process->isParametricMotion()) process->performParametricMotion(systemDate);
  updateMaxNumParticles();
  getStepState().insideSimulation = false;
  // The baseline for the next pass. It must wait until all sub-steps are done, since they measure
  // the motion from the old position.
  sysMatInfo.oldPosition = getSystemPosition();
  if (userMatrixInfo) userMatrixInfo->oldPosition = getUserPosition();
  systemJumpedBefore = systemJumped;
}

void CParticleSystem::displayPass(uint32_t pass, float elapsed) {
  CPSStepState& state = getStepState();
  state.realStepTime = state.stepTime = elapsed;
  state.realTimeRatio = 1.0f;
  // Both branches return the same distance. The LOD factor is refreshed here only for per-particle
  // counting; otherwise the value from the last simulation pass stands.
  const float distance = autoCountPerParticle ? updateLODFactor() : computeViewDistance();
  updateGlobalColor(distance);
  ++displayCount;
  stepProcesses(pass);
  state.realTimeRatio = 0.0f;
}

void CParticleSystem::stepProcesses(uint32_t pass) {
  for (CParticleSystemProcess* process : processes) process->step(pass);
}

// A topological sort. If A emits into B and C, and B into C, the in-degrees are 0, 1 and 2.
// Placing A lowers B to 0 and C to 1, placing B lowers C to 0, and the order is A, B, C.
void CParticleSystem::computeProcessOrder(std::vector<uint32_t>& order) const {
  const uint32_t total = uint32_t(processes.size());
  std::unordered_map<const CParticleSystemProcess*, uint32_t> position;
  for (uint32_t i = 0; i < total; ++i) position[processes[i]] = i;

  // Edges from each located to the locateds its emitters emit into.
  std::vector<std::vector<uint32_t>> emitsInto(total);
  std::vector<uint32_t> inDegree(total, 0);
  for (uint32_t i = 0; i < total; ++i) {
    if (!processes[i]->isLocated()) continue;
    auto* located = static_cast<CPSLocated*>(processes[i]);
    for (uint32_t b = 0; b < located->getNbBoundObjects(); ++b) {
      CPSLocatedBindable* bindable = located->getBoundObject(b);
      if (bindable->getType() != PSEmitter) continue;
      auto found = position.find(static_cast<CPSEmitter*>(bindable)->getEmittedType());
      // An emitter with no emitted located, or one outside this system, adds no edge.
      if (found == position.end()) continue;
      emitsInto[i].push_back(found->second);
      // Two emitters feeding the same located count twice. emitsInto holds two entries as well, so
      // the degree still returns to zero.
      ++inDegree[found->second];
    }
  }

  // Buckets by in-degree; a process whose emitters are all placed falls to bucket 0. A
  // process on an emission loop, or fed by one, never gets there and is left out.
  const uint32_t maxDegree = total ? *std::max_element(inDegree.begin(), inDegree.end()) : 0;
  std::vector<std::list<uint32_t>> buckets(maxDegree + 1);
  // splice moves list nodes without invalidating iterators, so these stay valid as processes
  // change bucket, and each move takes constant time.
  std::vector<std::list<uint32_t>::iterator> node(total);
  for (uint32_t i = 0; i < total; ++i) {
    buckets[inDegree[i]].push_front(i);
    node[i] = buckets[inDegree[i]].begin();
  }
  order.clear();
  while (!buckets[0].empty()) {
    const uint32_t p = buckets[0].front();
    buckets[0].pop_front();
    order.push_back(p);
    for (uint32_t u : emitsInto[p]) {
      // At least 1 here, because the edge from p is still counted, so d - 1 is a valid bucket.
      const uint32_t d = inDegree[u];
      buckets[d - 1].splice(buckets[d - 1].begin(), buckets[d], node[u]);
      inDegree[u] = d - 1;
    }
  }
}

}  // namespace FXLIB
