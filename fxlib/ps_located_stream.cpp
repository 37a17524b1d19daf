// The located's stream record.
#include <algorithm>
#include <string>

#include "fxlib/particle_system.h"
#include "fxlib/ps_located.h"

namespace FXLIB {

namespace {

// An element of an array that older records carried and this system no longer uses.
struct CLegacyElement {
  uint32_t value = 0;
  Util::CVector a, b;
  void serial(Util::IMStream& stream) {
    stream.serialVersion(1);
    stream.serial(value);
    stream.serial(a, b);
  }
};

// Largest element count a stored located may claim: storage is reserved for it.
constexpr uint32_t MaxStoredSize = CPSLocated::MaxSize;
// What an element takes in the located's own arrays (positions, speeds, next positions, masses,
// ages and age rates) and in the lists a step keeps of the elements made and removed.
constexpr uint64_t ElementBytes = 64;

[[noreturn]] void throwCorrupt(const std::string& what) {
  throw Util::EStreamFormatException("corrupt stream: located " + what);
}

}  // namespace

template <>
struct CPSAttribElementIO<CLegacyElement> {
  static constexpr uint64_t MinStreamSize = 29;
  static void serial(Util::IMStream& stream, CLegacyElement& value) { value.serial(stream); }
};

void CPSLocated::serialLegacyArray(Util::IMStream& stream) {
  uint64_t id = 0;
  stream.serial(id);
  if (id == 0) return;
  CPSAttrib<CLegacyElement> dropped;
  dropped.serial(stream);
}

void CPSLocated::serialScheme(Util::IMStream& stream,
                              std::unique_ptr<CPSAttribMaker<float>>& scheme, float& constant) {
  bool hasScheme = scheme != nullptr;
  stream.serial(hasScheme);
  if (!hasScheme) {
    stream.serial(constant);
    if (stream.isReading()) scheme.reset();
    return;
  }
  CPSAttribMaker<float>* maker = scheme.get();
  stream.serialOwnedPtr(maker);
  if (stream.isReading()) scheme.reset(maker);
}

// The list is built from the links the bindables make as they are read (an emitter or force
// read inside this record links itself while the list is read, one whose record encloses this
// one links after it), so that a bindable whose read fails is never left listed. The stored
// list only gives the order.
void CPSLocated::serialTargeters(Util::IMStream& stream) {
  if (!stream.isReading()) {
    stream.serialLinkPtrVector(targeters);
    return;
  }
  std::vector<CPSLocatedBindable*> stored;
  stream.serialLinkPtrVector(stored);
  if (std::find(stored.begin(), stored.end(), nullptr) != stored.end())
    throwCorrupt("lists a null targeter");
  storedTargeterOrder.assign(stored.begin(), stored.end());
  std::vector<CPSLocatedBindable*> linked;
  linked.swap(targeters);
  for (CPSLocatedBindable* targeter : linked) linkTargeterRead(targeter);
}

void CPSLocated::linkTargeterRead(CPSLocatedBindable* bindable) {
  if (std::find(targeters.begin(), targeters.end(), bindable) != targeters.end()) return;
  const auto rank = [this](const CPSLocatedBindable* b) {
    return std::find(storedTargeterOrder.begin(), storedTargeterOrder.end(), b) -
           storedTargeterOrder.begin();
  };
  const auto place = rank(bindable);
  targeters.insert(std::find_if(targeters.begin(), targeters.end(),
                                [&](const CPSLocatedBindable* b) { return rank(b) > place; }),
                   bindable);
}

void CPSLocated::acceptBindableRead(CPSLocatedBindable* bindable) {
  if (readingRecord) {
    if (std::find(bindablesRead.begin(), bindablesRead.end(), bindable) == bindablesRead.end())
      bindablesRead.push_back(bindable);
    return;
  }
  if (!isBound(bindable)) throwCorrupt("is named by a bindable it does not bind");
}

void CPSLocated::forgetBindableRead(const CPSLocatedBindable* bindable) {
  bindablesRead.erase(std::remove(bindablesRead.begin(), bindablesRead.end(), bindable),
                      bindablesRead.end());
}

// A bindable listed while its own record is still being read has not named its owner yet: it
// is this located's, and naming another one later is refused.
void CPSLocated::claimBindablesRead() {
  for (CPSLocatedBindable* bindable : bindables)
    if (bindable && !bindable->getOwner()) bindable->claimForRead(this);
}

void CPSLocated::deleteUnboundRead() {
  std::vector<CPSLocatedBindable*> unbound;
  unbound.swap(bindablesRead);
  for (CPSLocatedBindable* bindable : unbound) {
    if (isBound(bindable)) continue;
    bindable->dropAllReferences();
    delete bindable;
  }
}

void CPSLocated::serial(Util::IMStream& stream) {
  if (!stream.isReading()) {
    serialRecord(stream);
    return;
  }
  readingRecord = true;
  bindablesRead.clear();
  try {
    serialRecord(stream);
  } catch (...) {
    readingRecord = false;
    deleteUnboundRead();
    throw;
  }
  readingRecord = false;
  bindablesRead.clear();
}

void CPSLocated::serialRecord(Util::IMStream& stream) {
  const uint32_t version = stream.serialVersion(StreamVersion);
  const bool reading = stream.isReading();
  CParticleSystemProcess::serial(stream);
  // Only a system, or whoever reads the located alone, owns a located; one reached inside
  // another record through a link (an emitter's type, a force's target, a bindable's owner)
  // would belong to nothing.
  if (reading && !owner && stream.getPointerDepth() > 1) throwCorrupt("belongs to no system");
  // The stored name is read past: a located keeps its own.
  std::string storedName = name;
  stream.serial(storedName);
  invMass.serial(stream);
  pos.serial(stream);
  speed.serial(stream);
  time.serial(stream);
  timeIncr.serial(stream);
  stream.serial(size);
  stream.serial(maxSize);
  if (reading) {
    checkReadSizes();
    if (owner)
      owner->countElementMemoryRead(uint64_t(maxSize) * ElementBytes,
                                    "a located of " + std::to_string(maxSize) + " elements");
  }
  stream.serial(lastForever);
  if (version < 7) serialLegacyArray(stream);
  stream.serial(collisionUsers);
  serialScheme(stream, lifeScheme, initialLife);
  serialScheme(stream, massScheme, initialMass);
  if (version < 7) {
    uint32_t droppedWord = 0;
    stream.serial(droppedWord);
  }
  serialTargeters(stream);
  if (version < 7) {
    uint32_t droppedWord = 0;
    uint8_t droppedByte = 0;
    stream.serial(droppedWord);
    stream.serial(droppedByte);
  }
  if (reading) deleteBindables();
  stream.serialPtrVector(bindables);
  if (reading) {
    for (auto it = bindables.begin(); it != bindables.end(); ++it)
      if (*it && std::find(bindables.begin(), it, *it) != it)
        throwCorrupt("lists a bindable twice");
    claimBindablesRead();
  }
  if (version >= 2) stream.serial(distanceReduction);
  bool parametric = parametricMotion;
  if (version >= 3) stream.serial(parametric);
  if (version >= 4) {
    stream.serial(triggerOnDeath);
    stream.serial(triggerId);
  }
  if (reading) afterRead(parametric);
}

// Checked as soon as they are read: the bindables read after them size their per-element data
// from them.
void CPSLocated::checkReadSizes() {
  if (maxSize > MaxStoredSize) throwCorrupt("claims more than 1048576 elements");
  if (size > maxSize) throwCorrupt("holds more elements than its maximum size");
  // Room for the next positions is made from the stored maximum of the positions.
  if (pos.getMaxSize() > MaxStoredSize) throwCorrupt("claims more than 1048576 positions");
  const uint32_t sizes[] = {invMass.getSize(), pos.getSize(), speed.getSize(), time.getSize(),
                            timeIncr.getSize()};
  for (uint32_t n : sizes)
    if (n != size) throwCorrupt("arrays disagree with its size");
}

void CPSLocated::checkReadState() {
  checkReadSizes();
  // A bindable claimed by another located is not this one's to delete: it leaves the list.
  auto foreign = std::remove_if(bindables.begin(), bindables.end(), [this](CPSLocatedBindable* b) {
    return !b || (b->getOwner() != this && b->getOwner() != nullptr);
  });
  if (foreign != bindables.end()) {
    bindables.erase(foreign, bindables.end());
    throwCorrupt("lists a bindable it does not own");
  }
  for (const CPSLocatedBindable* bindable : bindablesRead)
    if (!isBound(bindable)) throwCorrupt("is named by a bindable it does not bind");
}

void CPSLocated::afterRead(bool parametric) {
  checkReadState();
  // Each array keeps its stored maximum, but one below the located's would refuse a creation
  // the others accept, and leave the element without, say, an age rate.
  for (auto* array : {&invMass, &time, &timeIncr})
    if (array->getMaxSize() < maxSize) array->resize(maxSize);
  for (auto* array : {&pos, &speed})
    if (array->getMaxSize() < maxSize) array->resize(maxSize);
  // Loaded elements restart their lives.
  for (float& t : time) t = 0.0f;
  nextPos.reset();
  if (collisionUsers > 0) {
    nextPos = std::make_unique<CPSAttrib<Util::CVector>>();
    nextPos->resize(pos.getMaxSize());
    for (uint32_t i = 0; i < size; ++i) nextPos->insert(Util::CVector());
  }
  parametricMotion = false;
  parametricInfos.clear();
  if (parametric) enableParametricMotion(true);
}

}  // namespace FXLIB
