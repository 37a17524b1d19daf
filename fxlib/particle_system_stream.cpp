// The particle system's stream record.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "fxlib/particle_system.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_located_bindable.h"
#include "fxlib/ps_process.h"

namespace FXLIB {

namespace {

// Reads and writes one particle system record, with serial as the entry point for both directions;
// the stream's reading flag picks the branch and the version decides which fields are present. On
// reading, the old contents go first, then the process list is loaded and checked, then the
// settings follow, and derived state is rebuilt last. processesRead tracks processes the list may
// not hold yet, so a failed read can still free them. Fields have no tags, so the order of the
// serial calls is the format itself.
constexpr uint32_t SystemStreamVersion = 19;
constexpr uint32_t BoxStreamVersion = 0;

// %g keeps a tiny threshold from printing as 0.
std::string seconds(float value) {
  // The longest %g text of a float, such as -1.17549e-38, takes 12 characters, so the unit and the
  // terminator fit well within 32.
  char text[32];
  std::snprintf(text, sizeof text, "%g s", double(value));
  return text;
}

// A one-bit field of the system as a flag byte: written 0 or 1, and only bit 0 is read back.
void serialFlag(Util::IMStream& stream, bool& flag) {
  uint8_t byte = flag ? 1 : 0;
  stream.serial(byte);
  if (stream.isReading()) flag = (byte & 1) != 0;
}

}  // namespace

void CParticleSystem::emptyForRead() {
  elementMemoryRead = 0;
  colorAttenuationScheme.reset();
  bindableIds.clear();
  while (!processes.empty()) {
    CParticleSystemProcess* process = processes.back();
    processes.pop_back();
    delete process;
  }
  localOrder.clear();
}

// Compares addresses without following them. A process taken out here is no longer deleted by
// dropUnlistedProcesses.
void CParticleSystem::forgetProcessRead(const CParticleSystemProcess* process) {
  processesRead.erase(std::remove(processesRead.begin(), processesRead.end(), process),
                      processesRead.end());
}

// A process is read before the list takes it, or inside another process's record (the type an
// emitter emits): until the list holds it, the system is its owner all the same.
void CParticleSystem::dropUnlistedProcesses() {
  // The processes to delete are copied out and processesRead is cleared before the first delete,
  // so a destructor that ends in forgetProcessRead cannot disturb a vector being walked.
  std::vector<CParticleSystemProcess*> unlisted;
  for (CParticleSystemProcess* process : processesRead)
    if (std::find(processes.begin(), processes.end(), process) == processes.end())
      unlisted.push_back(process);
  processesRead.clear();
  for (CParticleSystemProcess* process : unlisted) delete process;
}

void CParticleSystem::readProcesses(Util::IMStream& stream) {
  uint32_t processCount = 0;
  stream.serial(processCount);
  // Each process takes at least its id.
  stream.checkCount(processCount, stream.getSmallestPointerSize());
  try {
    // With the room reserved up front, push_back below does not allocate, so it cannot fail
    // between reading a process and listing it.
    processes.reserve(processCount);
    for (uint32_t i = 0; i < processCount; ++i) {
      CParticleSystemProcess* process = nullptr;
      stream.serialPolyPtr(process);
      if (!process) throw Util::EStreamFormatException("corrupt stream: a null process");
      // Listed twice, it would be deleted twice.
      if (std::find(processes.begin(), processes.end(), process) != processes.end())
        throw Util::EStreamFormatException("corrupt stream: a process listed twice");
      processes.push_back(process);
    }
    // The reverse check: whatever was noted in processesRead during the loop must have ended up in
    // the list, or nobody would own it.
    for (const CParticleSystemProcess* process : processesRead)
      if (std::find(processes.begin(), processes.end(), process) == processes.end())
        throw Util::EStreamFormatException(
            "corrupt stream: a process names a system that does not list it");
  } catch (...) {
    // Processes already listed stay in the list and remain the system's; only the others are
    // deleted before the error goes on.
    dropUnlistedProcesses();
    throw;
  }
  processesRead.clear();
}

void CParticleSystem::serialBindings(Util::IMStream& stream) {
  // Bit n is set when global value n has a name, and only those names follow, in rising n. Names
  // at 0 and 2 give mask 5 and two strings.
  uint8_t mask = 0;
  if (!stream.isReading())
    for (uint32_t n = 0; n < 4; ++n)
      if (!getGlobalValueName(n).empty()) mask |= uint8_t(1u << n);
  stream.serial(mask);
  for (uint32_t n = 0; n < 4; ++n) {
    if (!(mask & (1u << n))) continue;
    std::string valueName = stream.isReading() ? std::string() : getGlobalValueName(n);
    stream.serial(valueName);
    if (stream.isReading()) bindGlobalValueToUserParam(valueName, n);
  }
}

void CParticleSystem::makeDataRead() {
  for (CParticleSystemProcess* process : processes) {
    auto* located = dynamic_cast<CPSLocated*>(process);
    if (!located) continue;
    for (uint32_t i = 0; i < located->getNbBoundObjects(); ++i)
      located->getBoundObject(i)->onSystemRead();
  }
}

void CParticleSystem::countElementMemoryRead(uint64_t bytes, const std::string& what) {
  // Capping the addend keeps a huge request from wrapping the sum: 10 plus 2^64 - 1 would come out
  // as 9 and pass, while MaxElementMemory + 1 is over the limit by itself.
  elementMemoryRead += std::min(bytes, MaxElementMemory + 1);
  if (elementMemoryRead <= MaxElementMemory) return;
  throw Util::EStreamFormatException("corrupt stream: " + what +
                                     " takes the particle system's elements past " +
                                     std::to_string(MaxElementMemory) + " bytes");
}

// A threshold or a step count that would make one frame's work endless is refused by name.
void CParticleSystem::checkIntegrationLimits() const {
  // The comparison is negated so that NaN, which fails every ordering test, is refused too;
  // infinity passes it and needs the isfinite test.
  if (!(timeThreshold >= MinTimeThreshold) || !std::isfinite(timeThreshold))
    throw Util::EStreamFormatException("corrupt stream: particle system time threshold " +
                                       seconds(timeThreshold) + " (at least " +
                                       seconds(MinTimeThreshold) + ")");
  if (maxNumIntegrationSteps == 0 || maxNumIntegrationSteps > MaxIntegrationSteps)
    throw Util::EStreamFormatException(
        "corrupt stream: particle system maximum number of integration steps " +
        std::to_string(maxNumIntegrationSteps) + " (1 to " + std::to_string(MaxIntegrationSteps) +
        ")");
}

void CParticleSystem::serial(Util::IMStream& stream) {
  const bool reading = stream.isReading();
  // Writing changes the system here: an automatic delay is estimated afresh so that the stored
  // value matches the current processes.
  if (!reading && autoDelayBeforeDestroy) delayBeforeDestroyConditionTest = estimateDuration();
  const uint32_t version = stream.serialVersion(SystemStreamVersion);
  // The matrix is read only to move past it; its value is dropped.
  if (version < 19) {
    Util::CMatrix34 oldMatrix;
    stream.serial(oldMatrix);
  }
  stream.serial(displayCount);

  if (reading) {
    emptyForRead();
    // Set only while readProcesses runs, and cleared on the failing path as well, so an error does
    // not leave the system marked as reading.
    readingProcesses = true;
    try {
      readProcesses(stream);
    } catch (...) {
      readingProcesses = false;
      throw;
    }
    readingProcesses = false;
    makeDataRead();
    // Cleared because serialBindings binds only the names present, and streams before version 12
    // have none; old bindings would otherwise survive the read.
    globalValueBindings.reset();
    globalValueBindingBypass = 0;
    userMatrixInfo.reset();
    for (CParticleSystemProcess* process : processes)
      addUserMatrixUsage(process->getUserMatrixUsageCount());
  } else {
    uint32_t processCount = uint32_t(processes.size());
    stream.serial(processCount);
    for (CParticleSystemProcess* process : processes) stream.serialPolyPtr(process);
  }

  if (version > 1) {
    // Names read are not taken: the system keeps its own.
    std::string storedName = name;
    stream.serial(storedName);
  }
  if (version > 2) {
    serialFlag(stream, accurateIntegration);
    // The three settings are in the stream only when the flag just read is on; otherwise the
    // system keeps its present values, unchecked.
    if (accurateIntegration) {
      serialFlag(stream, slowDownWhenCapped);
      stream.serial(timeThreshold);
      stream.serial(maxNumIntegrationSteps);
      if (reading) checkIntegrationLimits();
    }
    stream.serial(invMaxViewDist);
    stream.serial(lodSwitchRatio);
    if (reading) {
      maxViewDist = 1.0f / invMaxViewDist;
      invCurrentViewDist = invMaxViewDist;
    }
  }
  if (version > 3) {
    serialFlag(stream, computeBBoxAuto);
    if (!computeBBoxAuto) {
      stream.serialVersion(BoxStreamVersion);
      // The box travels as centre and half size: an axis from 2 to 6 is stored as 4 and 2, and
      // read back as 4 - 2 and 4 + 2.
      Util::CVector centre = boundingBox.getCenter();
      Util::CVector half = (boundingBox.getMax() - boundingBox.getMin()) / 2.0f;
      stream.serial(centre);
      stream.serial(half);
      if (reading) boundingBox.setMinMax(centre - half, centre + half);
    }
  }
  if (version > 4) {
    serialFlag(stream, behaviourFlagA);
    stream.serial(destroyCondition);
    if (destroyCondition != 0) stream.serial(delayBeforeDestroyConditionTest);
  }
  if (version > 5) serialFlag(stream, behaviourFlagB);
  // Version 7 alone holds a single flag in place of the mode and type pair, so the type is fixed
  // here.
  if (version == 7) {
    bool oldFlag = false;
    stream.serial(oldFlag);
    behaviourMode = oldFlag ? 1 : 0;
    behaviourType = 5;
  }
  if (version > 7) {
    stream.serial(behaviourMode);
    stream.serial(behaviourType);
  }
  if (version > 8) {
    serialFlag(stream, autoCountPerParticle);
    serialFlag(stream, autoCountEnabled);
    if (autoCountEnabled) {
      stream.serial(autoCountStartRatio);
      stream.serial(autoCountExponent);
      serialFlag(stream, autoCountEvenSpread);
    }
    serialFlag(stream, dateFollowsElapsedTime);
    CPSAttribMaker<Util::CRGBA>* scheme = colorAttenuationScheme.get();
    // Nulled so the read starts without an old maker; the member takes ownership of the new one
    // only after serialOwnedPtr returns.
    if (reading) colorAttenuationScheme.reset(), scheme = nullptr;
    stream.serialOwnedPtr(scheme);
    if (reading) colorAttenuationScheme.reset(scheme);
  }
  if (version >= 11) serialFlag(stream, autoViewDistByCount);
  if (version >= 12) serialBindings(stream);
  // Depends on both flags read in the version 9 block above, so it cannot move ahead of them.
  if (version >= 13 && autoCountEnabled && !autoCountPerParticle) stream.serial(autoCountMinRatio);
  if (version >= 14) serialFlag(stream, minEmissionPeriod);
  if (version >= 15) serialFlag(stream, bypassMaxNumIntegrationSteps);
  if (version >= 17) serialFlag(stream, forceGlobalColorLighting);
  if (version >= 18) serialFlag(stream, autoDelayBeforeDestroy);
  if (!reading) return;
  // Replaces any delay read above; with the automatic flag on, the next write estimates a new one.
  if (version < 18) {
    delayBeforeDestroyConditionTest = -1.0f;
    autoDelayBeforeDestroy = true;
  }
  updateMaxNumParticles();
  // The field was filled straight from the stream, so it is passed through its setter to be
  // applied.
  setBehaviourType(behaviourType);
  renumberProcesses();
}

}  // namespace FXLIB
