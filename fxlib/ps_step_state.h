#pragma once
// State of the simulation step that is running, shared by every system and located of the
// program: one system is stepped at a time, and the work lists are reused from step to step
// (they only grow, so a step allocates nothing once they are large enough).
#include <cstdint>
#include <vector>

#include "fxlib/ps_emitter_info.h"
#include "util/base/smart_ptr.h"
#include "util/math/vector.h"

namespace FXLIB {

// The elements queued for one located during a step, and how many the step allows.
class CSpawnVect : public Util::CRefCounter {
 public:
  std::vector<CSpawnRecord> spawns;
  uint32_t maxNumSpawns = 0;
};

struct CPSStepState {
  // Seconds integrated by one sub-step.
  float stepTime = 0.0f;
  // Inverse of the whole time one simulation step covers (0 for none).
  float invTotalStepTime = 0.0f;
  // System time one sub-step stands for.
  float realStepTime = 0.0f;
  // realStepTime / stepTime during a simulation step, 1 in display passes, 0 after a pass.
  float realTimeRatio = 1.0f;
  bool insideSimulation = false;
  // One spawn list per process index.
  std::vector<Util::CSmartPtr<CSpawnVect>> spawnLists;

  // Per element index: the nearest collision of the step, and the list of collided ones.
  std::vector<CPSCollisionInfo> collisionInfos;
  CPSCollisionInfo* collidedHead = nullptr;
  // Records linked since the last reset, as far as the zones counted them: only chooses how
  // the reset clears them.
  uint32_t collidedCount = 0;
  // Elements queued for removal, and per element index its place in the queue (-1: none).
  std::vector<uint32_t> removalList;
  std::vector<int32_t> removalIndex;
  // Where elements created in the current step started.
  std::vector<Util::CVector> creationPos;

  // The spawn list of a process index, created on first use.
  CSpawnVect& getSpawnList(uint32_t processIndex) {
    if (processIndex < spawnLists.size()) return *spawnLists[processIndex];
    return addSpawnLists(processIndex);
  }
  // Grows removalIndex to n entries (new ones -1).
  void reserveRemovalIndex(uint32_t n) {
    if (removalIndex.size() < n) growRemovalIndex(n);
  }

 private:
  CSpawnVect& addSpawnLists(uint32_t processIndex);
  void growRemovalIndex(uint32_t n);
};

// Inline: every operation of a step asks for it, several times per located.
inline CPSStepState& getStepState() {
  static CPSStepState state;
  return state;
}

}  // namespace FXLIB
