// Matrices, level of detail, bounding box and global colour of a particle system.
#include <algorithm>

#include "fxlib/particle_system.h"
#include "fxlib/ps_process.h"

namespace FXLIB {

namespace {
// The getters below return references, so their fallback has to be an object that outlives the
// call.
const Util::CMatrix34 IdentityMatrix = Util::CMatrix34::Identity;
}

void CParticleSystem::setSystemMatrix(const Util::CMatrix34* matrix) {
  // The pointer is kept, not the matrix, so the caller's matrix must outlive its use here. The
  // inverse is a snapshot: after changing the matrix in place, call this again.
  sysMatInfo.matrix = matrix;
  // At date zero nothing has moved yet. Taking the current position as the old one keeps
  // setUpMotion from seeing a displacement in the first step.
  if (systemDate == 0.0f) sysMatInfo.oldPosition = matrix ? matrix->getTrans() : Util::CVector();
  // A missing matrix reads as the identity, and so does its inverse.
  sysMatInfo.invertedMatrix = matrix ? matrix->inverted() : IdentityMatrix;
}

void CParticleSystem::setUserMatrix(const Util::CMatrix34* matrix) {
  // The block exists only while something is counted as using the user matrix, so a matrix passed
  // before the first addUserMatrixUsage is not kept.
  if (!userMatrixInfo) return;
  userMatrixInfo->matrix = matrix;
  // getUserPosition reads the pointer stored just above, so that assignment must come first. A
  // null matrix yields the system position.
  if (systemDate == 0.0f) userMatrixInfo->oldPosition = getUserPosition();
  // The derived matrices keep their former values here. The getters test the pointer before
  // reading them, so those values are not returned.
  if (!matrix) return;
  userMatrixInfo->invertedMatrix = matrix->inverted();
  // The right-hand factor applies first: user to world, then world to system. Both products use
  // the system matrix of this moment and setSystemMatrix does not refresh them, so set the system
  // matrix first.
  userMatrixInfo->userToSystemMatrix = getInvertedSysMat() * *matrix;
  userMatrixInfo->systemToUserMatrix = userMatrixInfo->invertedMatrix * getSysMat();
}

void CParticleSystem::setViewMatrix(const Util::CMatrix34& matrix) {
  viewMatrix = matrix;
  invertedViewMatrix = matrix.inverted();
}

const Util::CMatrix34& CParticleSystem::getInvertedSysMat() const {
  return sysMatInfo.matrix ? sysMatInfo.invertedMatrix : IdentityMatrix;
}

const Util::CMatrix34& CParticleSystem::getUserMatrix() const {
  if (userMatrixInfo && userMatrixInfo->matrix) return *userMatrixInfo->matrix;
  return getSysMat();
}

const Util::CMatrix34& CParticleSystem::getInvertedUserMatrix() const {
  if (userMatrixInfo && userMatrixInfo->matrix) return userMatrixInfo->invertedMatrix;
  return getInvertedSysMat();
}

const Util::CMatrix34& CParticleSystem::getUserToSystemMatrix() const {
  if (userMatrixInfo && userMatrixInfo->matrix) return userMatrixInfo->userToSystemMatrix;
  return IdentityMatrix;
}

const Util::CMatrix34& CParticleSystem::getSystemToUserMatrix() const {
  if (userMatrixInfo && userMatrixInfo->matrix) return userMatrixInfo->systemToUserMatrix;
  return IdentityMatrix;
}

// Returns the matrix that takes coordinates in srcMode to destMode. Equal modes and unknown values
// fall through to the identity.
Util::CMatrix34 CParticleSystem::getConversionMatrix(uint32_t destMode, uint32_t srcMode) const {
  if (destMode == PSSystemMatrix) {
    if (srcMode == PSWorldMatrix) return getInvertedSysMat();
    if (srcMode == PSUserMatrix) return getUserToSystemMatrix();
  } else if (destMode == PSWorldMatrix) {
    if (srcMode == PSSystemMatrix) return getSysMat();
    if (srcMode == PSUserMatrix) return getUserMatrix();
  } else if (destMode == PSUserMatrix) {
    if (srcMode == PSSystemMatrix) return getSystemToUserMatrix();
    if (srcMode == PSWorldMatrix) return getInvertedUserMatrix();
  }
  return IdentityMatrix;
}

void CParticleSystem::onMatrixModeChanged(CParticleSystemProcess* process, uint32_t oldMode,
                                          uint32_t newMode) {
  (void)process;
  // Usage is counted only on a transition into or out of the user matrix. A change from system to
  // world leaves the count alone.
  if (newMode == PSUserMatrix && oldMode != PSUserMatrix) addUserMatrixUsage(1);
  if (oldMode == PSUserMatrix && newMode != PSUserMatrix) releaseUserMatrixUsage(1);
}

void CParticleSystem::addUserMatrixUsage(uint32_t n) {
  if (n == 0) return;
  if (!userMatrixInfo) userMatrixInfo = std::make_unique<CUserMatrixInfo>();
  userMatrixInfo->usageCount = uint16_t(userMatrixInfo->usageCount + n);
}

void CParticleSystem::releaseUserMatrixUsage(uint32_t n) {
  if (n == 0 || !userMatrixInfo) return;
  // Releasing at least what is held frees the block, which also keeps the unsigned count from
  // wrapping below zero: releasing 3 of 2 ends with no block. The matrix pointer goes with it, so
  // a later user needs setUserMatrix again.
  if (n >= userMatrixInfo->usageCount) {
    userMatrixInfo.reset();
    return;
  }
  userMatrixInfo->usageCount = uint16_t(userMatrixInfo->usageCount - n);
}

uint32_t CParticleSystem::getUserMatrixUsageCount() const {
  return userMatrixInfo ? userMatrixInfo->usageCount : 0;
}

Util::CVector CParticleSystem::getUserPosition() const { return getUserMatrix().getTrans(); }

void CParticleSystem::getSystemPositionOffset(Util::CVector& out, float timeBefore) const {
  // timeBefore counts back from the end of the current sub-step. If the system moved from x = 0 to
  // x = 10 over a total of 1, the offset at the end is 0, and 0.25 earlier it is 0 - 10 * 0.25 =
  // -2.5.
  const float fraction = timeBefore * getStepState().invTotalStepTime;
  out = sysMatInfo.positionOffset - (getSystemPosition() - sysMatInfo.oldPosition) * fraction;
}

void CParticleSystem::getUserPositionOffset(Util::CVector& out, float timeBefore) const {
  // Without a user matrix the user position is the system position, so the system's offset is the
  // matching answer.
  if (!userMatrixInfo) {
    getSystemPositionOffset(out, timeBefore);
    return;
  }
  const float fraction = timeBefore * getStepState().invTotalStepTime;
  out =
      userMatrixInfo->positionOffset - (getUserPosition() - userMatrixInfo->oldPosition) * fraction;
}

// ---------------------------------------------------------------- level of detail

void CParticleSystem::getLODVect(Util::CVector& v, float& offset, uint32_t mode) const {
  // The result is a plane equation: dot(p, v) + offset is the depth of p along the view direction,
  // 0 at the viewer and 1 at the current view distance. With a distance of 100, a point 50 ahead
  // gives 0.5.
  const Util::CVector viewDir = invertedViewMatrix.getJ();
  const Util::CVector& viewer = invertedViewMatrix.getTrans();
  if (mode == PSWorldMatrix) {
    v = viewDir * invCurrentViewDist;
    offset = -dotProduct(viewer, v);
    return;
  }
  // Any other mode leaves both outputs untouched.
  if (mode != PSSystemMatrix && mode != PSUserMatrix) return;
  const Util::CMatrix34& toLocal =
      mode == PSSystemMatrix ? getInvertedSysMat() : getInvertedUserMatrix();
  // A direction must not be translated, so it goes through m alone, while the viewer is a point
  // and takes the whole matrix.
  v = (toLocal.m * viewDir) * invCurrentViewDist;
  offset = -dotProduct(toLocal * viewer, v);
}

uint32_t CParticleSystem::getLOD() const {
  const Util::CVector toSystem =
      (getSystemPosition() - invertedViewMatrix.getTrans()) * invCurrentViewDist;
  // The absolute value treats depth in front of and behind the viewer alike. At depth 60 with a
  // view distance of 100, x is 0.6, so a switch ratio of 0.5 gives level 2; equality stays at
  // level 1.
  const float x = std::fabs(dotProduct(toSystem, invertedViewMatrix.getJ()));
  return lodSwitchRatio < x ? 2 : 1;
}

float CParticleSystem::computeViewDistance() const {
  return (getSystemPosition() - invertedViewMatrix.getTrans()).norm();
}

float CParticleSystem::updateLODFactor() {
  const float distance = computeViewDistance();
  // Falls linearly from 1 at the viewer to 0 at the current view distance and beyond: 25 out of
  // 100 gives 0.75.
  lodFactor = std::clamp(1.0f - distance * invCurrentViewDist, 0.0f, 1.0f);
  return distance;
}

// ---------------------------------------------------------------- box and colour

void CParticleSystem::getBBox(Util::CAABBox& box) {
  // The box is recomputed lazily, at the first request after a simulation pass has marked it
  // dirty. With automatic computation off, the stored box is returned as it is.
  if (computeBBoxAuto && bboxDirty) {
    computeBBox(boundingBox);
    bboxDirty = false;
  }
  box = boundingBox;
}

void CParticleSystem::computeBBox(Util::CAABBox& box) const {
  // The first box replaces the default one instead of being merged with it, so the default box
  // does not widen the result. If no process has a box, the default is what remains.
  bool first = true;
  box = Util::CAABBox();
  for (CParticleSystemProcess* process : processes) {
    Util::CAABBox local;
    if (!process->computeBBox(local)) continue;
    Util::CAABBox converted;
    // Each process reports its box in the space of its own matrix mode, so the boxes must be
    // brought into system space before they can be merged.
    local.transform(getConversionMatrix(PSSystemMatrix, process->getMatrixMode()), converted);
    if (first) {
      box = converted;
      first = false;
    } else {
      Util::CAABBox merged;
      box.computeUnion(converted, merged);
      box = merged;
    }
  }
}

void CParticleSystem::collectTextures(std::vector<Driver3D::CTexture*>& textures,
                                      Driver3D::IDriver* forDriver) {
  for (CParticleSystemProcess* process : processes) process->collectTextures(textures, forDriver);
}

void CParticleSystem::setColorAttenuationScheme(CPSAttribMaker<Util::CRGBA>* scheme) {
  colorAttenuationScheme.reset(scheme);
}

void CParticleSystem::updateGlobalColor(float distance) {
  // The scheme is sampled at the distance relative to the maximum view distance, not the current
  // one, so adjusting the latter by particle count does not shift the colours.
  globalColor = colorAttenuationScheme ? colorAttenuationScheme->getFunctorValue(
                                             std::clamp(distance * invMaxViewDist, 0.0f, 1.0f))
                                       : Util::CRGBA::White;
  globalColor.modulate(globalColor, userColor);
  // Built from the product above, so the order matters: the lit colour must already include the
  // user colour.
  globalColorLighted.modulate(globalColor, lightingColor);
}

}  // namespace FXLIB
