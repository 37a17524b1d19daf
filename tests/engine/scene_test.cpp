/*
 * Checks how a scene takes in instances, finds them again and lets them go. Adding or removing an
 * instance has to keep the scene's set, its two layouts, its list of lights, the name index and
 * the queue of world updates in step, and most fixture tests compare several of these after each
 * change. The later tests cover what builds on that filing: view ids, probe lookup, model banks,
 * track binding and render counts. Instances are created with new and pass to the scene they are
 * added to; one that ends a fixture test outside both scenes is deleted by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "anim/track_const.h"
#include "anim/track_player.h"
#include "anim/track_set.h"
#include "engine/model.h"
#include "engine/probe.h"
#include "engine_test_util.h"

namespace {

using Engine::CInstance;
using Engine::CScene;
using EngineTest::CBoxInstance;
using EngineTest::CBoxLight;

// Returns the matches in the order the index holds them, which the name index test relies on when
// it compares lists without sorting.
std::vector<CInstance*> named(const CScene& scene, const std::string& name) {
  std::vector<CInstance*> found;
  scene.findInstances(name, found);
  return found;
}

// Takes a copy, so the caller's list keeps its order. Sorting by address is meaningless in itself
// but makes two lists comparable as sets.
std::vector<CInstance*> sorted(std::vector<CInstance*> list) {
  std::sort(list.begin(), list.end());
  return list;
}

class SceneTest : public ::testing::Test {
 protected:
  // The layouts go in before anything is added. The children are attached as c1 and then c2, so a
  // walk from last to first meets c2 before c1.
  void SetUp() override {
    EngineTest::installLayouts(scene);
    EngineTest::installLayouts(other);
    root->addChild(child1);
    root->addChild(child2);
  }

  // Set, both layouts and the name index agree on the population.
  void expectFiled(CScene& s, std::vector<CInstance*> instances, std::vector<CInstance*> lights) {
    std::vector<CInstance*> all(instances);
    all.insert(all.end(), lights.begin(), lights.end());
    std::vector<CInstance*> inSet;
    CScene::CInstanceRange range;
    s.getInstanceRange(range);
    while (range.hasMore()) inSet.push_back(range.next());
    EXPECT_EQ(sorted(inSet), sorted(all));
    EXPECT_EQ(sorted(EngineTest::instanceLayoutOf(s).getInstances()), sorted(instances));
    EXPECT_EQ(sorted(EngineTest::lightLayoutOf(s).getInstances()), sorted(lights));
    EXPECT_EQ(sorted(s.getLights()), sorted(lights));
    for (CInstance* instance : all) {
      EXPECT_EQ(instance->getScene(), &s);
      std::vector<CInstance*> found = named(s, instance->getName());
      // Exactly one entry for this instance: 0 means it was not filed, 2 that it was filed twice.
      // Others with the same name may be in the list as well.
      EXPECT_EQ(std::count(found.begin(), found.end(), instance), 1) << instance->getName();
    }
  }

  CScene scene, other;
  // Plain pointers, because ownership changes during the tests: children go along with root, and a
  // scene takes over what is added to it. Don't use one after its scene has deleted it.
  CBoxInstance* root = new CBoxInstance("root");
  CBoxInstance* child1 = new CBoxInstance("c1");
  CBoxInstance* child2 = new CBoxInstance("c2");
  CBoxLight* light = new CBoxLight;
};

TEST_F(SceneTest, AddFilesTheSubtreeChildrenLastToFirst) {
  EXPECT_EQ(scene.addInstance(nullptr), nullptr);
  // Only root is passed in; c1 and c2 come along as its children.
  scene.addInstance(root);
  scene.addInstance(light);
  expectFiled(scene, {root, child1, child2}, {light});
  EXPECT_EQ(EngineTest::instanceLayoutOf(scene).getInstances(),
            (std::vector<CInstance*>{root, child2, child1}));
  // The children join the scene after their parent was queued, last child first.
  EXPECT_EQ(scene.getPendingWorldUpdates(), (std::vector<CInstance*>{root, child2, child1, light}));
  // A second add changes nothing.
  scene.addInstance(root);
  EXPECT_EQ(scene.getNumInstances(), 4u);
  EXPECT_EQ(EngineTest::instanceLayoutOf(scene).getInstances().size(), 3u);
}

// The instances are added to the second scene without being removed from the first. The first must
// then have no trace of them, including queued world updates.
TEST_F(SceneTest, AddingFromAnotherSceneMovesTheSubtree) {
  other.addInstance(root);
  scene.addInstance(root);
  expectFiled(scene, {root, child1, child2}, {});
  EXPECT_EQ(other.getNumInstances(), 0u);
  EXPECT_TRUE(EngineTest::instanceLayoutOf(other).getInstances().empty());
  EXPECT_TRUE(named(other, "root").empty());
  EXPECT_TRUE(other.getPendingWorldUpdates().empty());
  delete light;
}

TEST_F(SceneTest, RemoveDetachesASubtreeFromItsParent) {
  scene.addInstance(root);
  scene.addInstance(light);
  // Taking out a child also cuts its link to root, so it stays out of the scene while root and c2
  // remain. The rest of the update queue keeps its order.
  scene.removeInstance(child1);
  EXPECT_EQ(child1->getParent(), nullptr);
  EXPECT_EQ(child1->getScene(), nullptr);
  EXPECT_FALSE(child1->isQueuedForWorldUpdate());
  EXPECT_EQ(root->getNumChildren(), 1u);
  expectFiled(scene, {root, child2}, {light});
  EXPECT_EQ(scene.getPendingWorldUpdates(), (std::vector<CInstance*>{root, child2, light}));
  scene.removeInstance(light);
  expectFiled(scene, {root, child2}, {});
  delete child1;
  delete light;
}

TEST_F(SceneTest, DeleteRemovesTheSubtreeAndClearEmptiesEverything) {
  scene.addInstance(root);
  scene.addInstance(light);
  scene.deleteInstance(nullptr);
  // Destroys root and both children, so only the light is left to check from here on.
  scene.deleteInstance(root);
  expectFiled(scene, {}, {light});
  EXPECT_EQ(scene.getPendingWorldUpdates(), std::vector<CInstance*>{light});
  scene.addInstance(new CBoxInstance("x"));
  scene.clear();
  expectFiled(scene, {}, {});
  EXPECT_TRUE(scene.getPendingWorldUpdates().empty());
  EXPECT_TRUE(named(scene, "x").empty());
}

// Two instances are called c1. Removing one must take out its own index entry and not simply the
// first one under that name.
TEST_F(SceneTest, SharedNamesAreAllFoundAndRemovedOneByOne) {
  auto* twin = new CBoxInstance("c1");
  scene.addInstance(root);
  scene.addInstance(twin);
  EXPECT_EQ(sorted(named(scene, "c1")), sorted({child1, twin}));
  scene.deleteInstance(twin);
  EXPECT_EQ(named(scene, "c1"), std::vector<CInstance*>{child1});
  delete light;
}

// The order of addition outlives removals and renews for an instance that comes back or comes
// over from another scene, where its rank in that scene means nothing here.
TEST_F(SceneTest, AdditionOrderFollowsTheLatestAddition) {
  auto order = [](const CScene& s) {
    std::vector<CInstance*> out;
    s.getInstancesInAdditionOrder(out);
    return out;
  };
  // The other scene gets early before late, while this one later gets late before early. The
  // expected order shows that the old rank does not come along.
  auto* early = new CBoxInstance("early");
  auto* late = new CBoxInstance("late");
  other.addInstance(early);
  other.addInstance(late);
  scene.addInstance(light);
  scene.addInstance(root);
  EXPECT_EQ(order(scene), (std::vector<CInstance*>{light, root, child2, child1}));
  scene.removeInstance(light);
  EXPECT_EQ(order(scene), (std::vector<CInstance*>{root, child2, child1}));
  scene.addInstance(late);
  scene.addInstance(light);
  scene.addInstance(early);
  EXPECT_EQ(order(scene), (std::vector<CInstance*>{root, child2, child1, late, light, early}));
  EXPECT_TRUE(order(other).empty());
  scene.removeInstance(child2);
  other.addInstance(child2);
  // Moves late directly, without removing it first; it must disappear from the order of the scene
  // it leaves.
  other.addInstance(late);
  EXPECT_EQ(order(other), (std::vector<CInstance*>{child2, late}));
  EXPECT_EQ(order(scene), (std::vector<CInstance*>{root, child1, light, early}));
  scene.clear();
  EXPECT_TRUE(order(scene).empty());
}

// The name index against a plain record of what was filed, through additions, renames and
// removals in a scattered order: names shared by several instances, names that collide in the
// table, and a table that grows while it is filled.
TEST(Scene, NameIndexFollowsEveryFilingThroughRemovals) {
  CScene scene;
  EngineTest::installLayouts(scene);
  std::vector<CInstance*> live;
  std::map<std::string, std::vector<CInstance*>> expected;
  // Gives 97 * 2 = 194 different names, fewer than the 600 instances, so some must share one. For
  // example, 3 gives "n3" and 100 gives "n3.", which differ only in the dot.
  auto nameOf = [](uint32_t n) { return "n" + std::to_string(n % 97) + (n % 3 ? "." : ""); };
  // Looks the instance up by its current name, so it must run before a rename or a deletion.
  auto unfile = [&](CInstance* instance) {
    std::vector<CInstance*>& list = expected[instance->getName()];
    list.erase(std::find(list.begin(), list.end(), instance));
  };
  // Compares the lists in order, so it also checks that instances sharing a name are found in the
  // order they were filed. Names repeat after 291 numbers, so going up to 300 covers every name
  // that can occur.
  auto check = [&](const char* step) {
    for (const auto& [name, list] : expected) EXPECT_EQ(named(scene, name), list) << step << name;
    for (uint32_t n = 0; n < 300; ++n) {
      if (!expected.count(nameOf(n))) {
        EXPECT_TRUE(named(scene, nameOf(n)).empty()) << step;
      }
    }
  };
  // A fixed seed gives the same sequence of changes on each run, so a failure can be repeated. The
  // product wraps around at 32 bits, and names use the value shifted by 8 because the low bits of
  // such a generator repeat early.
  uint32_t seed = 7;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (uint32_t n = 0; n < 600; ++n) {
    auto* instance = new CBoxInstance(nameOf(next() >> 8));
    scene.addInstance(instance);
    live.push_back(instance);
    expected[instance->getName()].push_back(instance);
  }
  check("filled ");
  for (int step = 0; step < 900; ++step) {
    CInstance* instance = live[next() % live.size()];
    switch (next() % 3) {
      case 0: {  // renamed: filed last under its new name (the same name changes nothing)
        const std::string name = nameOf(next() >> 8);
        // Leaves the switch, not the loop. Unfiling and refiling here would move the instance to
        // the end of its list, while the scene keeps its place.
        if (name == instance->getName()) break;
        unfile(instance);
        instance->setName(name);
        expected[name].push_back(instance);
        break;
      }
      case 1:  // deleted
        unfile(instance);
        live.erase(std::find(live.begin(), live.end(), instance));
        scene.deleteInstance(instance);
        break;
      default: {  // a new one
        auto* added = new CBoxInstance(nameOf(next() >> 8));
        scene.addInstance(added);
        live.push_back(added);
        expected[added->getName()].push_back(added);
      }
    }
    // An empty list would make the next step divide by zero in the choice of an instance.
    if (live.empty()) break;
  }
  // Names that have lost all their instances are dropped from the record, so the last check looks
  // them up among the unused names. erase returns the following entry, which keeps the loop valid.
  for (auto found = expected.begin(); found != expected.end();)
    found = found->second.empty() ? expected.erase(found) : std::next(found);
  check("after the changes ");
  EXPECT_EQ(scene.getNumInstances(), live.size());
}

TEST_F(SceneTest, LayoutReplacementKeepsTheSameLayout) {
  Engine::ILayout* held = scene.getInstanceLayout();
  // Setting the layout that is already in place must leave it usable, which the add below confirms
  // with the three instances of root's subtree.
  scene.setInstanceLayout(held);
  EXPECT_EQ(scene.getInstanceLayout(), held);
  scene.addInstance(root);
  EXPECT_EQ(EngineTest::instanceLayoutOf(scene).getInstances().size(), 3u);
  delete light;
}

TEST(Scene, ViewIdsAreLargestPlusOne) {
  CScene scene;
  EXPECT_EQ(scene.getCurrentViewId(), 0);
  EXPECT_EQ(scene.getViewIds(), std::set<int32_t>{0});
  EXPECT_EQ(scene.allocateViewId(), 1);
  struct Case {
    std::set<int32_t> taken;
    int32_t expected;
  };
  // The new id follows the largest one and gaps are not filled: {0, 2} gives 3, not 1. An empty
  // set starts at 0, and {-5, -1} also gives 0, since -1 + 1 = 0.
  for (const Case& c :
       {Case{{}, 0}, Case{{0, 1}, 2}, Case{{0, 2}, 3}, Case{{-5, -1}, 0}, Case{{-1, 0}, 1}}) {
    // A copy, because the call enters the new id into the set it is given.
    std::set<int32_t> ids = c.taken;
    EXPECT_EQ(CScene::allocateViewIdIn(ids), c.expected);
    EXPECT_EQ(ids.count(c.expected), 1u);
  }
}

TEST(Scene, FindProbeWantsTheTrailingDotAndAProbe) {
  CScene scene;
  EngineTest::installLayouts(scene);
  auto* plain = new CBoxInstance("Mirror.");
  auto* probe = new Engine::CPlanarProbeInstance;
  probe->setName("Mirror.");
  scene.addInstance(plain);
  scene.addInstance(probe);
  // The dot is added by the lookup, so "Mirror" matches "Mirror." and a name passed with its dot
  // finds nothing. The plain box of the same name was added first and has to be passed over.
  EXPECT_EQ(scene.findProbe("Mirror"), probe);
  EXPECT_EQ(scene.findProbe("Mirror."), nullptr);
  EXPECT_EQ(scene.findProbe("Other"), nullptr);
}

class CCountingModel : public Engine::IModel {
 public:
  explicit CCountingModel(const std::string& modelName) : name(modelName) {}
  const std::string& getKey() const override { return name; }
  CInstance* createInstance() override { return new CBoxInstance; }
  // Counts the calls, which lets the test see how often a model is reached and not just whether it
  // is.
  int uploadTextures(Engine::CSceneRenderContext&) override { return ++uploads; }
  std::string name;
  int uploads = 0;
};

TEST(Scene, PrepareWalksTheBankThenTheInstances) {
  CScene scene;
  EngineTest::installLayouts(scene);
  Engine::CSceneRenderContext context;
  scene.prepare(context);  // no bank, no instances
  auto* bank = new Engine::CModelBank;
  scene.setModelBank(bank);
  scene.prepare(context);  // an empty bank does nothing
  // The test keeps its own reference so that it can read the upload count after the scene has used
  // the model.
  Util::CSmartPtr<CCountingModel> model = new CCountingModel("crate");
  bank->insert(model.get());
  scene.addInstance(new Engine::CCubicProbeInstance(model.get()));
  scene.prepare(context);
  // Once by the bank, once through the instance's model.
  EXPECT_EQ(model->uploads, 2);
  CBoxInstance withoutModel;
  // An instance without a model has nothing to upload and reports 0.
  EXPECT_EQ(withoutModel.prepare(context), 0);
}

TEST(Scene, InstancesFromModelsOfTheBank) {
  CScene scene;
  EngineTest::installLayouts(scene);
  EXPECT_EQ(scene.createInstanceFromModel("crate"), nullptr);  // no bank
  Util::CSmartPtr<Engine::CModelBank> bank = new Engine::CModelBank;
  scene.setModelBank(bank.get());
  Util::CSmartPtr<CCountingModel> model = new CCountingModel("crate");
  bank->insert(model.get());
  CInstance* made = scene.createInstanceFromModel("crate");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->getScene(), &scene);
  // A key the bank does not know gives null and files nothing, so the scene still has a single
  // instance.
  EXPECT_EQ(scene.createInstanceFromModel("barrel"), nullptr);
  EXPECT_EQ(scene.getNumInstances(), 1u);
}

TEST(Scene, TrackBindingUsesThePrefixWithItsDot) {
  CScene scene;
  EngineTest::installLayouts(scene);
  auto* bound = new CBoxInstance("Box.");
  auto* undotted = new CBoxInstance("Box");
  auto* other = new CBoxInstance("Other.");
  for (CInstance* i : {bound, undotted, other}) scene.addInstance(i);
  // Set beforehand to show that binding leaves instances without matching tracks alone instead of
  // clearing their flag.
  other->setAnimated(true);

  Anim::CTrackSet tracks;
  tracks.addTrack("Box.Pos", std::make_unique<Anim::CTrackConstVector>(Util::CVector(7, 8, 9)));
  Anim::CTrackPlayer player;
  player.setChannelTracks(0, &tracks);
  scene.bindTrackPlayer(&player);
  EXPECT_TRUE(bound->isAnimated());
  EXPECT_FALSE(undotted->isAnimated());
  // An instance the tracks do not name is left as it was.
  EXPECT_TRUE(other->isAnimated());

  // The player has to be updated first: the world matrices are then built from the position it has
  // just read from the track.
  player.update();
  scene.updateWorldMatrices();
  EXPECT_EQ(bound->getWorldMatrix().getTrans(), Util::CVector(7, 8, 9));

  // Unbinding clears the flag on every instance, even on this one, which was never bound and had
  // it set by hand.
  undotted->setAnimated(true);
  scene.bindTrackPlayer(nullptr);
  for (CInstance* i : {bound, undotted, other}) EXPECT_FALSE(i->isAnimated());
}

TEST(Scene, FrameCountSkipsNestedRenders) {
  CScene scene;
  // Of the three renders only the one passed true counts as a frame; the two passed false raise
  // the render count alone.
  scene.countRender(true);
  scene.countRender(false);
  scene.countRender(false);
  EXPECT_EQ(scene.getRenderCount(), 3u);
  EXPECT_EQ(scene.getFrameCount(), 1u);
}

}  // namespace
