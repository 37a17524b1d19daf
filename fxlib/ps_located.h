#pragma once
// A located: a set of elements sharing one rule for life, mass and motion (the particles of
// one kind, the points one emitter emits from, the centres of one force). Per-element data
// lives in parallel arrays addressed by a dense index; bound bindables keep theirs aligned
// through the hooks the located calls on every creation, removal and resize.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fxlib/ps_attrib.h"
#include "fxlib/ps_attrib_maker.h"
#include "fxlib/ps_emitter_info.h"
#include "fxlib/ps_located_bindable.h"
#include "fxlib/ps_process.h"
#include "fxlib/ps_step_state.h"
#include "util/math/matrix34.h"

namespace FXLIB {

class CPSForce;
class CPSEmitter;

class CPSLocated : public CParticleSystemProcess {
 public:
  static constexpr uint32_t StreamVersion = 7;
  // Automatic growth stops here: a larger located is sized by its owner.
  static constexpr uint32_t MaxAutoSize = 0xFFFF;
  // The largest maximum size: what a stored located may claim, so that every located the
  // library writes reads back.
  static constexpr uint32_t MaxSize = 1u << 20;
  // Trigger extern id by default: the character codes of N, O, N, E.
  static constexpr uint32_t DefaultTriggerId = 0x4E4F4E45;

  CPSLocated();
  ~CPSLocated() override;

  // ---- process operations ----
  void getClassName(std::string& className) const override { className = "CPSLocated"; }
  void serial(Util::IMStream& stream) override;
  void step(uint32_t pass) override;
  bool computeBBox(Util::CAABBox& box) override;
  // The textures of the bound particle kinds, in binding order.
  void collectTextures(std::vector<Driver3D::CTexture*>& textures,
                       Driver3D::IDriver* driver) override;
  void releaseRefTo(const CParticleSystemProcess* process) override;
  void releaseAllRef() override;
  void setMatrixMode(uint32_t mode) override;
  bool hasParticles() const override;
  bool hasEmitters() const override;
  uint32_t getMaxNumParticles() const override;
  bool isParametricMotion() const override { return parametricMotion; }
  void performParametricMotion(float date) override;
  void onSystemDateChanged() override;
  bool isLocated() const override { return true; }
  uint32_t getUserMatrixUsageCount() const override;
  void setFloatSetting(float value) override;

  // ---- bindables ----
  // Binds and takes ownership, keeping the list in ascending priority; false (the caller
  // keeps the bindable) when the system would then never finish under its bypass flag.
  bool bind(CPSLocatedBindable* bindable);
  // releaseLinks, then deletes the bindable.
  void removeBindable(CPSLocatedBindable* bindable);
  // Unbinds without deleting: the caller owns the result.
  CPSLocatedBindable* unbind(uint32_t position);
  uint32_t getIndexOf(const CPSLocatedBindable* bindable) const;
  bool isBound(const CPSLocatedBindable* bindable) const;
  uint32_t getNbBoundObjects() const { return uint32_t(bindables.size()); }
  CPSLocatedBindable* getBoundObject(uint32_t position) const { return bindables[position]; }

  void addTargeter(CPSLocatedBindable* bindable);
  void removeTargeter(CPSLocatedBindable* bindable);
  uint32_t getNumTargeters() const { return uint32_t(targeters.size()); }
  CPSLocatedBindable* getTargeter(uint32_t position) const { return targeters[position]; }

  // ---- reading ----
  // A bindable read from a stream that acts on this located: listed once, in the place the
  // located's own record stored it.
  void linkTargeterRead(CPSLocatedBindable* bindable);
  // A bindable whose record names this located as its owner. While the located's record is
  // read it holds the bindable until its list binds it, and frees it if the record fails or
  // never binds it; a located already read must bind it.
  void acceptBindableRead(CPSLocatedBindable* bindable);
  void forgetBindableRead(const CPSLocatedBindable* bindable);

  // ---- influences that decide whether closed-form motion is possible ----
  void addIntegrableForce(CPSForce* force);
  void removeIntegrableForce(CPSForce* force);
  void addNonIntegrableForce();
  void removeNonIntegrableForce();
  void onIntegrableForceBasisChanged(uint32_t forceMode);
  uint32_t getNumIntegrableForces() const { return uint32_t(integrableForces.size()); }
  uint16_t getNonIntegrableForceCount() const { return nonIntegrableForces; }
  uint16_t getForeignIntegrableForceCount() const { return foreignIntegrableForces; }
  bool canUseParametricMotion() const;

  // ---- collision data ----
  void acquireCollisionInfos();
  void releaseCollisionInfos();
  bool hasCollisionInfos() const { return nextPos != nullptr; }
  CPSAttrib<Util::CVector>* getNextPos() const { return nextPos.get(); }

  // ---- elements ----
  // Creates one element now; its index, or -1 when full and unable to grow.
  int32_t createElement(const Util::CVector& pos, const Util::CVector& speed,
                        CPSLocated* emitterLocated, uint32_t emitterIndex, uint32_t speedBasis,
                        bool emitOnce);
  int32_t createElement(const CSpawnRecord& record, bool emitOnce, float timeLeft);
  // How many more spawns queueSpawn could keep this step. Each spawn asked for takes at most one
  // place, so an emitter asks for no more than this, however many particles its generation
  // number asks for: a spawn queueSpawn drops takes none, and a generation number of billions
  // whose spawns are all dropped would otherwise run billions of times.
  uint32_t spawnRoom() const;
  // Queues one element for the end of this located's turn, or drops it. False when the emitting
  // element's life is over at that offset, so that no further spawn of it at the same offset can
  // be kept either.
  bool queueSpawn(const Util::CVector& pos, const Util::CVector& speed, CPSLocated* emitterLocated,
                  uint32_t emitterIndex, uint32_t speedBasis, float lifeOffset);
  void removeElement(uint32_t i);
  void removeElement(uint32_t i, float timeToStepEnd);
  // False, with a traced warning and nothing changed, past MaxSize.
  bool setMaxSize(uint32_t n);

  uint32_t getSize() const { return size; }
  uint32_t getMaxSize() const { return maxSize; }
  CPSAttrib<Util::CVector>& getPos() { return pos; }
  CPSAttrib<Util::CVector>& getSpeed() { return speed; }
  CPSAttrib<float>& getInvMass() { return invMass; }
  CPSAttrib<float>& getTime() { return time; }
  CPSAttrib<float>& getTimeIncr() { return timeIncr; }
  CPSAttrib<CPSParametricInfo>& getParametricInfos() { return parametricInfos; }
  float getAge(uint32_t i) const;
  float getAgeFromRate(uint32_t i) const;

  // ---- life and mass ----
  bool setLastForever();
  bool getLastForever() const { return lastForever; }
  void setInitialLife(float life);
  float getInitialLife() const { return initialLife; }
  void setLifeScheme(CPSAttribMaker<float>* scheme);
  CPSAttribMaker<float>* getLifeScheme() const { return lifeScheme.get(); }
  void setInitialMass(float mass);
  float getInitialMass() const { return initialMass; }
  void setMassScheme(CPSAttribMaker<float>* scheme);
  CPSAttribMaker<float>* getMassScheme() const { return massScheme.get(); }
  float getMaxLife() const;

  // ---- flags ----
  void setDistanceReduction(bool on) { distanceReduction = on; }
  bool isReducedByLOD() const { return distanceReduction; }
  void setTriggerOnDeath(bool on) { triggerOnDeath = on; }
  bool getTriggerOnDeath() const { return triggerOnDeath; }
  void setTriggerId(uint32_t id) { triggerId = id; }
  uint32_t getTriggerId() const { return triggerId; }
  void setName(const std::string& text) { name = text; }
  const std::string& getName() const { return name; }

  // ---- closed-form motion ----
  void enableParametricMotion(bool on);
  void evalParametricPositions(float startDate, float dateStep, uint32_t count, uint32_t i,
                               Util::CVector* dest, uint32_t stride);
  float getTimeFromCollisionToStepEnd(uint32_t i, float age) const;

  // ---- operations of one integration step, in the order the system calls them ----
  void resetCollisionInfos(uint32_t count);
  void integrateMotion();
  void advanceAges();
  void runEmitters(uint32_t first, bool onlyNew);
  void applyCollisions();
  void removeDeadElements();
  void addSpawnedElements();
  void collideNewElements(uint32_t first);
  void applyForces();
  // Cuts the element count by the system's distance ratio.
  void reduceForDistance();
  // The whole per-located sequence of one integration step.
  void stepOnce();

  // ---- matrices and system values ----
  Util::CMatrix34 getLocalToWorldMatrix() const;
  Util::CMatrix34 getWorldToLocalMatrix() const;
  // Gives the system's driver the local-to-world matrix in the engine's frame, where the
  // drawn vertices end up.
  void setupDriverModelMatrix() const;
  Util::CVector computeViewI() const;
  Util::CVector computeViewJ() const;
  Util::CVector computeViewK() const;
  Util::CVector computeViewIHorizontal() const;
  Util::CVector computeUpK() const;
  void getLODVect(Util::CVector& v, float& offset, uint32_t mode) const;
  float getUserParam(uint32_t n) const;

 private:
  void queueRemoval(uint32_t i);
  void removeOwnElement(uint32_t i);
  void convertSpawnPosition(const CSpawnRecord& record, Util::CVector& out) const;
  float drawMass(const CSpawnRecord& record) const;
  void appendAge(const CSpawnRecord& record);
  void notifyCreation(const CSpawnRecord& record, uint32_t newIndex, float timeLeft);
  void emitOnceFrom(uint32_t newIndex);
  bool growForCreation();
  void triggerEmitters();
  void removeDeadElement(uint32_t j, float ratio);
  float overshootSeconds(uint32_t j) const;
  Util::CVector viewAxisInLocal(const Util::CVector& axis) const;
  void serialRecord(Util::IMStream& stream);
  void serialTargeters(Util::IMStream& stream);
  void claimBindablesRead();
  void deleteUnboundRead();
  void serialLegacyArray(Util::IMStream& stream);
  void serialScheme(Util::IMStream& stream, std::unique_ptr<CPSAttribMaker<float>>& scheme,
                    float& constant);
  void checkReadSizes();
  void checkReadState();
  void afterRead(bool parametric);
  void deleteBindables();

  uint32_t size = 0;
  uint32_t maxSize = 1;
  uint32_t collisionUsers = 0;
  std::unique_ptr<CPSAttrib<Util::CVector>> nextPos;
  float initialLife = 1.0f;
  std::unique_ptr<CPSAttribMaker<float>> lifeScheme;
  float initialMass = 1.0f;
  std::unique_ptr<CPSAttribMaker<float>> massScheme;
  bool distanceReduction = false;
  bool parametricMotion = false;
  bool triggerOnDeath = false;
  bool lastForever = true;
  uint32_t triggerId = DefaultTriggerId;
  uint16_t nonIntegrableForces = 0;
  uint16_t foreignIntegrableForces = 0;
  std::string name;
  std::vector<CPSLocatedBindable*> bindables;  // owned
  CPSAttrib<float> invMass;
  CPSAttrib<Util::CVector> pos;
  CPSAttrib<Util::CVector> speed;
  CPSAttrib<float> time;
  CPSAttrib<float> timeIncr;
  CPSAttrib<CPSParametricInfo> parametricInfos;
  std::vector<CPSLocatedBindable*> targeters;
  // The targeter list as the last record read stored it: an order, never dereferenced.
  std::vector<const CPSLocatedBindable*> storedTargeterOrder;
  bool readingRecord = false;
  std::vector<CPSLocatedBindable*> bindablesRead;  // name this located, not bound yet
  std::vector<CPSForce*> integrableForces;
};

// Takes coordinates from srcMode's basis to destMode's basis (identity without a system).
Util::CMatrix34 getConversionMatrix(const CParticleSystem* system, uint32_t destMode,
                                    uint32_t srcMode);

}  // namespace FXLIB
