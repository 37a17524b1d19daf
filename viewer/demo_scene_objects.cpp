/*
 * Picks cameras and particle effects out of a scene by run-time type, and steps an effect through
 * time in portions of its own threshold. Each effect found is wrapped in a stepper that refers to
 * the instance without owning it, so the instances must outlive the list.
 */
#include "viewer/demo_scene_objects.h"

#include <stdexcept>

#include "engine/camera.h"
#include "engine/instance.h"
#include "engine/scene.h"
#include "fxlib/fx_instance.h"

namespace Viewer {

Engine::CCamera* asCamera(Engine::CInstance& instance) {
  return dynamic_cast<Engine::CCamera*>(&instance);
}

namespace {

class CEffectStepper : public IParticleStepper {
 public:
  explicit CEffectStepper(Engine::CFXInstance& instance) : effect(instance) {}
  float getTimeThreshold() override { return effect.getTimeThreshold(); }
  void simulate(float deltaTime) override { effect.simulate(deltaTime); }

 private:
  Engine::CFXInstance& effect;
};

}  // namespace

void getParticleSystems(Engine::CScene& scene,
                        std::vector<std::unique_ptr<IParticleStepper>>& out) {
  out.clear();
  Engine::CScene::CInstanceRange range;
  scene.getInstanceRange(range);
  while (range.hasMore())
    if (auto* effect = dynamic_cast<Engine::CFXInstance*>(range.next()))
      out.push_back(std::make_unique<CEffectStepper>(*effect));
}

void stepParticleSystem(IParticleStepper& system, float delta) {
  const char* const BadThreshold = "Particle system time threshold should be > 0";
  // Accumulated in double: a float sum stops growing once its steps fall below its precision.
  double accumulated = 0.0;
  // With a delta of 1.0 and a constant threshold of 0.75, the sums are 0.375, 0.75 and 1.125:
  // three steps, the last passing the delta. A zero or negative delta simulates nothing.
  while (delta > accumulated) {
    const float step = system.getTimeThreshold() * 0.5f;
    // The negated comparison also rejects NaN.
    if (!(step > 0.0f)) throw std::runtime_error(BadThreshold);
    system.simulate(step);
    const float added = system.getTimeThreshold() * 0.5f;
    if (!(added > 0.0f)) throw std::runtime_error(BadThreshold);
    accumulated += added;
  }
}

// Not clamped: date 15 with a range end of 10 gives 1.5.
double getSceneLocalTime(double date, float rangeEnd) {
  return rangeEnd > 0.0f ? date / rangeEnd : 0.0;
}

}  // namespace Viewer
