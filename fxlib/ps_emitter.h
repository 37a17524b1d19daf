#pragma once
// An emitter makes every element of its owner a source of new particles in a second located
// (the emitted type): when, how many and with what speed relation. The kinds give the shape
// law of one new particle (emit).
#include <cstdint>
#include <memory>
#include <vector>

#include "fxlib/ps_attrib.h"
#include "fxlib/ps_attrib_maker.h"
#include "fxlib/ps_located_bindable.h"

namespace FXLIB {

template <>
struct CPSAttribElementIO<uint8_t> : CPSAttribScalarIO<uint8_t> {};

class CPSEmitter : public CPSLocatedBindable {
 public:
  static constexpr uint32_t StreamVersion = 6;
  // The period that stands for a period of zero while the system's guard is on (1/75 s).
  static constexpr float MinPeriod = 1.0f / 75.0f;

  // When an emitter emits.
  enum TEmissionType : uint32_t {
    Regular = 0,
    OnDeath = 1,
    Once = 2,
    OnBounce = 3,
    ExternEmit = 4,
  };

  CPSEmitter();
  ~CPSEmitter() override;

  void serial(Util::IMStream& stream) override;
  uint32_t getType() const override { return PSEmitter; }
  uint32_t getPriority() const override { return PSEmitterPriority; }
  // Pass 3 updates the emitter; the kinds keep the update empty.
  void step(uint32_t pass) override;
  void detachTarget(CPSLocated* located) override;
  void dropReferencesTo(const CParticleSystemProcess* process) override;
  void dropAllReferences() override;
  uint8_t countUserMatrixUses() const override { return usesUserMatrix() ? 1 : 0; }
  void onElementCreated(const CPSEmitterInfo& info) override;
  void onElementRemoved(uint32_t index, float timeToStepEnd) override;
  void onElementRemoved(uint32_t index) override;
  void onResize(uint32_t capacity) override;
  void onBounce(uint32_t index, float timeToStepEnd) override;
  void setOwner(CPSLocated* located) override;
  virtual void update() {}
  // The kind's shape law: position and speed of one particle from source for element index.
  virtual void emit(const Util::CVector& source, uint32_t index, Util::CVector& pos,
                    Util::CVector& speed) = 0;

  bool hasInstances() const;

  // ---- configuration ----
  bool setEmittedType(CPSLocated* located);
  CPSLocated* getEmittedType() const { return emittedType; }
  bool setEmissionType(uint32_t type);
  uint32_t getEmissionType() const { return emissionType; }
  bool setMaxEmissionCount(uint8_t count);
  uint8_t getMaxEmissionCount() const { return maxEmissionCount; }
  void setPeriod(float seconds);
  float getPeriod() const { return period; }
  void setPeriodScheme(CPSAttribMaker<float>* scheme);
  CPSAttribMaker<float>* getPeriodScheme() const { return periodMaker.get(); }
  void setGenNb(uint32_t count);
  uint32_t getGenNb() const { return generationNumber; }
  void setGenNbScheme(CPSAttribMaker<uint32_t>* scheme);
  CPSAttribMaker<uint32_t>* getGenNbScheme() const { return generationNumberMaker.get(); }
  void setEmitDelay(float seconds);
  float getEmitDelay() const { return emitDelay; }
  void setSpeedInheritanceFactor(float factor) { speedInheritance = factor; }
  float getSpeedInheritanceFactor() const { return speedInheritance; }
  void setSpeedBasisEmission(bool on);
  bool isSpeedBasisEmissionEnabled() const { return flags & SpeedBasisFlag; }
  void setUseOwnEmissionMatrixMode(bool on);
  void setEmissionMatrixMode(uint32_t mode);
  uint32_t getEmissionMatrixMode() const { return emissionMatrixMode; }
  void setConsistentEmission(bool on) { setFlag(ConsistentFlag, on); }
  bool isConsistentEmissionEnabled() const { return flags & ConsistentFlag; }
  void setBypassAutoLOD(bool on) { setFlag(BypassLODFlag, on); }

  // True when, left alone, the emitter never stops emitting.
  virtual bool testEmitForever() const;
  // True when the chain of emitted locateds starting here leads back to the own located.
  bool hasEmissionLoop() const;
  void updateEmissionCounts();

  // ---- what the owning located calls ----
  // Serves a raised trigger request: every element emits at once (queued).
  virtual void processTriggerRequest();
  virtual void raiseTriggerRequest() { flags |= TriggerFlag; }
  // Regular emission of the elements from first on (one integration step).
  virtual void emitRegular(uint32_t first);
  // Once-emission of the elements from first on.
  virtual void emitOnce(uint32_t first);
  // Creates multiplier times the element's generation number of particles now.
  virtual void emitImmediately(uint32_t index, uint32_t multiplier);
  // The new element was born amount seconds before the end of the step.
  virtual void lowerPhase(uint32_t index, float amount);

  const CPSAttrib<float>& getPhases() const { return phase; }
  const CPSAttrib<uint8_t>& getEmissionCounts() const { return emissionCounts; }

 protected:
  enum TFlag : uint8_t {
    SpeedBasisFlag = 1,
    ConsistentFlag = 2,
    BypassLODFlag = 4,
    OwnMatrixModeFlag = 8,
    TriggerFlag = 16,
  };

  void setFlag(uint8_t flag, bool on) {
    flags = on ? uint8_t(flags | flag) : uint8_t(flags & ~flag);
  }
  bool usesUserMatrix() const;
  void setUserMatrixUse(bool before);
  // Level-of-detail emission factor: 1, or the system's emission ratio.
  float emissionFactor() const;
  uint32_t generationOf(uint32_t index);
  // n particles from element index: queued with the time offset, or created now.
  void spawn(uint32_t index, uint32_t n, const Util::CVector& source, float timeOffset);
  void spawnNow(uint32_t index, uint32_t n);
  uint32_t spawnMatrixMode() const;
  void shapeSpeed(uint32_t index, Util::CVector& speed) const;
  const float* periodsFor(uint32_t first, uint32_t count, std::vector<float>& buffer);
  void simpleEmission(uint32_t first, float f);
  void consistentEmission(uint32_t first, float f);
  void emitConsistently(uint32_t i, float periodValue, float f);
  void pastPositions(uint32_t i, uint32_t k, float t, float spacing,
                     std::vector<Util::CVector>& out) const;
  void unlinkEmittedType();
  void dropElement(uint32_t index);

  CPSLocated* emittedType = nullptr;
  CPSAttrib<float> phase;
  CPSAttrib<uint8_t> emissionCounts;
  float speedInheritance = 0.0f;
  uint32_t emissionType = Regular;
  float period = 0.02f;
  std::unique_ptr<CPSAttribMaker<float>> periodMaker;
  uint32_t generationNumber = 1;
  std::unique_ptr<CPSAttribMaker<uint32_t>> generationNumberMaker;
  float emitDelay = 0.0f;
  uint8_t maxEmissionCount = 0;
  uint8_t flags = ConsistentFlag;
  uint32_t emissionMatrixMode = 0;
};

}  // namespace FXLIB
