#pragma once
// The emitter base as the located and the system call it. The emission laws, periods and
// records of the emitter kinds build on it.
#include <cstdint>

#include "fxlib/ps_located_bindable.h"

namespace FXLIB {

class CPSEmitter : public CPSLocatedBindable {
 public:
  // When an emitter emits.
  enum TEmissionType : uint32_t {
    Regular = 0,
    OnDeath = 1,
    Once = 2,
    OnBounce = 3,
    ExternEmit = 4,
  };

  uint32_t getType() const override { return PSEmitter; }
  uint32_t getPriority() const override { return PSEmitterPriority; }
  bool hasEmitters() const override { return true; }

  virtual uint32_t getEmissionType() const = 0;
  // The located this emitter emits into (null when none).
  virtual CPSLocated* getEmittedType() const = 0;
  // True when, left alone, the emitter never stops emitting.
  virtual bool testEmitForever() const = 0;

  // Per-step preparation: serves a raised trigger request.
  virtual void serveTriggerRequest() = 0;
  // Regular emission of the elements from first on.
  virtual void emitRegular(uint32_t first) = 0;
  // Once-emission of the elements from first on.
  virtual void emitOnce(uint32_t first) = 0;
  // Emits multiplier times the usual count from one element at once.
  virtual void emitImmediately(uint32_t index, uint32_t multiplier) = 0;
  // Moves a new element's emission phase back (it was born amount seconds late).
  virtual void lowerPhase(uint32_t index, float amount) = 0;
  // Asks for an emission of every element at the next step (an element of a located with
  // trigger on death died).
  virtual void raiseTriggerRequest() = 0;

  // True when the chain of emitted locateds starting here leads back to this emitter's own
  // located.
  bool checkLoop() const;
};

}  // namespace FXLIB
