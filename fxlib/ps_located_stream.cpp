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
constexpr uint32_t MaxStoredSize = 1u << 20;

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
  stream.serialPolyPtr(maker);
  if (stream.isReading()) scheme.reset(maker);
}

// An emitter read inside this record adds itself to the list while the list is read, so the
// list is read aside; the stored order comes first.
void CPSLocated::serialTargeters(Util::IMStream& stream) {
  if (!stream.isReading()) {
    stream.serialPtrVector(targeters);
    return;
  }
  targeters.clear();
  std::vector<CPSLocatedBindable*> stored;
  stream.serialPtrVector(stored);
  std::vector<CPSLocatedBindable*> added;
  added.swap(targeters);
  targeters = std::move(stored);
  for (CPSLocatedBindable* targeter : added)
    if (std::find(targeters.begin(), targeters.end(), targeter) == targeters.end())
      targeters.push_back(targeter);
}

void CPSLocated::serial(Util::IMStream& stream) {
  const uint32_t version = stream.serialVersion(StreamVersion);
  const bool reading = stream.isReading();
  CParticleSystemProcess::serial(stream);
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
  if (version >= 2) stream.serial(distanceReduction);
  bool parametric = parametricMotion;
  if (version >= 3) stream.serial(parametric);
  if (version >= 4) {
    stream.serial(triggerOnDeath);
    stream.serial(triggerId);
  }
  if (reading) afterRead(parametric);
}

void CPSLocated::checkReadState() {
  if (maxSize > MaxStoredSize) throwCorrupt("claims more than 1048576 elements");
  if (size > maxSize) throwCorrupt("holds more elements than its maximum size");
  // Room for the next positions is made from the stored maximum of the positions.
  if (pos.getMaxSize() > MaxStoredSize) throwCorrupt("claims more than 1048576 positions");
  const uint32_t sizes[] = {invMass.getSize(), pos.getSize(), speed.getSize(), time.getSize(),
                            timeIncr.getSize()};
  for (uint32_t n : sizes)
    if (n != size) throwCorrupt("arrays disagree with its size");
  // A bindable claimed by another located is not this one's to delete: it leaves the list. A
  // bindable whose own record is still being read (its owner read first brought this located
  // in) has no owner yet.
  auto foreign = std::remove_if(bindables.begin(), bindables.end(), [this](CPSLocatedBindable* b) {
    return !b || (b->getOwner() != this && b->getOwner() != nullptr);
  });
  if (foreign != bindables.end()) {
    bindables.erase(foreign, bindables.end());
    throwCorrupt("lists a bindable it does not own");
  }
  for (const CPSLocatedBindable* targeter : targeters)
    if (!targeter) throwCorrupt("lists a null targeter");
}

void CPSLocated::afterRead(bool parametric) {
  checkReadState();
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
