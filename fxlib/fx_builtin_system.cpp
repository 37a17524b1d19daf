/*
 * Wires up a small two-part particle system in code: one located object carries the emitter and
 * the gravity, the other holds the emitted balls and their textured faces. The emitter links them
 * by naming the balls as its emitted type.
 */
#include "fxlib/fx_builtin_system.h"

#include "driver3d/texture_file.h"
#include "fxlib/particle_system.h"
#include "fxlib/ps_emitter_kinds.h"
#include "fxlib/ps_face_look_at.h"
#include "fxlib/ps_forces.h"
#include "fxlib/ps_located.h"

namespace FXLIB {

Util::CSmartPtr<CParticleSystem> buildBuiltInSystem() {
  Util::CSmartPtr<CParticleSystem> system(new CParticleSystem);
  auto* source = new CPSLocated;
  system->attach(source);
  auto* emitter = new CPSEmitterOmni;
  source->bind(emitter);
  auto* balls = new CPSLocated;
  system->attach(balls);
  auto* faces = new CPSFaceLookAt(nullptr);
  faces->setTexture(
      new Driver3D::CTexture2DFile("ball.tga", Driver3D::CTexture2DFile::ConvertRGBA));
  balls->bind(faces);
  balls->setInitialLife(1.0f);
  balls->setMaxSize(50);
  faces->setSize(1.0f);
  emitter->setEmittedType(balls);
  emitter->setEmitSpeed(10.0f);
  auto* gravity = new CPSGravity(20.0f);
  source->bind(gravity);
  // Gravity is bound to the source, but it is the balls that it has to act on, so they are named
  // as its target.
  gravity->addTarget(balls);
  // The source keeps its defaults (room for one element, which lasts forever).
  source->createElement(Util::CVector(0, 0, 0), Util::CVector(0, 0, 0), nullptr, 0, 0, false);
  return system;
}

}  // namespace FXLIB
