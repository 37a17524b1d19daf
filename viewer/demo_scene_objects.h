#pragma once
// The kinds of scene objects the demo library looks for: cameras (the views a scene is drawn
// from) and particle systems (stepped by the script). Kept apart so that the library's steps do
// not depend on how the engine represents them.
#include <memory>
#include <vector>

#include "engine/frustum.h"

namespace Engine {
class CInstance;
class CScene;
}  // namespace Engine

namespace Viewer {

// The camera's frustum, or null when the instance is not a camera.
Engine::CFrustum* getCameraFrustum(Engine::CInstance& instance);

// A particle system as the script steps it: its simulation step and the step's time.
class IParticleStepper {
 public:
  virtual ~IParticleStepper() = default;
  virtual float getTimeThreshold() = 0;
  virtual void simulate(float deltaTime) = 0;
};

void getParticleSystems(Engine::CScene& scene, std::vector<std::unique_ptr<IParticleStepper>>& out);

// Advances the system by delta seconds in steps of half its time threshold, until the steps
// cover delta. Throws std::runtime_error when the threshold is not positive: no number of such
// steps ever covers the delta.
void stepParticleSystem(IParticleStepper& system, float delta);

}  // namespace Viewer
