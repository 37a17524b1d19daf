#pragma once
// One running particle effect: an owned, ordered list of processes (located particle sets
// with their bindables), the matrices that place it, the clock that advances it, its level
// of detail and four user parameters.
#include <cstdint>
#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fxlib/ps_attrib_maker.h"
#include "fxlib/ps_step_state.h"
#include "util/base/smart_ptr.h"
#include "util/math/aabbox.h"
#include "util/math/matrix34.h"
#include "util/math/rgba.h"
#include "util/math/vector.h"

namespace Driver3D {
class CTexture;
class IDriver;
}  // namespace Driver3D

namespace FXLIB {

class CParticleSystemProcess;
class CParticleSystemShape;
class CPSLocatedBindable;
class CPSEmitter;
class CPSLocated;
class CPSTargetLocatedBindable;

class CParticleSystem : public Util::CRefCounter {
 public:
  using CSpawnVect = FXLIB::CSpawnVect;

  // The system matrix (not owned) and its motion during a step.
  struct CSystemMatrixInfo {
    const Util::CMatrix34* matrix = nullptr;
    Util::CMatrix34 invertedMatrix;
    Util::CVector oldPosition;
    // During a step: from the final position back to where the matrix was at this point.
    Util::CVector positionOffset;
  };
  // The user matrix, present while a process or bindable uses it.
  struct CUserMatrixInfo : CSystemMatrixInfo {
    Util::CMatrix34 userToSystemMatrix;
    Util::CMatrix34 systemToUserMatrix;
    uint16_t usageCount = 0;
  };

  // Most integration steps one simulation pass runs, even when the system bypasses its own
  // maximum: past it a pass covers its time in longer steps, so a frame's work stays bounded.
  static constexpr uint32_t MaxIntegrationSteps = 1024;
  // Shortest time threshold a file may give: a shorter one asks a frame for more steps than
  // any viewer can run, and the demo's stepping advances by half the threshold at a time.
  static constexpr float MinTimeThreshold = 1e-4f;
  // Most memory a system's elements may take, all its located sets with the per-element data
  // of their bindables and all its ribbon histories together: each count is bounded by itself,
  // but a small file may hold many of them.
  static constexpr uint64_t MaxElementMemory = uint64_t(256) << 20;

  CParticleSystem();
  CParticleSystem(const CParticleSystem&) = delete;
  CParticleSystem& operator=(const CParticleSystem&) = delete;
  ~CParticleSystem() override;

  // The system's stream record.
  void serial(Util::IMStream& stream);
  // Counts the memory that a record of the system being read asks for (what: the field that
  // sizes it, for the message), before it is allocated: past MaxElementMemory in all, the read
  // is refused with an EStreamFormatException naming it.
  void countElementMemoryRead(uint64_t bytes, const std::string& what);
  // What the last read of the system counted, in all.
  uint64_t getElementMemoryRead() const { return elementMemoryRead; }
  // True while the system's processes are read: the largest per-element data (ribbon
  // histories) is then made only once the whole record is read and counted, so that a file
  // past the cap is refused before any of it is made.
  bool isReadingProcesses() const { return readingProcesses; }

  // ---- processes ----
  bool attach(CParticleSystemProcess* process);
  void remove(CParticleSystemProcess* process);
  CParticleSystemProcess* detach(uint32_t index);
  void renumberProcesses();
  bool isProcess(const CParticleSystemProcess* process) const;
  uint32_t getIndexOf(const CParticleSystemProcess& process) const;
  uint32_t getNumProcesses() const { return uint32_t(processes.size()); }
  CParticleSystemProcess* getProcess(uint32_t index) const { return processes[index]; }
  // While the system's record is read, each process read with it as owner tells it, and
  // forgets it again when deleted: a failed read frees those its list does not hold yet.
  void noteProcessRead(CParticleSystemProcess* process) { processesRead.push_back(process); }
  void forgetProcessRead(const CParticleSystemProcess* process);

  void setBypassMaxNumIntegrationSteps(bool on);
  bool getBypassMaxNumIntegrationSteps() const { return bypassMaxNumIntegrationSteps; }
  // False when an emission loop exists or a lasting located emits forever or holds particles.
  bool canFinish(CPSLocatedBindable** blocking = nullptr) const;
  bool hasLoop(CPSEmitter** looping = nullptr) const;

  // ---- stepping ----
  virtual void step(uint32_t pass, float elapsed, CParticleSystemShape* shape);
  void stepProcesses(uint32_t pass);
  // The order in which the step integrates the processes (emitters before what they emit).
  void computeProcessOrder(std::vector<uint32_t>& order) const;

  // ---- settings read by the processes ----
  float getSystemDate() const { return systemDate; }
  float getTimeThreshold() const { return timeThreshold; }
  void setTimeThreshold(float seconds) { timeThreshold = seconds; }
  uint32_t getMaxNbIntegrations() const { return maxNumIntegrationSteps; }
  void setMaxNbIntegrations(uint32_t n) { maxNumIntegrationSteps = n; }
  void setAccurateIntegration(bool on) { accurateIntegration = on; }
  void setSlowDownWhenCapped(bool on) { slowDownWhenCapped = on; }
  void setDateFollowsElapsedTime(bool on) { dateFollowsElapsedTime = on; }
  bool getSpawnUnlimited() const { return spawnUnlimited; }
  void setSpawnUnlimited(bool on) { spawnUnlimited = on; }
  bool getMinEmissionPeriod() const { return minEmissionPeriod; }
  void setSystemJumped(bool on) { systemJumped = on; }
  float getLODFactor() const { return lodFactor; }
  float getAutoCountRatio() const { return autoCountRatio; }
  void setAutoCount(bool on) { autoCountEnabled = on; }
  bool getAutoCount() const { return autoCountEnabled; }
  bool getAutoCountPerParticle() const { return autoCountPerParticle; }
  float getAutoCountStartRatio() const { return autoCountStartRatio; }
  uint8_t getAutoCountExponent() const { return autoCountExponent; }
  bool getAutoCountEvenSpread() const { return autoCountEvenSpread; }
  void setAutoCountEvenSpread(bool on) { autoCountEvenSpread = on; }
  void setMinEmissionPeriod(bool on) { minEmissionPeriod = on; }
  void setAutoCountPerParticle(bool on) { autoCountPerParticle = on; }
  void setAutoCountParams(float startRatio, float minRatio, uint8_t exponent);
  void setMaxViewDist(float distance);
  float getMaxViewDist() const { return maxViewDist; }
  void setLODSwitchRatio(float ratio) { lodSwitchRatio = ratio; }
  uint32_t getMaxNumParticles() const { return maxNumParticles; }
  void updateMaxNumParticles();
  uint64_t getDisplayCount() const { return displayCount; }
  void setName(const std::string& text) { name = text; }
  const std::string& getName() const { return name; }
  void* getAuxPointerA() const { return auxPointerA; }
  void* getAuxPointerB() const { return auxPointerB; }

  float getUserParam(uint32_t index) const;
  void setUserParam(uint32_t index, float value);

  // Bindables under extern ids (several may share one).
  void registerBindableId(uint32_t id, CPSLocatedBindable* bindable);
  void unregisterBindableId(CPSLocatedBindable* bindable);
  uint32_t countBindablesWithId(uint32_t id) const;
  CPSLocatedBindable* getBindableWithId(uint32_t id, uint32_t n) const;

  uint32_t getNumBindableIds() const { return uint32_t(bindableIds.size()); }
  uint32_t getBindableIdAt(uint32_t n) const;
  void getBindableIds(std::vector<uint32_t>& ids) const;

  // ---- global values (program-wide, by name) and user-parameter bindings ----
  void bindGlobalValueToUserParam(const std::string& name, uint32_t n);
  std::string getGlobalValueName(uint32_t n) const;
  void setUserParamBypass(uint32_t n, bool on);
  static void setGlobalValue(const std::string& name, float value);
  static float getGlobalValue(const std::string& name);
  static void setGlobalVectorValue(const std::string& name, const Util::CVector& value);
  static Util::CVector getGlobalVectorValue(const std::string& name);
  // A handle that stays valid for the program's life.
  static const Util::CVector* getGlobalVectorValueHandle(const std::string& name);

  // ---- destroy condition and lifetime ----
  // 0 none; 1 finished without particles; 2 without particles and emitters.
  void setDestroyCondition(uint32_t condition);
  uint32_t getDestroyCondition() const { return destroyCondition; }
  bool isDestroyConditionMet();
  // At least 1 second; a negative stored delay is first estimated.
  float getDelayBeforeDestroyConditionTest();
  void setDelayBeforeDestroyConditionTest(float seconds) {
    delayBeforeDestroyConditionTest = seconds;
  }
  void enableAutoDelayBeforeDestroy(bool on);
  bool isAutoDelayBeforeDestroy() const { return autoDelayBeforeDestroy; }
  // The duration may have changed: a delay computed automatically is computed again.
  void invalidateAutoDelay();
  // Longest time the current particles and what they emit can exist; -1 when endless.
  float estimateDuration() const;
  void setSystemDate(float date);

  // ---- behaviour presets ----
  void setBehaviourType(uint32_t type);
  uint32_t getBehaviourType() const { return behaviourType; }
  void setBehaviourFlagA(bool on);
  void setBehaviourFlagB(bool on);
  void setBehaviourMode(uint32_t mode);
  uint32_t getBehaviourMode() const { return behaviourMode; }
  bool getDateFollowsElapsedTime() const { return dateFollowsElapsedTime; }

  // ---- view distance by particle count, counts ----
  void enableAutoViewDistByCount(bool on) { autoViewDistByCount = on; }
  float getAllowedNumParticles(float distance) const;
  void updateCurrentViewDist(uint32_t particles);
  void setAutoCountMinRatio(float ratio);
  void activateEmitters(bool on);
  bool hasActiveEmitters() const;
  bool hasEmitterBindables() const;
  void shrinkToFit();
  uint32_t countMaxParticles() const;
  uint32_t countCurrentParticles() const;
  void getTargeters(const CPSLocated* located, std::vector<CPSTargetLocatedBindable*>& out) const;

  // Adds the processes of a shape's system; false (and nothing changed) when refused.
  bool merge(CParticleSystemShape* shape);

  // ---- matrices ----
  void setSystemMatrix(const Util::CMatrix34* matrix);
  void setUserMatrix(const Util::CMatrix34* matrix);
  void setViewMatrix(const Util::CMatrix34& matrix);
  const Util::CMatrix34& getSysMat() const {
    return sysMatInfo.matrix ? *sysMatInfo.matrix : Util::CMatrix34::Identity;
  }
  const Util::CMatrix34& getInvertedSysMat() const;
  const Util::CMatrix34& getUserMatrix() const;
  const Util::CMatrix34& getInvertedUserMatrix() const;
  const Util::CMatrix34& getUserToSystemMatrix() const;
  const Util::CMatrix34& getSystemToUserMatrix() const;
  const Util::CMatrix34& getViewMatrix() const { return viewMatrix; }
  const Util::CMatrix34& getInvertedViewMatrix() const { return invertedViewMatrix; }
  Util::CMatrix34 getConversionMatrix(uint32_t destMode, uint32_t srcMode) const;
  void onMatrixModeChanged(CParticleSystemProcess* process, uint32_t oldMode, uint32_t newMode);
  void addUserMatrixUsage(uint32_t n);
  void releaseUserMatrixUsage(uint32_t n);
  bool hasUserMatrixInfo() const { return userMatrixInfo != nullptr; }
  uint32_t getUserMatrixUsageCount() const;
  void getSystemPositionOffset(Util::CVector& out, float timeBefore) const;
  void getUserPositionOffset(Util::CVector& out, float timeBefore) const;

  // ---- level of detail ----
  void getLODVect(Util::CVector& v, float& offset, uint32_t mode) const;
  uint32_t getLOD() const;
  float computeViewDistance() const;
  float updateLODFactor();

  // ---- box and colour ----
  void getBBox(Util::CAABBox& box);
  void computeBBox(Util::CAABBox& box) const;
  // Every texture the processes draw with, in process order.
  void collectTextures(std::vector<Driver3D::CTexture*>& textures, Driver3D::IDriver* forDriver);
  void setComputeBBoxAuto(bool on) { computeBBoxAuto = on; }
  void setBBox(const Util::CAABBox& box) { boundingBox = box; }
  void setColorAttenuationScheme(CPSAttribMaker<Util::CRGBA>* scheme);
  void updateGlobalColor(float distance);
  Util::CRGBA getGlobalColor() const { return globalColor; }
  Util::CRGBA getGlobalColorLighted() const { return globalColorLighted; }
  bool hasColorAttenuationScheme() const { return colorAttenuationScheme != nullptr; }
  Util::CRGBA getUserColor() const { return userColor; }
  void setUserColor(Util::CRGBA colour) { userColor = colour; }
  bool getForceGlobalColorLighting() const { return forceGlobalColorLighting; }
  void setForceGlobalColorLighting(bool on) { forceGlobalColorLighting = on; }

  // The driver the particle kinds draw with (not owned; null while the system is not drawn).
  void setDriver(Driver3D::IDriver* drawDriver) { driver = drawDriver; }
  Driver3D::IDriver* getDriver() const { return driver; }

  void broadcastFloatSetting(float value);
  bool hasParticles() const;
  bool hasLocatedParticles() const;
  bool hasEmitters() const;
  bool hasOpaqueObjects() const;
  bool hasTransparentObjects() const;
  bool hasLightableObjects() const;

 private:
  void splitTime(float elapsed, uint32_t& steps);
  void checkIntegrationLimits() const;
  void updateAutoCount();
  void setUpMotion();
  const std::vector<uint32_t>& selectProcessOrder(CParticleSystemShape* shape);
  bool orderFits(const std::vector<uint32_t>& order) const;
  void prepareLocateds();
  void runSubStep(const std::vector<uint32_t>& order);
  void finishSimulation();
  void displayPass(uint32_t pass, float elapsed);
  void advanceMotionOffsets();
  Util::CVector getSystemPosition() const { return getSysMat().getTrans(); }
  Util::CVector getUserPosition() const;
  void noteProcessListChange();
  void copyGlobalValues();
  void emptyForRead();
  void readProcesses(Util::IMStream& stream);
  // The data of the bindables read that waited for the whole record to be counted.
  void makeDataRead();
  void dropUnlistedProcesses();
  void serialBindings(Util::IMStream& stream);

  Util::CAABBox boundingBox;
  Driver3D::IDriver* driver = nullptr;
  std::vector<CParticleSystemProcess*> processes;      // owned
  std::vector<CParticleSystemProcess*> processesRead;  // while reading: owned until listed
  uint64_t elementMemoryRead = 0;
  bool readingProcesses = false;
  void* auxPointerA = nullptr;
  void* auxPointerB = nullptr;
  CSystemMatrixInfo sysMatInfo;
  std::unique_ptr<CUserMatrixInfo> userMatrixInfo;
  Util::CMatrix34 viewMatrix;
  Util::CMatrix34 invertedViewMatrix;
  uint64_t displayCount = 0;
  std::string name;
  float timeThreshold = 0.15f;
  float systemDate = 0.0f;
  uint32_t maxNumIntegrationSteps = 2;
  float lodSwitchRatio = 0.5f;
  float lodFactor = 0.0f;
  float maxViewDist = 300.0f;
  float autoCountMinRatio = 0.05f;
  float invMaxViewDist = 1.0f / 300.0f;
  float invCurrentViewDist = 1.0f / 300.0f;
  float autoCountRatio = 0.0f;
  uint32_t destroyCondition = 0;
  float delayBeforeDestroyConditionTest = -1.0f;
  uint32_t maxNumParticles = 0;
  uint32_t behaviourMode = 1;
  float userParams[4] = {0, 0, 0, 0};
  uint32_t behaviourType = 5;
  std::multimap<uint32_t, CPSLocatedBindable*> bindableIds;
  // Global values bound to the user parameters (null entries unbound).
  std::unique_ptr<std::array<const std::pair<const std::string, float>*, 4>> globalValueBindings;
  uint8_t globalValueBindingBypass = 0;
  float autoCountStartRatio = 0.1f;
  uint8_t autoCountExponent = 1;
  std::unique_ptr<CPSAttribMaker<Util::CRGBA>> colorAttenuationScheme;
  Util::CRGBA globalColor = Util::CRGBA::White;
  Util::CRGBA globalColorLighted = Util::CRGBA::White;
  Util::CRGBA lightingColor = Util::CRGBA::White;
  Util::CRGBA userColor = Util::CRGBA::White;

  bool computeBBoxAuto = true;
  bool bboxDirty = true;
  bool accurateIntegration = true;
  bool slowDownWhenCapped = true;
  bool behaviourFlagA = false;
  bool behaviourFlagB = false;
  bool autoCountPerParticle = false;
  bool autoCountEnabled = false;
  bool dateFollowsElapsedTime = false;
  bool autoCountEvenSpread = false;
  bool autoViewDistByCount = true;
  bool minEmissionPeriod = true;
  bool bypassMaxNumIntegrationSteps = false;
  bool forceGlobalColorLighting = false;
  bool autoDelayBeforeDestroy = true;
  bool spawnUnlimited = false;
  bool systemJumped = true;
  bool systemJumpedBefore = true;

  // Once an order has been used, a change of the process list makes the shared order stale
  // for this system: it then keeps an order of its own.
  bool orderUsed = false;
  bool ownOrder = false;
  std::vector<uint32_t> localOrder;

  friend class CParticleSystemTestAccess;
};

}  // namespace FXLIB
