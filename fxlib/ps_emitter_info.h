#pragma once
// Records that travel with element creation, and the collision record of one element.
#include <cstdint>

#include "util/math/vector.h"

namespace FXLIB {

class CPSLocated;
class CPSZone;

// What bindables and attribute makers learn of an element being created: the emitting
// element, or the defaults when the element has no emitter.
struct CPSEmitterInfo {
  CPSLocated* emitterLocated = nullptr;
  Util::CVector emitterPos;
  Util::CVector emitterSpeed;
  float emitterInvMass = 1.0f;
  // The emitting element's time value: normalised age, or age in seconds when its located
  // lasts forever.
  float emitterTime = 0.0f;
};

// One element queued by an emitter, created after its located has moved and aged.
struct CSpawnRecord {
  CPSEmitterInfo info;
  // In the basis of the emitter's located (of the receiving located without emitter).
  Util::CVector pos;
  Util::CVector speed;
  uint32_t speedBasis = 0;
  // Seconds between the element's birth and the end of the current integration step.
  float lifeOffset = 0.0f;
};

// Start state of an element under closed-form motion: where it was at a date.
struct CPSParametricInfo {
  Util::CVector pos;
  Util::CVector speed;
  float date = 0.0f;

  CPSParametricInfo() = default;
  CPSParametricInfo(const Util::CVector& p, const Util::CVector& s, float d)
      : pos(p), speed(s), date(d) {}
};

// The nearest collision of one element in the current integration step.
struct CPSCollisionInfo {
  CPSCollisionInfo* next = nullptr;
  float dist = -1.0f;  // -1: no collision
  // Beside dist, so that the record packs into 48 bytes with no padding.
  uint32_t index = 0;
  Util::CVector newPos;
  Util::CVector newSpeed;
  CPSZone* zone = nullptr;

  // Keeps the nearer of the stored collision and the candidate; links the info into the
  // list of collided elements on its first collision of the step.
  void update(const CPSCollisionInfo& candidate);
  // The same, linking into the given list head.
  void update(const CPSCollisionInfo& candidate, CPSCollisionInfo*& head);
};

}  // namespace FXLIB
