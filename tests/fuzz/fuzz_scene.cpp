// The scene reader as the viewer meets it: a scene stream with its track set right after it,
// read without a render context. What reads must also write; the scene is then animated by its
// tracks for a few frames (world matrices, boxes, effect instances stepped).
#include <cstdint>
#include <exception>
#include <vector>

#include "anim/track.h"
#include "anim/track_player.h"
#include "anim/track_set.h"
#include "engine/linear_layout.h"
#include "engine/model.h"
#include "engine/register_classes.h"
#include "engine/scene.h"
#include "fxlib/fx_instance.h"
#include "fxlib/fx_register.h"
#include "util/math/aabbox.h"
#include "util/stream/memory_stream.h"

namespace {

void animate(Engine::CScene& scene, Anim::CTrackSet& tracks) {
  Anim::CTrackPlayer player;
  player.setChannelTracks(0, &tracks);
  scene.bindTrackPlayer(&player);
  std::vector<Engine::CInstance*> instances;
  scene.getInstancesInAdditionOrder(instances);
  for (int frame = 0; frame < 3; ++frame) {
    player.setChannelTime(0, 0.4 * frame);
    player.update();
    scene.updateWorldMatrices();
    for (Engine::CInstance* instance : instances) {
      (void)instance->getAABBox();
      if (auto* fx = dynamic_cast<Engine::CFXInstance*>(instance)) fx->simulate(0.05f);
    }
  }
  scene.bindTrackPlayer(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered =
      (Engine::registerSceneClasses(), Engine::registerFXClasses(), Anim::registerTrackClasses(), true);
  (void)registered;
  Engine::CScene scene;
  scene.setInstanceLayout(new Engine::CLinearLayout);
  scene.setLightLayout(new Engine::CLinearLayout);
  scene.setModelBank(new Engine::CModelBank);
  Anim::CTrackSet tracks;
  try {
    Util::CMemoryStream in(false);
    in.setBuffer(std::vector<uint8_t>(data, data + size));
    scene.load(in, nullptr);
    tracks.serial(in);
  } catch (const std::exception&) {
    return 0;
  }
  Util::CMemoryStream out(true);
  scene.serial(out);
  tracks.serial(out);
  animate(scene, tracks);
  return 0;
}
