/*
 * Grows the shared step lists on demand: spawn lists up to the requested index, removal places
 * with -1.
 */
#include "fxlib/ps_step_state.h"

namespace FXLIB {

CSpawnVect& CPSStepState::addSpawnLists(uint32_t processIndex) {
  while (spawnLists.size() <= processIndex) spawnLists.emplace_back(new CSpawnVect);
  return *spawnLists[processIndex];
}

void CPSStepState::growRemovalIndex(uint32_t n) { removalIndex.resize(n, -1); }

}  // namespace FXLIB
