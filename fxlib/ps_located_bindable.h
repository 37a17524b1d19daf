#pragma once
// Behaviour bound to a located and working per element: particle kinds draw the elements,
// emitters emit from them, forces and zones act from one located on others (targets).
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "fxlib/ps_emitter_info.h"
#include "util/base/class_registry.h"
#include "util/math/aabbox.h"
#include "util/math/matrix34.h"
#include "util/stream/stream.h"

namespace FXLIB {

class CPSLocated;
class CParticleSystem;
class CParticleSystemProcess;

// Kinds of bindables (getType).
enum TPSBindableType : uint32_t {
  PSForce = 0,
  PSParticle = 1,
  PSEmitter = 2,
  PSZone = 4,
};

// Binding order inside a located: lower priorities come first.
enum TPSBindablePriority : uint32_t {
  PSEmitterPriority = 500,
  PSParticlePriority = 1000,
  PSZonePriority = 3500,
  PSForcePriority = 4000,
};

class CPSLocatedBindable : public Util::IStreamable {
 public:
  static constexpr uint32_t StreamVersion = 4;

  CPSLocatedBindable() = default;
  CPSLocatedBindable(const CPSLocatedBindable&) = delete;
  CPSLocatedBindable& operator=(const CPSLocatedBindable&) = delete;
  // Forgets the bindable's extern id in the owner's system.
  ~CPSLocatedBindable() override;

  void serial(Util::IMStream& stream) override;
  // Gives back what the bindable holds in its system; called before it leaves its located.
  virtual void releaseLinks();
  virtual uint32_t getType() const = 0;
  virtual uint32_t getPriority() const = 0;
  virtual void step(uint32_t pass) = 0;
  // The located stops listing this bindable among its targeters.
  virtual void detachTarget(CPSLocated* located);
  virtual void dropReferencesTo(const CParticleSystemProcess* process) { (void)process; }
  virtual void dropAllReferences() {}
  virtual bool extendBBox(Util::CAABBox& box) {
    (void)box;
    return false;
  }
  virtual bool contributesToBBox() const { return true; }
  virtual bool hasParticles() const { return false; }
  virtual bool hasEmitters() const { return false; }
  virtual void onMatrixModeChanged(uint32_t mode) { (void)mode; }
  virtual void onMotionTypeChanged(bool parametric) { (void)parametric; }
  virtual uint8_t countUserMatrixUses() const { return 0; }
  virtual void setDepthBias(float bias) { (void)bias; }
  // Per-element hooks, keeping the bindable's own data aligned with the owner's indices.
  virtual void onElementCreated(const CPSEmitterInfo& info) = 0;
  virtual void onElementRemoved(uint32_t index, float timeToStepEnd) {
    (void)timeToStepEnd;
    onElementRemoved(index);
  }
  virtual void onElementRemoved(uint32_t index) = 0;
  virtual void onResize(uint32_t maxSize) = 0;
  virtual void onBounce(uint32_t index, float timeToStepEnd) {
    (void)index;
    (void)timeToStepEnd;
  }
  virtual void setOwner(CPSLocated* located);
  virtual void onSystemDateChanged() {}
  // The system's record this bindable was read in is read whole, its memory counted.
  virtual void onSystemRead() {}

  CPSLocated* getOwner() const { return owner; }
  // Reading: the located whose list bound this bindable before its own record named an owner.
  void claimForRead(CPSLocated* located) { owner = located; }
  // The owner's system, or null.
  CParticleSystem* getOwnerSystem() const;

  void setExternId(uint32_t id);
  uint32_t getExternId() const { return externId; }
  void setLOD(uint32_t value) { lod = value; }
  uint32_t getLOD() const { return lod; }
  void setName(const std::string& text) { name = text; }
  const std::string& getName() const { return name; }
  void setActive(bool on) { active = on; }
  bool isActive() const { return active; }

  // Read through the owner's system (identity without one).
  Util::CMatrix34 getSysMat() const;
  Util::CMatrix34 getInvertedSysMat() const;
  Util::CMatrix34 getViewMat() const;
  Util::CMatrix34 getInvertedViewMat() const;

 protected:
  // The owner link; reading hands the bindable to the read of the located it names.
  void serialOwner(Util::IMStream& stream);
  // Hands the bindable being read to the located its record names (null for none).
  void takeOwnerRead(CPSLocated* named, const Util::IMStream& stream);
  // Reads or writes arrays of values the bindable keeps for each element of its owner, which
  // steps index by element. Read under an owner, each must hold one value per element (the
  // stream is refused otherwise, naming what as the values' kind) and takes room for as many
  // as the owner may hold.
  template <class... TArrays>
  void serialPerElement(Util::IMStream& stream, const char* what, TArrays&... arrays) {
    (arrays.serial(stream), ...);
    if (!stream.isReading() || !owner) return;
    checkPerElementRead(what, {arrays.getSize()...});
    const uint32_t room = getOwnerMaxSize();
    ((arrays.getMaxSize() < room ? arrays.resize(room) : void()), ...);
  }
  // Throws when a size read is not the owner's number of elements.
  void checkPerElementRead(const char* what, std::initializer_list<uint32_t> sizes) const;
  uint32_t getOwnerMaxSize() const;

  CPSLocated* owner = nullptr;
  uint32_t externId = 0;
  uint32_t lod = 0;  // 0 always drawn; 1 or 2 only at that system LOD
  std::string name;
  bool active = true;
};

// A bindable that acts on other locateds, its targets (forces and zones).
class CPSTargetLocatedBindable : public CPSLocatedBindable {
 public:
  static constexpr uint32_t TargetStreamVersion = 1;

  // Every target stops listing this bindable.
  ~CPSTargetLocatedBindable() override;

  // The target record; it does not include the bindable record.
  void serial(Util::IMStream& stream) override;
  void releaseLinks() override;
  void detachTarget(CPSLocated* located) override;
  void dropReferencesTo(const CParticleSystemProcess* process) override;
  void dropAllReferences() override;

  virtual void addTarget(CPSLocated* located);
  // Gives back what the bindable holds for one target (collision data, force registration).
  virtual void onTargetDetached(CPSLocated* located) { (void)located; }

  uint32_t getNumTargets() const { return uint32_t(targets.size()); }
  CPSLocated* getTarget(uint32_t i) const { return targets[i]; }

 protected:
  // The bindable record of the base, for kinds that store both.
  void serialBindable(Util::IMStream& stream) { CPSLocatedBindable::serial(stream); }

  std::vector<CPSLocated*> targets;
};

}  // namespace FXLIB
