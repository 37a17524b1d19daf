// The light base: its record, the shadow-mode resolution against the scene defaults and the
// render context, and the classification of what a light lights.
#include <gtest/gtest.h>

#include "driver3d/driver_fixture.h"
#include "engine/light_info.h"
#include "engine/scene_render_context.h"
#include "engine_test_util.h"
#include "util/stream/memory_stream.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Engine::CLight;
using Engine::CSceneRenderContext;
using EngineTest::CBoxInstance;
using EngineTest::CBoxLight;

// Modes 6 and 1 differ from each other and from 3, the value a version 1 record yields, so swapped
// or defaulted modes would show.
TEST(LightRecordTest, VersionTwoRoundTripsAndVersionOneFollowsTheSceneDefaults) {
  CBoxLight source;
  source.setName("key");
  source.setShadowMode(6);
  source.setSecondShadowMode(1);
  const Bytes bytes = EngineTest::writeRecord(source);
  // The tag's letters are stored reversed, then the version.
  ASSERT_GE(bytes.size(), 13u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "hgil");
  EXPECT_EQ(bytes[4], 2);

  CBoxLight copy;
  EngineTest::readRecord(copy, bytes);
  EXPECT_EQ(copy.getName(), "key");
  EXPECT_EQ(copy.getShadowMode(), 6);
  EXPECT_EQ(copy.getSecondShadowMode(), 1);
  EXPECT_EQ(EngineTest::writeRecord(copy), bytes);

  // Version 1 holds one dropped value where version 2 holds the two modes.
  Bytes old(bytes.begin(), bytes.end() - 8);
  // The byte after the four tag letters holds the version. The two modes, four bytes each, were
  // cut from the end, and one four-byte value takes their place.
  old[4] = 1;
  for (uint8_t b : {0x78, 0x56, 0x34, 0x12}) old.push_back(b);
  CBoxLight legacy;
  EngineTest::readRecord(legacy, old);
  EXPECT_EQ(legacy.getName(), "key");
  // Mode 3 stands for the scene's default, as the resolution table below shows; the dropped value
  // must not turn up in either mode.
  EXPECT_EQ(legacy.getShadowMode(), 3);
  EXPECT_EQ(legacy.getSecondShadowMode(), 3);

  Bytes newer = bytes;
  newer[4] = 3;
  CBoxLight refused;
  EXPECT_THROW(EngineTest::readRecord(refused, newer), Util::EVersionException);
}

TEST(LightRecordTest, LightMapsTravelInTheExtraRecordSharedById) {
  CBoxLight source;
  Util::CSmartPtr<Engine::CLightMap> map(new Engine::CLightMap);
  map->getEntries(1).push_back(Engine::CRenderEntry{4, 5});
  // The same map twice with a null between them covers sharing and empty slots in one list.
  source.getLightMaps() = {map, nullptr, map};
  Util::CMemoryStream out(true);
  source.serialExtra(out);

  CBoxLight copy;
  Util::CMemoryStream in(false);
  in.setBuffer(out.getBuffer());
  copy.serialExtra(in);
  // The reader must take exactly what the writer wrote, or whatever follows in a stream would be
  // misread.
  EXPECT_EQ(in.getBytesLeft(), 0u);
  ASSERT_EQ(copy.getLightMaps().size(), 3u);
  EXPECT_EQ(copy.getLightMaps()[1], nullptr);
  // Compares pointers: the shared map comes back as one object, not as two equal ones.
  EXPECT_EQ(copy.getLightMaps()[0], copy.getLightMaps()[2]);
  ASSERT_EQ(copy.getLightMaps()[0]->getEntries(1).size(), 1u);
  EXPECT_EQ(copy.getLightMaps()[0]->getEntries(1)[0].partIndex, 5u);
}

// The resolution with a real driver, whose caps allow pixel shaders 3.0.
class ShadowModeResolutionTest : public Driver3DTest::DriverFixture {};

// Resolves a light's mode in four contexts: one without a driver and three with a driver whose
// pixel shader model is set to 1.4, 2.0 and 3.0.
TEST_F(ShadowModeResolutionTest, ResolutionTable) {
  Engine::CScene scene;
  EngineTest::installLayouts(scene);
  auto* light = new CBoxLight;
  scene.addInstance(light);
  CSceneRenderContext noDriver, ps14, ps20, ps30;
  CSceneRenderContext* withDriver[] = {&ps14, &ps20, &ps30};
  const int32_t models[] = {CSceneRenderContext::PixelShader14, CSceneRenderContext::PixelShader20,
                            CSceneRenderContext::PixelShader30};
  for (int i = 0; i < 3; ++i) {
    withDriver[i]->setDriver(driver.get());
    withDriver[i]->setPixelShaderModel(models[i]);
  }
  // Stops here if the driver cannot do 2.0 shaders, since the last two columns would then fail for
  // a reason unrelated to the resolution.
  ASSERT_TRUE(ps20.canUsePixelShader20());
  struct Case {
    int mode, sceneDefault;
    int noDriver, ps14, ps20, ps30;
  };
  // Mode 3 is first replaced by the scene default, once: a default of 3 stays 3. Mode 2 then falls
  // to 1 without a driver or at shader model 1.4, while 5, 7 and 8 fall to 4 at model 1.4 but stay
  // as they are without a driver. So mode 3 with default 7 gives 7, 4, 7, 7. The values 0, 1, 4, 9
  // and -1 pass through unchanged.
  const Case cases[] = {
      {0, 1, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1}, {2, 1, 1, 1, 2, 2}, {3, 2, 1, 1, 2, 2},
      {3, 0, 0, 0, 0, 0}, {3, 3, 3, 3, 3, 3}, {3, 7, 7, 4, 7, 7}, {4, 1, 4, 4, 4, 4},
      {5, 1, 5, 4, 5, 5}, {8, 1, 8, 4, 8, 8}, {9, 1, 9, 9, 9, 9}, {-1, 1, -1, -1, -1, -1},
  };
  for (const Case& c : cases) {
    light->setShadowMode(c.mode);
    scene.setDefaultShadowModes(c.sceneDefault, 1);
    EXPECT_EQ(light->resolveShadowMode(noDriver), c.noDriver) << c.mode << "/" << c.sceneDefault;
    EXPECT_EQ(light->resolveShadowMode(ps14), c.ps14) << c.mode << "/" << c.sceneDefault;
    EXPECT_EQ(light->resolveShadowMode(ps20), c.ps20) << c.mode << "/" << c.sceneDefault;
    EXPECT_EQ(light->resolveShadowMode(ps30), c.ps30) << c.mode << "/" << c.sceneDefault;
  }
  for (CSceneRenderContext* context : withDriver) context->setDriver(nullptr);
}

// An instance animated through its parent, and one skinned.
class CSkinnedBox : public CBoxInstance {
 public:
  using CBoxInstance::CBoxInstance;
  // Makes the box count as dynamic when it casts shadows, without any motion type being set.
  bool isSkinned() const override { return true; }
};

class ClassificationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineTest::installLayouts(scene);
    light = add(new CBoxLight(5.0f));
  }
  template <class T>
  T* add(T* instance) {
    // The scene takes the instance; the pointer is returned with its own type so that a test can
    // go on configuring it.
    scene.addInstance(instance);
    return instance;
  }
  // The order matters: world matrices place the instances, the lit set is found from those places,
  // and the classification reads the lit set. Call it again after adding instances or changing
  // modes.
  void relate() {
    scene.updateWorldMatrices();
    light->updateLitInstances(context);
    light->classifyLitInstances(context);
  }
  Engine::CScene scene;
  CSceneRenderContext context;
  CBoxLight* light = nullptr;
};

// The instances add up from stage to stage, so each stage shows what the newest one changes.
TEST_F(ClassificationTest, FlagsFollowTheLitInstances) {
  auto* staticCaster = add(new CBoxInstance("static caster"));
  staticCaster->setMotionType(Engine::CInstance::MotionStatic);
  staticCaster->setCastsShadows(true);
  relate();
  EXPECT_TRUE(light->litsStaticCaster());
  EXPECT_FALSE(light->litsDynamicCaster());
  EXPECT_FALSE(light->litsDynamicInstance());
  EXPECT_FALSE(light->litsNonStaticInstance());
  EXPECT_FALSE(light->hasLitInstancesChanged());

  // Left at its default motion type, a plain box counts as not static, yet not as dynamic either.
  auto* plain = add(new CBoxInstance("moving receiver"));
  relate();
  EXPECT_FALSE(light->litsDynamicInstance());
  EXPECT_TRUE(light->litsNonStaticInstance());

  auto* skinned = add(new CSkinnedBox("skinned caster"));
  skinned->setCastsShadows(true);
  relate();
  EXPECT_TRUE(light->litsDynamicCaster());
  EXPECT_TRUE(light->litsDynamicInstance());
  (void)plain;
}

// The light's first mode governs all casters, and the second can switch off static ones. Modes 1
// and 0 give no stencil shadows for the static caster alone, but do once a skinned mover is lit as
// well. Mode 4 uses none, even with both casters present.
TEST_F(ClassificationTest, StencilShadowsFollowTheResolvedModes) {
  auto* staticCaster = add(new CBoxInstance("static caster"));
  staticCaster->setMotionType(Engine::CInstance::MotionStatic);
  staticCaster->setCastsShadows(true);
  struct Case {
    int mode, staticMode;
    bool dynamicCaster, expected;
  };
  // Static casters use stencil volumes only when the static mode asks for real-time shadows.
  for (const Case& c : {Case{1, 1, false, true}, Case{1, 0, false, false}, Case{0, 1, false, false},
                        Case{1, 0, true, true}, Case{4, 1, true, false}}) {
    CSkinnedBox* mover = c.dynamicCaster ? add(new CSkinnedBox("mover")) : nullptr;
    if (mover) mover->setCastsShadows(true);
    light->setShadowMode(c.mode);
    light->setSecondShadowMode(c.staticMode);
    relate();
    EXPECT_EQ(light->isStencilShadowsUsed(), c.expected) << c.mode << "/" << c.staticMode;
    // Takes the mover out again so that the next case starts with the static caster alone.
    if (mover) scene.deleteInstance(mover);
  }
}

}  // namespace
