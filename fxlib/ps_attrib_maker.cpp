// What the makers read of a located.
#include "fxlib/ps_attrib_maker.h"

#include "fxlib/ps_located.h"

namespace FXLIB {

// Gives the maker templates their access to a located, which their header only forward-declares.
// Single values go through an input record filled from an emitter or an element; runs use pointers
// into the located's own arrays, so nothing is copied.
CPSElementInputs readElementInputs(const CPSEmitterInfo& info) {
  CPSElementInputs in;
  in.age = info.emitterTime;
  in.pos = info.emitterPos;
  in.speed = info.emitterSpeed;
  in.invMass = info.emitterInvMass;
  in.located = info.emitterLocated;
  return in;
}

// The arrays are indexed unchecked, so index must be below the located's size.
CPSElementInputs readElementInputs(CPSLocated* located, uint32_t index) {
  CPSElementInputs in;
  in.age = located->getTime()[index];
  in.pos = located->getPos()[index];
  in.speed = located->getSpeed()[index];
  in.invMass = located->getInvMass()[index];
  in.located = located;
  return in;
}

float readUserParam(CPSLocated* located, uint32_t n) { return located->getUserParam(n); }

void readLODVect(CPSLocated* located, Util::CVector& v, float& offset) {
  located->getLODVect(v, offset, located->getMatrixMode());
}

uint32_t readSize(CPSLocated* located) { return located->getSize(); }
const float* readFloatInputs(CPSLocated* located, bool inverseMass, bool& mayExceedOne) {
  // When false, fillLoop can skip capping and wrapping for cycle counts up to 1.
  mayExceedOne = inverseMass || located->getLastForever();
  return inverseMass ? located->getInvMass().data() : located->getTime().data();
}
const Util::CVector* readPosArray(CPSLocated* located) { return located->getPos().data(); }
const Util::CVector* readSpeedArray(CPSLocated* located) { return located->getSpeed().data(); }

}  // namespace FXLIB
