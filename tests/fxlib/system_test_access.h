/*
 * Copies the settings of a particle system into a plain struct and back by touching its members
 * directly. getRecordFields takes a snapshot, a test compares it through tie() or edits it, and
 * setRecordFields writes the whole snapshot to the same or another system. The class holds no
 * state of its own; its functions are static and work on the system passed in. The struct, tie()
 * and the two copy functions name the same fields, so a new field has to be added in all four
 * places.
 */
#pragma once
// Reaches the particle system's private settings: what a simulation step would have computed,
// and the fields of its record that have no public accessor.
#include <tuple>

#include "fxlib/particle_system.h"
#include "util/math/aabbox.h"

namespace FXLIB {

// The particle system has to grant this class access by name, so renaming it or moving it to
// another namespace cuts it off from the private members.
class CParticleSystemTestAccess {
 public:
  // Sets the flag together with the ratio. The ratio is not part of CRecordFields: after
  // setAutoCountRatio(system, 0.5f), writing a default CRecordFields turns autoCountEnabled off
  // but leaves autoCountRatio at 0.5.
  static void setAutoCountRatio(CParticleSystem& system, float ratio) {
    system.autoCountEnabled = true;
    system.autoCountRatio = ratio;
  }

  // The settings the system record carries, besides the processes, the name, the colour
  // scheme and the user-parameter bindings.
  struct CRecordFields {
    // The braces start the scalars at zero or false, which need not match a newly built system. To
    // change a single setting, take getRecordFields first and edit the result.
    uint64_t displayCount{};
    bool accurateIntegration{};
    bool slowDownWhenCapped{};
    float timeThreshold{};
    uint32_t maxNumIntegrationSteps{};
    float invMaxViewDist{};
    float lodSwitchRatio{};
    bool computeBBoxAuto{};
    Util::CVector boxMin, boxMax;
    bool behaviourFlagA{};
    uint32_t destroyCondition{};
    float delayBeforeDestroyConditionTest{};
    bool behaviourFlagB{};
    uint32_t behaviourMode{};
    uint32_t behaviourType{};
    bool autoCountPerParticle{};
    bool autoCountEnabled{};
    float autoCountStartRatio{};
    uint8_t autoCountExponent{};
    bool autoCountEvenSpread{};
    bool dateFollowsElapsedTime{};
    bool autoViewDistByCount{};
    float autoCountMinRatio{};
    // A bool despite its name: it holds on or off, not a length of time.
    bool minEmissionPeriod{};
    bool bypassMaxNumIntegrationSteps{};
    bool forceGlobalColorLighting{};
    bool autoDelayBeforeDestroy{};

    // Every field, for comparisons that print what differs.
    auto tie() const {
      // The tuple holds references into this object, so it must not outlive it; keeping the tie()
      // of a temporary leaves it dangling. The boxes are split into coordinates so that a mismatch
      // points at a single float: element 8, counted from 0, is boxMin.x. Floats compare exactly,
      // without a tolerance.
      return std::tie(displayCount, accurateIntegration, slowDownWhenCapped, timeThreshold,
                      maxNumIntegrationSteps, invMaxViewDist, lodSwitchRatio, computeBBoxAuto,
                      boxMin.x, boxMin.y, boxMin.z, boxMax.x, boxMax.y, boxMax.z, behaviourFlagA,
                      destroyCondition, delayBeforeDestroyConditionTest, behaviourFlagB,
                      behaviourMode, behaviourType, autoCountPerParticle, autoCountEnabled,
                      autoCountStartRatio, autoCountExponent, autoCountEvenSpread,
                      dateFollowsElapsedTime, autoViewDistByCount, autoCountMinRatio,
                      minEmissionPeriod, bypassMaxNumIntegrationSteps, forceGlobalColorLighting,
                      autoDelayBeforeDestroy);
    }
  };

  static CRecordFields getRecordFields(const CParticleSystem& s) {
    CRecordFields f;
    f.displayCount = s.displayCount;
    f.accurateIntegration = s.accurateIntegration;
    f.slowDownWhenCapped = s.slowDownWhenCapped;
    f.timeThreshold = s.timeThreshold;
    f.maxNumIntegrationSteps = s.maxNumIntegrationSteps;
    f.invMaxViewDist = s.invMaxViewDist;
    f.lodSwitchRatio = s.lodSwitchRatio;
    f.computeBBoxAuto = s.computeBBoxAuto;
    // The box is the one setting that goes through its own accessors, as two corners.
    f.boxMin = s.boundingBox.getMin();
    f.boxMax = s.boundingBox.getMax();
    f.behaviourFlagA = s.behaviourFlagA;
    f.destroyCondition = s.destroyCondition;
    f.delayBeforeDestroyConditionTest = s.delayBeforeDestroyConditionTest;
    f.behaviourFlagB = s.behaviourFlagB;
    f.behaviourMode = s.behaviourMode;
    f.behaviourType = s.behaviourType;
    f.autoCountPerParticle = s.autoCountPerParticle;
    f.autoCountEnabled = s.autoCountEnabled;
    f.autoCountStartRatio = s.autoCountStartRatio;
    f.autoCountExponent = s.autoCountExponent;
    f.autoCountEvenSpread = s.autoCountEvenSpread;
    f.dateFollowsElapsedTime = s.dateFollowsElapsedTime;
    f.autoViewDistByCount = s.autoViewDistByCount;
    f.autoCountMinRatio = s.autoCountMinRatio;
    f.minEmissionPeriod = s.minEmissionPeriod;
    f.bypassMaxNumIntegrationSteps = s.bypassMaxNumIntegrationSteps;
    f.forceGlobalColorLighting = s.forceGlobalColorLighting;
    f.autoDelayBeforeDestroy = s.autoDelayBeforeDestroy;
    return f;
  }

  // Overwrites every listed setting, including those the caller left at their defaults: a fresh
  // CRecordFields sets maxNumIntegrationSteps to 0. The members are assigned directly, so no
  // setter of the system runs.
  static void setRecordFields(CParticleSystem& s, const CRecordFields& f) {
    s.displayCount = f.displayCount;
    s.accurateIntegration = f.accurateIntegration;
    s.slowDownWhenCapped = f.slowDownWhenCapped;
    s.timeThreshold = f.timeThreshold;
    s.maxNumIntegrationSteps = f.maxNumIntegrationSteps;
    s.invMaxViewDist = f.invMaxViewDist;
    s.lodSwitchRatio = f.lodSwitchRatio;
    s.computeBBoxAuto = f.computeBBoxAuto;
    s.boundingBox.setMinMax(f.boxMin, f.boxMax);
    s.behaviourFlagA = f.behaviourFlagA;
    s.destroyCondition = f.destroyCondition;
    s.delayBeforeDestroyConditionTest = f.delayBeforeDestroyConditionTest;
    s.behaviourFlagB = f.behaviourFlagB;
    s.behaviourMode = f.behaviourMode;
    s.behaviourType = f.behaviourType;
    s.autoCountPerParticle = f.autoCountPerParticle;
    s.autoCountEnabled = f.autoCountEnabled;
    s.autoCountStartRatio = f.autoCountStartRatio;
    s.autoCountExponent = f.autoCountExponent;
    s.autoCountEvenSpread = f.autoCountEvenSpread;
    s.dateFollowsElapsedTime = f.dateFollowsElapsedTime;
    s.autoViewDistByCount = f.autoViewDistByCount;
    s.autoCountMinRatio = f.autoCountMinRatio;
    s.minEmissionPeriod = f.minEmissionPeriod;
    s.bypassMaxNumIntegrationSteps = f.bypassMaxNumIntegrationSteps;
    s.forceGlobalColorLighting = f.forceGlobalColorLighting;
    s.autoDelayBeforeDestroy = f.autoDelayBeforeDestroy;
  }
};

}  // namespace FXLIB
