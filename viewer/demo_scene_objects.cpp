#include "viewer/demo_scene_objects.h"

#include <stdexcept>

#include "engine/camera.h"
#include "engine/instance.h"
#include "engine/scene.h"

namespace Viewer {

Engine::CCamera* asCamera(Engine::CInstance& instance) {
  return dynamic_cast<Engine::CCamera*>(&instance);
}

// The engine has no particle-system instances yet: a scene holds none.
void getParticleSystems(Engine::CScene&, std::vector<std::unique_ptr<IParticleStepper>>& out) {
  out.clear();
}

void stepParticleSystem(IParticleStepper& system, float delta) {
  const char* const BadThreshold = "Particle system time threshold should be > 0";
  // Accumulated in double: a float sum stops growing once its steps fall below its precision.
  double accumulated = 0.0;
  while (delta > accumulated) {
    const float step = system.getTimeThreshold() * 0.5f;
    if (!(step > 0.0f)) throw std::runtime_error(BadThreshold);
    system.simulate(step);
    const float added = system.getTimeThreshold() * 0.5f;
    if (!(added > 0.0f)) throw std::runtime_error(BadThreshold);
    accumulated += added;
  }
}

double getSceneLocalTime(double date, float rangeEnd) {
  return rangeEnd > 0.0f ? date / rangeEnd : 0.0;
}

}  // namespace Viewer
