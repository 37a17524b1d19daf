#include "fxlib/ps_process.h"

#include "fxlib/particle_system.h"

namespace FXLIB {

CParticleSystemProcess::~CParticleSystemProcess() {
  if (owner) owner->forgetProcessRead(this);
}

void CParticleSystemProcess::serial(Util::IMStream& stream) {
  uint32_t version = stream.serialVersion(StreamVersion);
  // Inside a system's record the owner is the system being read: only its id is stored, and
  // reading sets the link without moving user-matrix uses (the system counts them after).
  stream.serialEnclosingOwnerPtr(owner);
  if (stream.isReading() && owner) owner->noteProcessRead(this);
  if (version == 1) {
    uint8_t systemBasis = matrixMode == PSSystemMatrix ? 1 : 0;
    stream.serial(systemBasis);
    if (stream.isReading()) matrixMode = systemBasis != 0 ? PSSystemMatrix : PSWorldMatrix;
  } else if (version >= 2) {
    stream.serial(matrixMode);
  }
}

void CParticleSystemProcess::setMatrixMode(uint32_t mode) {
  if (mode == matrixMode) return;
  if (owner) owner->onMatrixModeChanged(this, matrixMode, mode);
  matrixMode = mode;
}

void CParticleSystemProcess::setOwner(CParticleSystem* system) {
  if (system == owner) return;
  if (!system) releaseAllRef();
  if (owner) owner->releaseUserMatrixUsage(getUserMatrixUsageCount());
  if (system) system->addUserMatrixUsage(getUserMatrixUsageCount());
  owner = system;
}

void* CParticleSystemProcess::getAuxPointerA() const {
  return owner ? owner->getAuxPointerA() : nullptr;
}

void* CParticleSystemProcess::getAuxPointerB() const {
  return owner ? owner->getAuxPointerB() : nullptr;
}

}  // namespace FXLIB
