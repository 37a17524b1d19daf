// Every scene and effect file the project's seed maker writes reads back as the viewer reads
// it, with a render context: effect models load their files (none falls back to the built-in
// system) and their instances draw a few frames.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "../driver3d/driver_fixture.h"
#include "anim/track.h"
#include "anim/track_set.h"
#include "engine/frustum.h"
#include "engine/linear_layout.h"
#include "engine/model.h"
#include "engine/register_classes.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "fx_model_test_util.h"
#include "fxlib/fx_file.h"
#include "fxlib/fx_instance.h"
#include "fxlib/fx_model.h"
#include "fxlib/fx_register.h"
#include "fxlib/particle_system.h"
#include "fxlib/particle_system_shape.h"
#include "fxlib/register.h"
#include "tests/fuzz/scene_seeds.h"
#include "util/stream/memory_stream.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs generated effect and scene bytes through the loading and drawing path. An effect seed goes
// to a scratch file, is loaded by a model, must come out byte for byte when written again, and is
// then drawn as an instance in a small scene. A scene seed is read from memory, with its tracks
// behind it in the same stream, and its effect instances are collected and drawn. Both tests share
// the fixture's camera, render context and three-frame loop.
void save(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The result refers into the list passed in, so it must be used while that list lives. An unknown
// name records a failure and yields an empty static buffer, which lets the caller carry on.
const Bytes& seedBytes(const SceneSeeds::CSeeds& seeds, const std::string& name) {
  for (const auto& seed : seeds)
    if (seed.first == name) return seed.second;
  ADD_FAILURE() << "no seed " << name;
  static const Bytes none;
  return none;
}

class SeedReadBack : public Driver3DTest::DriverFixture {
 protected:
  void SetUp() override {
    DriverFixture::SetUp();
    Engine::registerSceneClasses();
    Engine::registerFXClasses();
    Anim::registerTrackClasses();
    // Needs the driver that the base SetUp made, so it cannot come before that call.
    FXLIB::initDriverResources(driver.get());
    frustum.setParams(Engine::CFrustum::CParams());
    Util::CMatrix34 camera;
    camera.t = Util::CVector(0, 0, -10);
    frustum.setMatrix(camera);
    context.setDriver(driver.get());
    context.setFrustum(&frustum);
  }
  void TearDown() override {
    // The library's resources and the context's driver pointer go first, while the driver still
    // exists.
    FXLIB::releaseDriverResources();
    context.setDriver(nullptr);
    DriverFixture::TearDown();
  }

  // Three driver frames 50 ms apart, each drawing every effect instance of the list.
  void drawFrames(const std::vector<Engine::CFXInstance*>& effects) {
    for (double ms : {0.0, 50.0, 100.0}) {
      context.setCurrentTime(ms);
      driver->beginScene();
      context.applyCamera();
      driver->setViewMatrix(frustum.getViewMatrix());
      // Effects are drawn by calling them directly, not through the scene, so callers must update
      // the world matrices beforehand.
      for (Engine::CFXInstance* effect : effects) effect->afterRender(context);
      driver->endScene();
      driver->present();
    }
  }

  // Declared before the context, which keeps a pointer to it and is therefore destroyed first.
  Engine::CFrustum frustum;
  Engine::CSceneRenderContext context;
};

TEST_F(SeedReadBack, EveryEffectSeedLoadsWritesBackAndDraws) {
  for (const auto& [name, bytes] : SceneSeeds::makeEffectSeeds()) {
    SCOPED_TRACE(name);
    const std::string path = FXLIBTest::scratchPath(name);
    save(path, bytes);
    Util::CSmartPtr<Engine::CFX> model(new Engine::CFX(path, name));
    model->uploadTextures(context);
    ASSERT_NE(model->getShape(), nullptr) << "the file was refused";
    Util::CMemoryStream again(true);
    FXLIB::writeFXFile(again, *model->getShape());
    // Equal bytes are possible only if the seed is already in the form the writer produces.
    EXPECT_EQ(again.getBuffer(), bytes) << "read and written again";

    Engine::CScene scene;
    scene.setInstanceLayout(new Engine::CLinearLayout);
    scene.setLightLayout(new Engine::CLinearLayout);
    auto* instance = static_cast<Engine::CFXInstance*>(model->createInstance());
    scene.addInstance(instance);
    scene.updateWorldMatrices();
    drawFrames({instance});
    // Frame times 0, 50 and 100 ms span 0.1 s; the first frame adds no time.
    EXPECT_NEAR(instance->getSystem()->getSystemDate(), 0.1f, 1e-4f);
    scene.clear();
  }
}

TEST_F(SeedReadBack, EverySceneSeedLoadsWithItsEffects) {
  // The rig's effect model names the mixed effect, stored beside the scene.
  const std::string effectPath = FXLIBTest::scratchPath("seed_sparks.fx");
  // A temporary seed list lasts until the end of this statement, so the reference is still valid
  // inside save.
  save(effectPath, seedBytes(SceneSeeds::makeEffectSeeds(), "mixed.fx"));
  for (const auto& [name, bytes] : SceneSeeds::makeSceneSeeds(effectPath)) {
    SCOPED_TRACE(name);
    Engine::CScene scene;
    scene.setInstanceLayout(new Engine::CLinearLayout);
    scene.setLightLayout(new Engine::CLinearLayout);
    scene.setModelBank(new Engine::CModelBank);
    Util::CMemoryStream in(false);
    in.setBuffer(bytes);
    scene.load(in, &context);
    Anim::CTrackSet tracks;
    // The tracks follow the scene in the same stream, so this must come after the load; the check
    // below then shows that both used up every byte.
    tracks.serial(in);
    EXPECT_EQ(in.getBytesLeft(), 0u);

    std::vector<Engine::CInstance*> instances;
    scene.getInstancesInAdditionOrder(instances);
    std::vector<Engine::CFXInstance*> effects;
    for (Engine::CInstance* instance : instances) {
      auto* effect = dynamic_cast<Engine::CFXInstance*>(instance);
      if (!effect) continue;
      auto* model = dynamic_cast<Engine::CFX*>(effect->getModel());
      ASSERT_NE(model, nullptr);
      EXPECT_NE(model->getShape(), nullptr) << model->getKey() << " runs the built-in system";
      effects.push_back(effect);
    }
    // Without this count, a rig that lost its effect would pass, as the loop above would have
    // nothing to check.
    if (name == "rig") {
      EXPECT_EQ(effects.size(), 1u);
    }
    scene.updateWorldMatrices();
    drawFrames(effects);
    scene.clear();
  }
}

}  // namespace
