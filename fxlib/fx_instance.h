#pragma once
// An effect placed in a scene: it owns one particle system, places it with the instance's
// world matrix, advances it at most once per driver frame and draws its blended pass after
// the scene has drawn the instance. Without a system of its own it runs the built-in one.
// An instance of an effect file makes its system when first needed (when it is read into a
// scene, its name known), and takes the system's share of what the scene's effects may hold
// first: past that cap it is refused by name and runs an empty system (see
// CScene::takeEffectMemory).
#include <cstdint>

#include "engine/instance.h"
#include "util/base/obs_ptr.h"
#include "util/base/smart_ptr.h"
#include "util/math/matrix34.h"

namespace FXLIB {
class CParticleSystem;
class CParticleSystemShape;
}  // namespace FXLIB

namespace Engine {

class CFX;
class CScene;

class CFXInstance : public CInstance {
 public:
  static constexpr uint32_t StreamVersion = 2;

  // Takes over a given system; null builds the built-in one. The model may be null.
  explicit CFXInstance(IModel* model = nullptr, FXLIB::CParticleSystem* system = nullptr);
  enum TSystemFromModel { SystemFromModel };
  // The system comes from the model's file, made when first needed.
  CFXInstance(CFX* model, TSystemFromModel);
  ~CFXInstance() override;

  void getClassName(std::string& className) const override { className = "CFXInstance"; }
  // 'fxin': a version byte, the instance record, then (from version 2) the start date.
  void serial(Util::IMStream& stream) override;

  // The system's box, in the engine's frame.
  void computeAABBox(Util::CAABBox& box) override;
  bool isLightable() const override { return false; }
  // Steps the system once per driver frame and draws its blended pass.
  void afterRender(CSceneRenderContext& context) override;
  void updateWorldMatrix() override;

  // The longest time one integration step of the system covers, in seconds.
  float getTimeThreshold() const;
  // Advances the system by dt seconds without drawing; nothing for dt <= 0.
  void simulate(float dt);
  // Context time, in seconds, from which the instance runs.
  void setStartDate(float seconds) { startDate = seconds; }
  float getStartDate() const { return startDate; }

  FXLIB::CParticleSystem* getSystem() const;
  // Past the scene's cap on what its effects hold: the instance runs an empty system.
  bool isRefused() const { return refused; }
  // The world matrix in the particle library's frame; the system reads it in place.
  const Util::CMatrix34& getFXMatrix() const { return fxMatrix; }
  bool isStarted() const { return started; }
  // Context time of the last draw, in seconds.
  double getLastDate() const { return lastDate; }

 private:
  CFX* getFXModel() const;
  FXLIB::CParticleSystemShape* getShape() const;
  // Hands the system the world matrix in the library's frame.
  void placeSystem();
  // A fresh system from the model, or the built-in one.
  void restartSystem();
  // The system, made now when it is still to come.
  FXLIB::CParticleSystem& theSystem();
  void makeSystem();

  Util::CMatrix34 fxMatrix;
  // After fxMatrix: the system keeps its address, so the system goes first.
  Util::CSmartPtr<FXLIB::CParticleSystem> system;
  // What the system took of the scene's cap on its effects, given back when the instance dies.
  Util::CObsPtr<CScene> memoryScene;
  uint64_t memoryTaken = 0;
  bool systemToCome = false;
  bool refused = false;
  static constexpr uint64_t NoFrame = ~uint64_t(0);
  uint64_t lastFrame = NoFrame;
  float startDate = 0.0f;
  double lastDate = 0.0;
  bool started = false;
};

}  // namespace Engine
