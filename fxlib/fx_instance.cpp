#include "fxlib/fx_instance.h"

#include "fxlib/fx_builtin_system.h"
#include "fxlib/fx_model.h"
#include "fxlib/particle_system.h"
#include "fxlib/ps_util.h"
#include "util/aabbox.h"
#include "util/stream.h"

namespace Engine {

CFXInstance::CFXInstance(IModel* fxModel, FXLIB::CParticleSystem* given)
    : CInstance(fxModel), system(given) {
  if (!system) system = FXLIB::buildBuiltInSystem();
  setLocalMatrix(Util::CMatrix34::Identity);
  placeSystem();
}

CFXInstance::~CFXInstance() = default;

CFX* CFXInstance::getFXModel() const { return dynamic_cast<CFX*>(getModel()); }

FXLIB::CParticleSystemShape* CFXInstance::getShape() const {
  CFX* fx = getFXModel();
  return fx ? fx->getShape() : nullptr;
}

void CFXInstance::placeSystem() {
  fxMatrix = FXLIB::swapFrameYZ(getWorldMatrix());
  system->setSystemMatrix(&fxMatrix);
}

void CFXInstance::restartSystem() {
  CFX* fx = getFXModel();
  Util::CSmartPtr<FXLIB::CParticleSystem> fresh;
  if (fx) fresh = fx->instantiateSystem();
  system = fresh ? fresh : FXLIB::buildBuiltInSystem();
  placeSystem();
}

void CFXInstance::updateWorldMatrix() {
  CInstance::updateWorldMatrix();
  placeSystem();
}

void CFXInstance::computeAABBox(Util::CAABBox& box) {
  Util::CAABBox local;
  system->getBBox(local);
  Util::CAABBox placed;
  local.transform(fxMatrix, placed);
  const Util::CVector& lo = placed.getMin();
  const Util::CVector& hi = placed.getMax();
  box.setMinMax(Util::CVector(lo.x, lo.z, lo.y), Util::CVector(hi.x, hi.z, hi.y));
}

void CFXInstance::serial(Util::IMStream& stream) {
  stream.serialTag(Util::makeTag("fxin"));
  const uint32_t version = stream.serialVersion(StreamVersion);
  CInstance::serial(stream);
  if (stream.isReading()) placeSystem();
  if (version >= 2) stream.serial(startDate);
}

float CFXInstance::getTimeThreshold() const { return system->getTimeThreshold(); }

void CFXInstance::simulate(float dt) {
  if (dt > 0.0f) system->step(0, dt, getShape());
}

}  // namespace Engine
