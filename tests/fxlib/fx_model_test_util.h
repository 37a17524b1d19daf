#pragma once
// Effects for the FX model tests: a falling ball stored as an ".fx" file by the writer.
#include <gtest/gtest.h>

#include <string>

#include "fxlib/fx_file.h"
#include "fxlib/fx_model.h"
#include "fxlib/particle_system.h"
#include "fxlib/ps_face_look_at.h"
#include "fxlib/ps_forces.h"
#include "fxlib/ps_located.h"
#include "util/base/smart_ptr.h"

namespace FXLIBTest {

inline std::string scratchPath(const std::string& name) { return testing::TempDir() + "/" + name; }

// One untextured ball of size 1 at the system's origin, at rest, living 100 s, pulled down
// the library's z axis by a gravity of intensity g. The blend mode decides in which pass the
// ball draws.
inline Util::CSmartPtr<FXLIB::CParticleSystem> makeFallingBall(
    float g, uint32_t blendMode = FXLIB::CPSMaterial::BlendAdd,
    Util::CRGBA colour = Util::CRGBA::White) {
  Util::CSmartPtr<FXLIB::CParticleSystem> system(new FXLIB::CParticleSystem);
  // Long steps are split into short ones, never cut short.
  system->setMaxNbIntegrations(1000);
  auto* balls = new FXLIB::CPSLocated;
  system->attach(balls);
  balls->setMaxSize(4);
  balls->setInitialLife(100.0f);
  auto* faces = new FXLIB::CPSFaceLookAt(nullptr);
  balls->bind(faces);
  faces->setSize(1.0f);
  faces->setColor(colour);
  faces->setBlendMode(blendMode);
  auto* gravity = new FXLIB::CPSGravity(g);
  balls->bind(gravity);
  gravity->addTarget(balls);
  balls->createElement(Util::CVector(0, 0, 0), Util::CVector(0, 0, 0), nullptr, 0, 0, false);
  return system;
}

// An FX model of a file that the writer made from the system.
inline Util::CSmartPtr<Engine::CFX> writeModel(const std::string& fileName,
                                               FXLIB::CParticleSystem& system) {
  const std::string path = scratchPath(fileName);
  FXLIB::writeFXFile(path, system);
  return Util::CSmartPtr<Engine::CFX>(new Engine::CFX(path, fileName));
}

}  // namespace FXLIBTest
