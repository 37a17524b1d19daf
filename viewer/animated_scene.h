#pragma once
// A scene file as the demo library loads it: the scene, its animation, the player that plays
// it and the camera it is drawn from by default.
#include <string>

#include "anim/track_player.h"
#include "anim/track_set.h"
#include "engine/camera.h"
#include "engine/scene.h"
#include "util/base/obs_ptr.h"
#include "util/base/smart_ptr.h"

namespace Viewer {

class CAnimatedScene : public Util::CRefCounter {
 public:
  CAnimatedScene() = default;
  ~CAnimatedScene() override = default;
  CAnimatedScene(const CAnimatedScene&) = delete;
  CAnimatedScene& operator=(const CAnimatedScene&) = delete;

  Engine::CScene scene;
  Anim::CTrackSet trackSet;
  Anim::CTrackPlayer trackPlayer;
  Util::CObsPtr<Engine::CCamera> camera;
  bool firstDraw = true;
  double lastDrawDate = 0.0;
  std::string fileName;
};

}  // namespace Viewer
