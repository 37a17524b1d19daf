#pragma once
// The force base: a target bindable that changes the speeds of its targets' particles once
// per integration step, for every element of its owner (an instance of the force). Forces
// with a closed form let their targets move parametrically.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "fxlib/ps_attrib_maker.h"
#include "fxlib/ps_located_bindable.h"

namespace FXLIB {

class CPSForce : public CPSTargetLocatedBindable {
 public:
  static constexpr uint32_t ForceStreamVersion = 1;

  uint32_t getType() const override { return PSForce; }
  uint32_t getPriority() const override { return PSForcePriority; }
  // The force record: the target record, then the bindable record.
  void serial(Util::IMStream& stream) override;
  // Pass 3 is the motion pass.
  void step(uint32_t pass) override;
  void onMatrixModeChanged(uint32_t mode) override;
  // Registers with the target: integrable when the force has a closed form.
  void addTarget(CPSLocated* located) override;
  // Withdraws exactly what addTarget registered.
  void onTargetDetached(CPSLocated* located) override;

  // Changes the speeds of the target's elements for one integration step.
  virtual void computeForces(CPSLocated& target) = 0;
  virtual void onMotionPass() {}
  virtual bool hasClosedForm() const { return false; }
  // Closed-form positions and speeds of the target's elements first .. first + count - 1 at
  // date; the first force overwrites, later ones accumulate. Strides in bytes; either
  // destination may be null, and is then left out.
  virtual void closedFormMotion(CPSLocated& target, float date, uint32_t first,
                                Util::CVector* posDest, Util::CVector* speedDest, uint32_t count,
                                uint32_t posStride, uint32_t speedStride, bool accumulate) {
    (void)target, (void)date, (void)first, (void)posDest, (void)speedDest, (void)count;
    (void)posStride, (void)speedStride, (void)accumulate;
  }
  // Closed-form positions of one element at count dates from startDate, dateStep apart.
  virtual void closedFormTrail(CPSLocated& target, uint32_t index, float startDate, float dateStep,
                               uint32_t count, Util::CVector* dest, uint32_t stride,
                               bool accumulate) {
    (void)target, (void)index, (void)startDate, (void)dateStep, (void)count, (void)dest;
    (void)stride, (void)accumulate;
  }

 protected:
  // Registers the force with every target, once, after a read.
  void renewTargetRegistrations();
  void registerWith(CPSLocated& target, bool integrable);
  void unregisterFrom(CPSLocated& target, bool integrable);
  // Moves every target (whatever its basis) to the given kind of registration.
  void switchRegistrations(bool integrable);
  // Owner basis to target basis (identity without a system).
  Util::CMatrix34 conversionTo(const CPSLocated& target) const;
  // Which kind each target was registered as, so that its release withdraws that kind.
  std::vector<std::pair<CPSLocated*, bool>> registrations;
};

// A force's intensity: a constant, or a float maker giving one value per owner instance.
class CPSForceIntensity {
 public:
  static constexpr uint32_t IntensityStreamVersion = 1;

  virtual ~CPSForceIntensity() = default;
  virtual void setIntensity(float value);
  // Refused (the intensity kept) for a null maker: a constant comes back through setIntensity.
  virtual void setIntensityMaker(CPSAttribMaker<float>* maker);
  virtual void prepareInstance(uint32_t index) { (void)index; }
  virtual CPSLocated* getIntensityOwner() const = 0;

  float getIntensity() const { return intensity; }
  CPSAttribMaker<float>* getIntensityMaker() const { return intensityMaker.get(); }
  // The intensity of owner instance index.
  float intensityOf(uint32_t index) const;

 protected:
  void serialIntensity(Util::IMStream& stream);
  void newIntensityElement(const CPSEmitterInfo& info);
  void deleteIntensityElement(uint32_t index);
  void resizeIntensity(uint32_t capacity);

  float intensity = 0.0f;
  std::unique_ptr<CPSAttribMaker<float>> intensityMaker;
};

class CPSForceIntensityHelper : public CPSForce, public CPSForceIntensity {
 public:
  static constexpr uint32_t HelperStreamVersion = 1;

  void serial(Util::IMStream& stream) override;
  CPSLocated* getIntensityOwner() const override { return owner; }
  void onElementCreated(const CPSEmitterInfo& info) override { newIntensityElement(info); }
  void onElementRemoved(uint32_t index) override { deleteIntensityElement(index); }
  void onResize(uint32_t capacity) override { resizeIntensity(capacity); }

 protected:
  // The helper record without the final re-registration.
  void serialHelperFields(Util::IMStream& stream);
};

}  // namespace FXLIB
