#include "fxlib/ps_step_state.h"

namespace FXLIB {

CPSStepState& getStepState() {
  static CPSStepState state;
  return state;
}

CSpawnVect& CPSStepState::getSpawnList(uint32_t processIndex) {
  while (spawnLists.size() <= processIndex) spawnLists.emplace_back(new CSpawnVect);
  return *spawnLists[processIndex];
}

void CPSStepState::reserveRemovalIndex(uint32_t n) {
  if (removalIndex.size() < n) removalIndex.resize(n, -1);
}

}  // namespace FXLIB
