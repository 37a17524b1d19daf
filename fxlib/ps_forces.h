#pragma once
// The force kinds: directional, magnetic, central gravity, spring, gravity, Brownian, fluid
// friction and turbulence.
#include <cstdint>
#include <string>

#include "fxlib/ps_attrib.h"
#include "fxlib/ps_force.h"
#include "fxlib/ps_mover.h"

namespace FXLIB {

// A constant acceleration along a direction, optionally bound to a global vector value.
class CPSDirectionnalForce : public CPSForceIntensityHelper, public CPSDirection {
 public:
  static constexpr uint32_t StreamVersion = 2;

  explicit CPSDirectionnalForce(float value = 1.0f);
  void getClassName(std::string& className) const override { className = "CPSDirectionnalForce"; }
  void serial(Util::IMStream& stream) override;
  void computeForces(CPSLocated& target) override;
  void setDir(const Util::CVector& dir) override { direction = dir; }
  Util::CVector getDir() const override { return direction; }
  bool acceptsGlobalVectorValue() const override { return true; }
  // An empty name unbinds.
  void bindGlobalVectorValue(const std::string& valueName) override;
  std::string getGlobalVectorValueName() const override { return globalValueName; }

 protected:
  void serialDirection(Util::IMStream& stream);

  Util::CVector direction = Util::CVector(0, 0, -1);
  std::string globalValueName;
  const Util::CVector* globalValueHandle = nullptr;
};

// v += k w (v x B): turns speeds about the field direction.
class CPSMagneticForce : public CPSDirectionnalForce {
 public:
  explicit CPSMagneticForce(float value = 1.0f) : CPSDirectionnalForce(value) {}
  void getClassName(std::string& className) const override { className = "CPSMagneticForce"; }
  void serial(Util::IMStream& stream) override;
  void computeForces(CPSLocated& target) override;
};

// Pulls toward each owner element, I dt w e / |e|^2.
class CPSCentralGravity : public CPSForceIntensityHelper {
 public:
  explicit CPSCentralGravity(float value = 1.0f) { setIntensity(value); }
  void getClassName(std::string& className) const override { className = "CPSCentralGravity"; }
  void serial(Util::IMStream& stream) override;
  void computeForces(CPSLocated& target) override;
};

// Pulls toward each owner element in proportion to the distance.
class CPSSpring : public CPSForceIntensityHelper {
 public:
  explicit CPSSpring(float value = 1.0f) { setIntensity(value); }
  void getClassName(std::string& className) const override { className = "CPSSpring"; }
  void serial(Util::IMStream& stream) override;
  void computeForces(CPSLocated& target) override;
};

// Forces whose constant intensity has a closed form; a maker moves their targets to the
// non-integrable kind, and a constant back.
class CPSIntegrableForce : public CPSForceIntensityHelper {
 public:
  bool hasClosedForm() const override { return intensityMaker == nullptr; }
  void setIntensity(float value) override;
  void setIntensityMaker(CPSAttribMaker<float>* maker) override;

 protected:
  // The number of dates of a trail that come before the element's creation.
  static uint32_t countDatesBeforeCreation(float startDate, float dateStep, float creationDate,
                                           uint32_t count);
};

// Constant downward acceleration (0, 0, -I).
class CPSGravity : public CPSIntegrableForce {
 public:
  explicit CPSGravity(float value = 9.8f) { setIntensity(value); }
  void getClassName(std::string& className) const override { className = "CPSGravity"; }
  void serial(Util::IMStream& stream) override;
  void computeForces(CPSLocated& target) override;
  void closedFormMotion(CPSLocated& target, float date, uint32_t first, Util::CVector* posDest,
                        Util::CVector* speedDest, uint32_t count, uint32_t posStride,
                        uint32_t speedStride, bool accumulate) override;
  void closedFormTrail(CPSLocated& target, uint32_t index, float startDate, float dateStep,
                       uint32_t count, Util::CVector* dest, uint32_t stride,
                       bool accumulate) override;
};

// Random kicks per step; in closed form a walk along a precomputed smooth random path.
class CPSBrownianForce : public CPSIntegrableForce {
 public:
  static constexpr uint32_t StreamVersion = 3;
  static constexpr uint32_t PathSize = 8192;
  static constexpr uint32_t KickCount = 1024;

  explicit CPSBrownianForce(float value = 1.0f) { setIntensity(value); }
  void getClassName(std::string& className) const override { className = "CPSBrownianForce"; }
  void serial(Util::IMStream& stream) override;
  void computeForces(CPSLocated& target) override;
  void closedFormMotion(CPSLocated& target, float date, uint32_t first, Util::CVector* posDest,
                        Util::CVector* speedDest, uint32_t count, uint32_t posStride,
                        uint32_t speedStride, bool accumulate) override;
  void closedFormTrail(CPSLocated& target, uint32_t index, float startDate, float dateStep,
                       uint32_t count, Util::CVector* dest, uint32_t stride,
                       bool accumulate) override;
  void setTimeScale(float scale) { timeScale = scale; }
  float getTimeScale() const { return timeScale; }

  // Draws the shared path's keys and the kick table from rand15 (draws go to z, y, x); the
  // path is smoothed from those keys at its first use, and is the same whenever that is.
  static void initTables();
  static const Util::CVector* getPathPositions();
  static const Util::CVector* getPathSpeeds();
  static const Util::CVector* getKicks();

 private:
  static uint32_t pathIndex(float position);
  float timeScale = 1.0f;
};

// A force applying a functor to each target particle, once per owner instance.
template <class F>
class CIsotropicForceT : public CPSForce, public CPSForceIntensity {
 public:
  static constexpr uint32_t IsotropicStreamVersion = 1;

  CPSLocated* getIntensityOwner() const override { return owner; }
  void prepareInstance(uint32_t index) override { setupFunctor(index); }
  virtual void setupFunctor(uint32_t index) = 0;
  void onElementCreated(const CPSEmitterInfo& info) override { newIntensityElement(info); }
  void onElementRemoved(uint32_t index) override { deleteIntensityElement(index); }
  void onResize(uint32_t capacity) override { resizeIntensity(capacity); }
  void computeForces(CPSLocated& target) override;
  void serial(Util::IMStream& stream) override {
    stream.serialVersion(IsotropicStreamVersion);
    stream.serialVersion(IsotropicStreamVersion);
    CPSForce::serial(stream);
    functor.serial(stream);
    serialIntensity(stream);
    if (stream.isReading()) renewTargetRegistrations();
  }

 protected:
  F functor;
};

struct CPSFluidFrictionFunctor {
  float k = 1.0f;
  void serial(Util::IMStream& stream) { stream.serialVersion(1); }
  void operator()(const Util::CVector& pos, Util::CVector& speed, float invMass, float dt) const {
    (void)pos;
    const float c = dt * k * invMass;
    speed.x -= speed.x * c;
    speed.y -= speed.y * c;
    speed.z -= speed.z * c;
  }
  // The call above for n particles.
  void applyToAll(const Util::CVector* pos, Util::CVector* speed, const float* invMass, uint32_t n,
                  float dt) const;
};

struct CPSTurbulForceFunc {
  float scale = 1.0f;
  float instanceIntensity = 0.0f;
  uint32_t numOctaves = 4;
  void serial(Util::IMStream& stream) {
    stream.serialVersion(1);
    stream.serial(scale);
    stream.serial(numOctaves);
  }
  // Leaves the particle as it is.
  void operator()(const Util::CVector&, Util::CVector&, float, float) const {}
  void applyToAll(const Util::CVector*, Util::CVector*, const float*, uint32_t, float) const {}
};

class CPSFluidFriction : public CIsotropicForceT<CPSFluidFrictionFunctor> {
 public:
  explicit CPSFluidFriction(float value = 1.0f) { setIntensity(value); }
  void getClassName(std::string& className) const override { className = "CPSFluidFriction"; }
  void setupFunctor(uint32_t index) override { functor.k = intensityOf(index); }
};

class CPSTurbul : public CIsotropicForceT<CPSTurbulForceFunc> {
 public:
  explicit CPSTurbul(float scale = 1.0f, uint32_t octaves = 4) {
    functor.scale = scale;
    functor.numOctaves = octaves;
  }
  void getClassName(std::string& className) const override { className = "CPSTurbul"; }
  void setupFunctor(uint32_t index) override { functor.instanceIntensity = intensityOf(index); }
};

// Swirls particles about an axis within a radius, per owner instance.
class CPSCylindricVortex : public CPSForceIntensityHelper, public IPSMover {
 public:
  explicit CPSCylindricVortex(float value = 1.0f) { setIntensity(value); }
  void getClassName(std::string& className) const override { className = "CPSCylindricVortex"; }
  void serial(Util::IMStream& stream) override;
  void computeForces(CPSLocated& target) override;
  void onElementCreated(const CPSEmitterInfo& info) override;
  void onElementRemoved(uint32_t index) override;
  void onResize(uint32_t capacity) override;

  bool canScaleUniformly() const override { return true; }
  void setUniformScale(uint32_t index, float scale) override { radii[index] = scale; }
  Util::CVector getScale(uint32_t index) const override {
    return Util::CVector(radii[index], radii[index], radii[index]);
  }
  bool isNormalBased() const override { return true; }
  Util::CVector getNormal(uint32_t index) const override { return axes[index]; }
  void setNormal(uint32_t index, Util::CVector normal) override { axes[index] = normal; }
  void setMatrix(uint32_t index, const Util::CMatrix34& frame) override;
  Util::CMatrix34 getMatrix(uint32_t index) const override;
  void setViscosities(float radial, float tangential) {
    radialViscosity = radial;
    tangentialViscosity = tangential;
  }

 private:
  CPSAttrib<Util::CVector> axes;
  CPSAttrib<float> radii;
  float radialViscosity = 0.1f;
  float tangentialViscosity = 0.1f;
};

void registerForceClasses();

}  // namespace FXLIB
