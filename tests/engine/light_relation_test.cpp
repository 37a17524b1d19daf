/*
 * Checks the records that tie lights to the instances they light, and how a light's shadow mode is
 * resolved. A record sits on two lists at once, one headed by the light and one by the instance,
 * and the tests read both sides to see that they agree. Records are built or dropped by an update
 * from either side, which needs current world matrices, so placing an instance comes first, then
 * the matrix update, then the relation update. Counters on the test light and its change flag show
 * what each update did.
 */
#include <gtest/gtest.h>

#include "engine/light_info.h"
#include "engine_test_util.h"

namespace {

using Engine::CInstance;
using Engine::CLight;
using Engine::CLightInfo;
using Engine::CScene;
using EngineTest::CBoxInstance;
using EngineTest::CBoxLight;
using EngineTest::translation;

// Keeps the order of the light's list, newest record first, so the tests can compare whole vectors
// and not just membership.
std::vector<CInstance*> litBy(const CLight& light) {
  std::vector<CInstance*> lit;
  light.getLitInstances(lit);
  return lit;
}

// Reads the same records from the other side by following the instance's own chain; a record
// unlinked from only one list would show up as a difference between the two helpers.
std::vector<CLight*> lightsOf(const CInstance& instance) {
  std::vector<CLight*> lights;
  for (CLightInfo* info = instance.getLightRelations(); info; info = info->getNextOfInstance())
    lights.push_back(info->getLight());
  return lights;
}

class RelationTest : public ::testing::Test {
 protected:
  void SetUp() override { EngineTest::installLayouts(scene); }

  // Returns the pointer with its own type so a test can still reach the members of the box light
  // or box instance. Removal goes through the scene, and the tests do not delete what they added
  // themselves.
  template <class T>
  T* add(T* instance, const Util::CMatrix34& placement = Util::CMatrix34::Identity) {
    instance->setLocalMatrix(placement);
    scene.addInstance(instance);
    scene.updateWorldMatrices();
    return instance;
  }

  // What the render traversal does for a moved instance.
  void relate(CInstance* instance) {
    // A matrix set just before is still pending here. Without this step the relation update would
    // test the boxes at their old place.
    scene.updateWorldMatrices();
    instance->updateLightRelations(context);
  }

  CScene scene;
  Engine::CSceneRenderContext context;
};

TEST_F(RelationTest, RecordsAreOnBothListsHeadFirst) {
  auto* lightA = add(new CBoxLight);
  auto* lightB = add(new CBoxLight);
  auto* instance = add(new CBoxInstance("i"));
  relate(instance);
  EXPECT_EQ(lightsOf(*instance).size(), 2u);
  EXPECT_EQ(litBy(*lightA), std::vector<CInstance*>{instance});
  EXPECT_EQ(litBy(*lightB), std::vector<CInstance*>{instance});
  EXPECT_EQ(lightA->added, 1);
  // The update clears the instance's flag when it is done, and also the two marks it sets on
  // lights while it works; a mark left behind would mislead the next update.
  EXPECT_FALSE(instance->needsLightRelationUpdate());
  EXPECT_FALSE(lightA->wasRelatedMark() || lightA->stillTouchingMark());

  auto* second = add(new CBoxInstance("j"));
  relate(second);
  // The newer record goes to the front of the light's list, so second comes before instance.
  EXPECT_EQ(litBy(*lightA), (std::vector<CInstance*>{second, instance}));

  // Deleting an instance unlinks its records and marks its lights changed.
  lightA->acknowledgeChanges(context);
  scene.deleteInstance(second);
  // The changes were acknowledged just before, so the flag can only come from the deletion. The
  // pointer second is dead from here on.
  EXPECT_TRUE(lightA->hasLitInstancesChanged());
  EXPECT_EQ(litBy(*lightA), std::vector<CInstance*>{instance});
  // Deleting a light unlinks it from the instance side.
  scene.deleteInstance(lightB);
  EXPECT_EQ(lightsOf(*instance), std::vector<CLight*>{lightA});
}

TEST_F(RelationTest, StaticPairsWithoutLightMapGetNoRecord) {
  auto* light = add(new CBoxLight);
  light->setMotionType(CInstance::MotionStatic);
  auto* fixed = add(new CBoxInstance("static"));
  fixed->setMotionType(CInstance::MotionStatic);
  auto* moving = add(new CBoxInstance("moving"));
  relate(fixed);
  relate(moving);
  // Both instances touch the light, but the pair of static light and static instance is skipped,
  // so only the moving one counts as added.
  EXPECT_EQ(litBy(*light), std::vector<CInstance*>{moving});
  EXPECT_EQ(light->added, 1);
  EXPECT_FALSE(light->stillTouchingMark());

  // With a light map for the pair the static instance keeps a record that finds it.
  Util::CSmartPtr<Engine::CLightMap> map = new Engine::CLightMap;
  // The map names the instance it was made for, and that is how the record for this pair finds it
  // among the light's maps.
  map->setInstance(fixed);
  light->getLightMaps().push_back(map);
  relate(fixed);
  ASSERT_NE(fixed->getLightRelations(), nullptr);
  EXPECT_EQ(fixed->getLightRelations()->getLightMap(), map.get());
  EXPECT_EQ(fixed->getLightRelations()->getNumParts(), 0u);

  // An animated light has no light maps.
  light->setAnimated(true);
  // The search runs again and also clears the map found earlier, while the record itself stays on
  // the list.
  EXPECT_FALSE(fixed->getLightRelations()->findLightMap());
  EXPECT_EQ(fixed->getLightRelations()->getLightMap(), nullptr);
}

TEST_F(RelationTest, MovingAwayDropsTheRecordAndMarksTheLight) {
  auto* light = add(new CBoxLight);
  auto* instance = add(new CBoxInstance("i"));
  relate(instance);
  // Clears the change raised by the first record, so the checks below see only what the moves
  // cause.
  light->acknowledgeChanges(context);
  EXPECT_FALSE(light->hasLitInstancesChanged());

  // A move that keeps the boxes touching keeps the record.
  instance->setLocalMatrix(translation(1, 0, 0));
  EXPECT_TRUE(instance->needsLightRelationUpdate());
  relate(instance);
  // Every surviving record is reported, the one made by the first update included.
  EXPECT_EQ(light->kept, 2);
  EXPECT_EQ(light->added, 1);
  // A record that is merely kept does not count as a change to the light.
  EXPECT_FALSE(light->hasLitInstancesChanged());

  // The matrix replaces the earlier one, so the instance now stands at 5, not at 6, and clear of
  // the light.
  instance->setLocalMatrix(translation(5, 0, 0));
  relate(instance);
  EXPECT_TRUE(litBy(*light).empty());
  EXPECT_EQ(instance->getLightRelations(), nullptr);
  EXPECT_EQ(light->removed, 1);
  EXPECT_TRUE(light->hasLitInstancesChanged());
}

TEST_F(RelationTest, UnlightableOrTransparentInstancesKeepTheirFlag) {
  add(new CBoxLight);
  auto* transparent = add(new CBoxInstance("t"));
  transparent->opaque = false;
  relate(transparent);
  // The update passes over a transparent instance without clearing its flag, so the relations
  // remain due.
  EXPECT_TRUE(transparent->needsLightRelationUpdate());
  EXPECT_EQ(transparent->getLightRelations(), nullptr);

  // The same matrix again raises no new flag once relations are up to date.
  auto* opaque = add(new CBoxInstance("o"));
  relate(opaque);
  // Setting an equal matrix must be noticed as no change: neither the relation flag nor a pending
  // world update may result.
  opaque->setLocalMatrix(opaque->getMatrix());
  EXPECT_FALSE(opaque->needsLightRelationUpdate());
  EXPECT_TRUE(scene.getPendingWorldUpdates().empty());
}

TEST_F(RelationTest, LightSideUpdateBuildsAndDropsRecords) {
  auto* light = add(new CBoxLight);
  auto* inside = add(new CBoxInstance("in"));
  auto* outside = add(new CBoxInstance("out"), translation(10, 0, 0));
  auto* fixed = add(new CBoxInstance("static"));
  fixed->setMotionType(CInstance::MotionStatic);
  light->setMotionType(CInstance::MotionStatic);
  EXPECT_TRUE(light->needsLitInstancesUpdate());
  light->updateLitInstances(context);
  // Of the three, outside is too far away, and fixed touches the light but is static like it and
  // has no light map, so just inside gets a record.
  EXPECT_EQ(litBy(*light), std::vector<CInstance*>{inside});
  EXPECT_FALSE(light->needsLitInstancesUpdate());
  for (CInstance* i : {inside, outside, fixed})
    EXPECT_FALSE(i->wasRelatedMark() || i->stillTouchingMark()) << i->getName();

  light->setLocalMatrix(translation(10, 0, 0));
  scene.updateWorldMatrices();
  EXPECT_TRUE(light->needsLitInstancesUpdate());
  // Acknowledging after the move but before the update makes sure that the change seen at the end
  // comes from the records being exchanged.
  light->acknowledgeChanges(context);
  light->updateLitInstances(context);
  EXPECT_EQ(litBy(*light), std::vector<CInstance*>{outside});
  EXPECT_EQ(light->removed, 1);
  EXPECT_TRUE(light->hasLitInstancesChanged());
}

TEST_F(RelationTest, LightBaseQueries) {
  auto* light = add(new CBoxLight(2.0f));
  auto* caster = add(new CBoxInstance("caster"));
  caster->setCastsShadows(true);
  auto* receiver = add(new CBoxInstance("receiver"));
  light->updateLitInstances(context);
  std::vector<CInstance*> casters;
  light->getLitShadowCasters(casters);
  EXPECT_EQ(casters, std::vector<CInstance*>{caster});
  // With a size of 2 the light reaches a box that starts at x = 1.5 but not one that starts at
  // 2.5.
  EXPECT_TRUE(light->intersects(Util::CAABBox(Util::CVector(1.5f, 0, 0), Util::CVector(3, 1, 1))));
  EXPECT_FALSE(light->intersects(Util::CAABBox(Util::CVector(2.5f, 0, 0), Util::CVector(3, 1, 1))));
  // The receiver is already in the list before the call. Two entries afterwards, it and the
  // caster, show that it is not listed twice.
  std::vector<CInstance*> inBox{receiver};
  light->collectInstancesInBox(inBox);
  EXPECT_EQ(inBox.size(), 2u);
  EXPECT_FALSE(light->needsLitList());
  EXPECT_FALSE(light->isRenderable());
  EXPECT_FALSE(light->isLightable());
}

TEST(LightInfo, IndirectLightingReachesTheShadingContext) {
  CBoxInstance instance;
  CBoxLight light;
  CLightInfo* info = new CLightInfo;
  // The record is on the heap while instance and light are locals, so it must be deleted before
  // the end of the test. Doing that through the light's list also empties the instance's list.
  CLightInfo::link(info, &instance, &light, instance.getLightRelationsHead(),
                   light.getRelationsHead());
  EXPECT_EQ(instance.getIndirectLightInfo(), nullptr);
  const Util::CVector colours[6] = {Util::CVector(1, 0, 0), Util::CVector(0, 1, 0),
                                    Util::CVector(0, 0, 1), Util::CVector(1, 1, 0),
                                    Util::CVector(0, 1, 1), Util::CVector(1, 0, 1)};
  info->setIndirectLight(colours, Util::CVector(0.5f, 0.5f, 0.5f));
  EXPECT_EQ(instance.getIndirectLightInfo(), info);
  SL::CShadingContext shading;
  info->setupIndirectLighting(shading);
  // Each colour is widened to four components with 1 as the last.
  EXPECT_EQ(shading.IndirectLight[3], Util::CVector4(1, 1, 0, 1));
  EXPECT_EQ(shading.IndirectLightFactor, Util::CVector4(0.5f, 0.5f, 0.5f, 1));
  CLightInfo::deleteAll(light.getRelationsHead());
  EXPECT_EQ(instance.getLightRelations(), nullptr);
}

TEST(ShadowMode, ResolutionFollowsTheSceneDefaultsAndTheContext) {
  CScene scene;
  EngineTest::installLayouts(scene);
  auto* light = new CBoxLight;
  scene.addInstance(light);
  Engine::CSceneRenderContext noDriver;
  struct Case {
    int mode, sceneDefault, expected;
  };
  // Without a driver, penumbra wedges fall back to stencil volumes and shadow maps stay.
  for (const Case& c : {Case{0, 1, 0}, Case{1, 1, 1}, Case{2, 1, 1}, Case{3, 4, 4}, Case{3, 2, 1},
                        Case{3, 3, 3}, Case{6, 1, 6}, Case{9, 1, 9}, Case{-1, 1, -1}}) {
    light->setShadowMode(c.mode);
    scene.setDefaultShadowModes(c.sceneDefault, 7);
    // Mode 3 takes the scene's default, and the fallback applies after that: 3 with default 2
    // becomes 2 and then 1. The default is looked up once, so 3 with default 3 stays 3. Values
    // outside the known modes, such as -1 and 9, pass through unchanged.
    EXPECT_EQ(light->resolveShadowMode(noDriver), c.expected) << c.mode << "/" << c.sceneDefault;
  }
  light->setSecondShadowMode(3);
  // The 7 is the second default left by the last pass of the loop. Unlike the first mode, a second
  // mode of 2 is not turned into 1 when there is no driver.
  EXPECT_EQ(light->resolveSecondShadowMode(noDriver), 7);
  light->setSecondShadowMode(2);
  EXPECT_EQ(light->resolveSecondShadowMode(noDriver), 2);
  EXPECT_TRUE(CLight::isSilhouetteShadowMode(2));
  EXPECT_FALSE(CLight::isSilhouetteShadowMode(4));
}

}  // namespace
