/*
 * Keeps a bindable's links consistent on both sides: the located that owns it, the system that
 * knows its extern id and user matrix uses, and, for the targeting kinds, the locateds it acts on.
 * The system is reached through the owner, so without an owner the calls to it are skipped.
 * Reading settles the owner first, because the id and the memory count need its system. A target
 * link is stored twice, in the bindable's list and in the located's targeter list, and the two
 * must change together. The collision update is separate: it keeps the nearest hit and chains the
 * entries that were hit.
 */
#include "fxlib/ps_located_bindable.h"

#include <algorithm>

#include "fxlib/particle_system.h"
#include "fxlib/ps_located.h"

namespace FXLIB {

// ---- CPSEmitterInfo / CPSCollisionInfo ----

void CPSCollisionInfo::update(const CPSCollisionInfo& candidate) {
  update(candidate, getStepState().collidedHead);
}

void CPSCollisionInfo::update(const CPSCollisionInfo& candidate, CPSCollisionInfo*& head) {
  // A dist of -1 marks an entry without a hit, so the entry joins the list only on its first one
  // and is never linked twice. With candidates at 4, 2.5 and 3, the first links and fills the
  // entry, the second replaces it and the third is ignored; on equal distances the earlier hit
  // stays.
  if (dist == -1.0f) {
    next = head;
    head = this;
  } else if (!(candidate.dist < dist)) {
    return;
  }
  dist = candidate.dist;
  newPos = candidate.newPos;
  newSpeed = candidate.newSpeed;
  zone = candidate.zone;
}

// ---- CPSLocatedBindable ----

namespace {

// What a bindable may keep for each element of its located: counts and phases of an emitter,
// the values of a maker with memory, a face's rotation, a particle's colour and size.
constexpr uint64_t ElementDataBytes = 16;

}  // namespace

CPSLocatedBindable::~CPSLocatedBindable() {
  // The owner may still hold this bindable as read but not yet bound, and would otherwise keep a
  // dangling pointer.
  if (owner) owner->forgetBindableRead(this);
  if (externId == 0) return;
  if (CParticleSystem* system = getOwnerSystem()) system->unregisterBindableId(this);
}

CParticleSystem* CPSLocatedBindable::getOwnerSystem() const {
  return owner ? owner->getOwner() : nullptr;
}

void CPSLocatedBindable::serial(Util::IMStream& stream) {
  uint32_t version = stream.serialVersion(StreamVersion);
  serialOwner(stream);
  // Emitters, makers with memory, faces and ribbons keep data for each element of their owner.
  CParticleSystem* system = getOwnerSystem();
  if (stream.isReading() && system)
    system->countElementMemoryRead(
        uint64_t(owner->getMaxSize()) * ElementDataBytes,
        "the data of a bindable for " + std::to_string(owner->getMaxSize()) + " elements");
  if (version >= 2) stream.serial(lod);
  if (version >= 3) {
    // The stored name is read past: the bindable keeps its own.
    std::string storedName = name;
    stream.serial(storedName);
  }
  if (version >= 4) {
    uint32_t id = externId;
    stream.serial(id);
    // Goes through setExternId rather than assigning the field, so that the owner's system
    // registers the id.
    if (stream.isReading()) setExternId(id);
  }
}

void CPSLocatedBindable::checkPerElementRead(const char* what,
                                             std::initializer_list<uint32_t> sizes) const {
  // Needs a non-null owner; serialPerElement returns before this call when there is none.
  const uint32_t elements = owner->getSize();
  for (const uint32_t size : sizes)
    if (size != elements)
      throw Util::EStreamFormatException("corrupt stream: " + std::string(what) +
                                         " values that are not those of the " +
                                         std::to_string(elements) + " elements of their located");
}

uint32_t CPSLocatedBindable::getOwnerMaxSize() const { return owner->getMaxSize(); }

void CPSLocatedBindable::serialOwner(Util::IMStream& stream) {
  if (!stream.isReading()) {
    stream.serialOwnerPtr(owner);
    return;
  }
  CPSLocated* named = nullptr;
  stream.serialOwnerPtr(named);
  takeOwnerRead(named, stream);
}

void CPSLocatedBindable::takeOwnerRead(CPSLocated* named, const Util::IMStream& stream) {
  // Only a located, or whoever reads the bindable alone, owns a bindable.
  if (!named && stream.getPointerDepth() > 1)
    throw Util::EStreamFormatException("corrupt stream: a bindable belongs to no located");
  // The owner may already be set by claimForRead, when a located's list bound the bindable before
  // its own record was read.
  if (named == owner) {
    if (owner) owner->acceptBindableRead(this);
    return;
  }
  // Deleted by the located that binds it, it must not be deleted by another one's read too.
  if (owner && owner->isBound(this))
    throw Util::EStreamFormatException(
        "corrupt stream: a bindable names a located other than the one that binds it");
  // The old located must let go before the link changes, or both would hold the bindable as theirs
  // to free.
  if (owner) owner->forgetBindableRead(this);
  owner = named;
  if (owner) owner->acceptBindableRead(this);
}

void CPSLocatedBindable::releaseLinks() {
  if (CParticleSystem* system = getOwnerSystem())
    system->releaseUserMatrixUsage(countUserMatrixUses());
}

void CPSLocatedBindable::detachTarget(CPSLocated* located) { located->removeTargeter(this); }

void CPSLocatedBindable::setOwner(CPSLocated* located) {
  if (located == owner) return;
  if (!located) {
    // References are dropped and elements removed while owner is still set, so the hooks can still
    // reach it. Removing index 0 once per element empties the per-element data: with three
    // elements, index 0 is valid for all three calls.
    dropAllReferences();
    if (owner)
      for (uint32_t i = owner->getSize(); i > 0; --i) onElementRemoved(0);
  }
  // The uses are counted before the owner changes for the old system and after it for the new one,
  // which moves them from one total to the other.
  if (CParticleSystem* oldSystem = getOwnerSystem())
    oldSystem->releaseUserMatrixUsage(countUserMatrixUses());
  owner = located;
  if (CParticleSystem* newSystem = getOwnerSystem())
    newSystem->addUserMatrixUsage(countUserMatrixUses());
}

void CPSLocatedBindable::setExternId(uint32_t id) {
  if (id == externId) return;
  CParticleSystem* system = getOwnerSystem();
  if (system) {
    // The old id is cleared before the new one is registered, so an exception from the
    // registration leaves the bindable with id 0, not with an id the system has forgotten. Without
    // a system the id is only stored.
    system->unregisterBindableId(this);
    externId = 0;
  }
  if (id == 0) return;
  if (system) system->registerBindableId(id, this);
  externId = id;
}

Util::CMatrix34 CPSLocatedBindable::getSysMat() const {
  CParticleSystem* system = getOwnerSystem();
  return system ? system->getSysMat() : Util::CMatrix34::Identity;
}

Util::CMatrix34 CPSLocatedBindable::getInvertedSysMat() const {
  CParticleSystem* system = getOwnerSystem();
  return system ? system->getInvertedSysMat() : Util::CMatrix34::Identity;
}

Util::CMatrix34 CPSLocatedBindable::getViewMat() const {
  CParticleSystem* system = getOwnerSystem();
  return system ? system->getViewMatrix() : Util::CMatrix34::Identity;
}

Util::CMatrix34 CPSLocatedBindable::getInvertedViewMat() const {
  CParticleSystem* system = getOwnerSystem();
  return system ? system->getInvertedViewMatrix() : Util::CMatrix34::Identity;
}

// ---- CPSTargetLocatedBindable ----

CPSTargetLocatedBindable::~CPSTargetLocatedBindable() {
  // onTargetDetached is not called here: the derived part is already destroyed, so its override
  // could not run. What a kind holds for its targets must be given back earlier, through
  // releaseLinks.
  for (CPSLocated* target : targets) target->removeTargeter(this);
}

void CPSTargetLocatedBindable::serial(Util::IMStream& stream) {
  stream.serialVersion(TargetStreamVersion);
  serialOwner(stream);
  stream.serial(name);
  if (!stream.isReading()) {
    stream.serialLinkPtrVector(targets);
    return;
  }
  // Read aside, so that a failed read leaves no half-filled list behind.
  std::vector<CPSLocated*> read;
  stream.serialLinkPtrVector(read);
  if (std::find(read.begin(), read.end(), nullptr) != read.end())
    throw Util::EStreamFormatException("corrupt stream: a force or zone targets nothing");
  // Detaching one target would leave the other entry behind.
  std::vector<CPSLocated*> sorted = read;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
    throw Util::EStreamFormatException("corrupt stream: a force or zone targets a located twice");
  // The targets read replace the list; the old targets belong to their system.
  for (CPSLocated* target : targets) target->removeTargeter(this);
  // Both checks have passed by now, so a refused stream leaves the old targets and their targeter
  // lists untouched.
  targets.swap(read);
  for (CPSLocated* target : targets) target->linkTargeterRead(this);
}

void CPSTargetLocatedBindable::releaseLinks() {
  // Only gives back what is held for each target; the list itself stays, and the destructor uses
  // it to unlink the targeters. The hook must not alter targets, which is being iterated.
  for (CPSLocated* target : targets) onTargetDetached(target);
  CPSLocatedBindable::releaseLinks();
}

void CPSTargetLocatedBindable::addTarget(CPSLocated* located) {
  // The located must not be a target already, since detachTarget and dropReferencesTo erase a
  // single entry.
  targets.push_back(located);
  located->addTargeter(this);
}

void CPSTargetLocatedBindable::detachTarget(CPSLocated* located) {
  auto it = std::find(targets.begin(), targets.end(), located);
  if (it == targets.end()) return;
  onTargetDetached(located);
  targets.erase(it);
  CPSLocatedBindable::detachTarget(located);
}

void CPSTargetLocatedBindable::dropReferencesTo(const CParticleSystemProcess* process) {
  auto it = std::find(targets.begin(), targets.end(), process);
  if (it == targets.end()) return;
  // The pointer is copied out first because the search compares against a base class pointer,
  // while the calls below need the located itself.
  CPSLocated* target = *it;
  onTargetDetached(target);
  target->removeTargeter(this);
  targets.erase(it);
}

void CPSTargetLocatedBindable::dropAllReferences() {
  for (CPSLocated* target : targets) {
    onTargetDetached(target);
    target->removeTargeter(this);
  }
  targets.clear();
}

}  // namespace FXLIB
