#pragma once
// The kinds of scene objects the demo library looks for: cameras (the views a scene is drawn
// from) and particle systems (stepped by the script).
#include <memory>
#include <vector>

namespace Engine {
class CCamera;
class CInstance;
class CScene;
}  // namespace Engine

namespace Viewer {

// The instance as a camera, or null when it is not one.
Engine::CCamera* asCamera(Engine::CInstance& instance);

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

// The fraction of the scene's animation range a date stands for; 0 for a scene whose range
// ends at 0 (a scene without animation has no range to be a fraction of).
double getSceneLocalTime(double date, float rangeEnd);

}  // namespace Viewer
