// A scene like the demo's, written, read and written again: two meshes with Lua materials, a
// rigid, a skinned and a static instance, a skeleton, a camera, a light linked to static
// entries, static batches, and the track set that follows the scene in the same stream.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "anim/track.h"
#include "anim/track_const.h"
#include "anim/track_set.h"
#include "driver3d/vertex_format.h"
#include "engine/bone.h"
#include "engine/camera.h"
#include "engine/light.h"
#include "engine/lua_material.h"
#include "engine/mesh.h"
#include "engine/mesh_instance.h"
#include "engine/register_classes.h"
#include "engine/static_batch_set.h"
#include "engine_test_util.h"
#include "mesh_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Engine::CInstance;
using Engine::CMesh;
using Engine::CMeshInstance;
using Engine::CRenderEntry;
using Engine::CScene;
using EngineTest::translation;
using MeshTest::floatBytes;

// A light the class registry knows, as the lights of the scene files are.
class CSceneTestLight : public Engine::CLight {
 public:
  // Must match the name registered in SetUp: a record stored by class carries this name, and the
  // reader finds the factory by it.
  void getClassName(std::string& className) const override { className = "CSceneTestLight"; }
  void computeAABBox(Util::CAABBox& box) override {
    // Minimum and maximum are the same point, so the light's box has no extent and sits at its
    // world position.
    box.setMinMax(getWorldMatrix().getTrans(), getWorldMatrix().getTrans());
  }
};

// Builds a unit square in the z = 0 plane as one part of two triangles, 0-1-2 and 2-1-3, sharing
// the edge between corners 1 and 2. With skinned set, the whole square follows one bone.
Util::CSmartPtr<CMesh> makeMesh(const std::string& name, const std::string& script, bool skinned) {
  Util::CSmartPtr<CMesh> mesh(new CMesh);
  mesh->setName(name);
  const std::vector<float> corners = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
  mesh->setVertices(Driver3D::VertexPosition, 4, floatBytes(corners));
  mesh->addPart(new Engine::CLuaMaterial(script, "material"),
                MeshTest::listPart({0, 1, 2, 2, 1, 3}));
  mesh->setLocalAABBox(Util::CAABBox(Util::CVector(0, 0, 0), Util::CVector(1, 1, 0)));
  if (skinned) {
    Engine::CSkinGroup group;
    // One weight for each of the four vertices; the count has to follow the vertex count given to
    // setVertices.
    group.weights.assign(4, 1.0f);
    mesh->setSkinning({group}, {"Spine"});
  }
  return mesh;
}

class SceneLoadDemoTest : public ::testing::Test {
 protected:
  // Runs before each test, so the registrations are repeated within one process. They must precede
  // any load, which makes its objects from stored class names.
  void SetUp() override {
    Engine::registerSceneClasses();
    Anim::registerTrackClasses();
    Util::registerClass("CSceneTestLight", &Util::createInstanceOf<CSceneTestLight>);
  }

  // Needed by a scene that is built and by one that is read into. The bank is new each time, so
  // models found in a target after a load came from the stream.
  static void prepareScene(CScene& scene) {
    EngineTest::installLayouts(scene);
    scene.setModelBank(new Engine::CModelBank);
  }

  static void buildDemoScene(CScene& scene) {
    prepareScene(scene);
    Util::CSmartPtr<CMesh> statue = makeMesh("statue", "statue.lua", false);
    Util::CSmartPtr<CMesh> cloth = makeMesh("cloth", "cloth.lua", true);
    // Both meshes go into the bank before createInstanceFromModel asks for them by name.
    scene.getModelBank()->insert(statue.get());
    scene.getModelBank()->insert(cloth.get());

    auto* rigid = static_cast<CMeshInstance*>(scene.createInstanceFromModel("statue"));
    rigid->setName("Statue.");
    rigid->setLocalMatrix(translation(1, 2, 3));

    auto* spine = new Engine::CBone;
    spine->setName("Spine.");
    spine->setLocalMatrix(translation(0, 1, 0));
    // With the spine's world position at (1, 3, 3), this box reaches up to (2, 4, 4), which the
    // test later expects as the maximum of the skinned instance's box.
    spine->setLocalBox(Util::CAABBox(Util::CVector(-1, -1, -1), Util::CVector(1, 1, 1)));
    scene.addInstance(spine);
    // The bone is an instance of the scene as well as a child: the writer refuses children outside
    // the scene. It hangs under rigid before bindSkin is given rigid as the skeleton.
    rigid->addChild(spine);
    auto* skinned = static_cast<CMeshInstance*>(scene.createInstanceFromModel("cloth"));
    skinned->setName("Cloth.");
    skinned->bindSkin(rigid);

    auto* fixed = static_cast<CMeshInstance*>(scene.createInstanceFromModel("statue"));
    fixed->setName("Plinth.");
    fixed->setMotionType(CInstance::MotionStatic);
    // An entry is a batch index, then a part index, within the batches of its own kind. The
    // batches are only added further down; a load checks entries once the store has been read.
    fixed->getEntries(Engine::PassKindOverride) = {CRenderEntry{0, 0}};
    fixed->getEntries(Engine::PassKindBase) = {CRenderEntry{0, 1}};
    fixed->setStaticSilhouette(MeshTest::makeCubeSilhouette().get());
    // Unlike the flat mesh box, whose maximum is (1, 1, 0), this one has depth, so the later check
    // for (1, 1, 1) tells the stored box from the mesh's.
    fixed->setWorldBox(Util::CAABBox(Util::CVector(-1, -1, -1), Util::CVector(1, 1, 1)));
    auto* light = new CSceneTestLight;
    light->setName("Sun.");
    scene.addInstance(light);
    // The light was added to the scene first, because a light entry may only link to an instance
    // of the scene.
    fixed->getLightEntries().push_back({{CRenderEntry{0, 0}}, light});

    auto* camera = new Engine::CCamera;
    camera->setName("Camera01.");
    camera->setLocalMatrix(translation(0, 0, -10));
    scene.addInstance(camera);

    Engine::CRenderEntryStore& store = scene.getRenderEntryStore();
    // Each kind gets one batch with two parts, so the valid entries are {0, 0} and {0, 1}.
    for (uint32_t kind : {Engine::PassKindOverride, Engine::PassKindBase}) {
      Engine::CStaticBatch& batch = store.addBatch(kind);
      batch.setVertices(Driver3D::VertexPosition, floatBytes({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}));
      batch.addPart(0, {0, 1, 2});
      batch.addPart(0, {2, 1, 3});
      batch.material = new Engine::CLuaMaterial("plinth.lua", "material");
    }
    // The two modes differ, so reading them back in the wrong order would fail the checks.
    scene.setDefaultShadowModes(2, 1);
  }

  // The tracks start right where the scene ends, with nothing between them to resynchronise a
  // reader.
  static Bytes writeWithTracks(CScene& scene, Anim::CTrackSet& tracks) {
    Util::CMemoryStream stream(true);
    scene.serial(stream);
    tracks.serial(stream);
    return stream.getBuffer();
  }

  // Writes the source and reads it into target; the reader's failure passes through.
  static void copyThroughStream(CScene& source, CScene& target) {
    // The flag selects the direction: true writes, false reads. The same serial calls serve both.
    Util::CMemoryStream out(true);
    source.serial(out);
    prepareScene(target);
    Util::CMemoryStream in(false);
    in.setBuffer(out.getBuffer());
    target.load(in);
  }

  // A wrong count fails the test without stopping it: no match gives null, several give the first.
  static CInstance* only(CScene& scene, const std::string& name) {
    std::vector<CInstance*> found;
    scene.findInstances(name, found);
    EXPECT_EQ(found.size(), 1u) << name;
    return found.empty() ? nullptr : found.front();
  }
};

TEST_F(SceneLoadDemoTest, WrittenReadAndWrittenAgainByteForByte) {
  CScene source;
  buildDemoScene(source);
  Anim::CTrackSet tracks;
  tracks.addTrack("Camera01.Pos",
                  std::make_unique<Anim::CTrackConstVector>(Util::CVector(0, 0, -10)));
  const Bytes bytes = writeWithTracks(source, tracks);

  CScene scene;
  prepareScene(scene);
  Util::CMemoryStream in(false);
  in.setBuffer(bytes);
  scene.load(in);
  Anim::CTrackSet readTracks;
  // Continues in the stream where load stopped. A scene reader that took one byte too many or too
  // few would misplace the tracks; the zero bytes left then show that both were consumed whole.
  readTracks.serial(in);
  EXPECT_EQ(in.getBytesLeft(), 0u);
  EXPECT_EQ(readTracks.getTracks().count("Camera01.Pos"), 1u);
  // Covers stored fields that the checks below don't look at, and the order of the records.
  EXPECT_EQ(writeWithTracks(scene, readTracks), bytes);

  ASSERT_EQ(scene.getNumInstances(), 6u);
  auto* rigid = dynamic_cast<CMeshInstance*>(only(scene, "Statue."));
  auto* skinned = dynamic_cast<CMeshInstance*>(only(scene, "Cloth."));
  auto* fixed = dynamic_cast<CMeshInstance*>(only(scene, "Plinth."));
  auto* spine = dynamic_cast<Engine::CBone*>(only(scene, "Spine."));
  auto* light = dynamic_cast<CSceneTestLight*>(only(scene, "Sun."));
  auto* camera = dynamic_cast<Engine::CCamera*>(only(scene, "Camera01."));
  ASSERT_TRUE(rigid && skinned && fixed && spine && light && camera);

  // Instances of the bank's meshes, with their Lua materials.
  CMesh* statue = static_cast<CMesh*>(scene.getModelBank()->find("statue"));
  ASSERT_NE(statue, nullptr);
  // Comparing pointers shows that both instances share the bank's one mesh rather than each having
  // a copy.
  EXPECT_EQ(rigid->getMesh(), statue);
  EXPECT_EQ(fixed->getMesh(), statue);
  auto* material = dynamic_cast<Engine::CLuaMaterial*>(statue->getPartMaterial(0));
  ASSERT_NE(material, nullptr);
  EXPECT_TRUE(skinned->isSkinned());
  EXPECT_TRUE(fixed->isStatic());

  // Hierarchy and placements.
  EXPECT_EQ(spine->getParent(), rigid);
  EXPECT_EQ(rigid->getParent(), nullptr);
  // The expected world placements depend on this update: the spine's (0, 1, 0) under the statue's
  // (1, 2, 3) gives (1, 3, 3).
  scene.updateWorldMatrices();
  EXPECT_EQ(spine->getWorldMatrix(), translation(1, 3, 3));
  EXPECT_EQ(camera->getWorldMatrix(), translation(0, 0, -10));

  // The second pass: bones and light entries name instances of this scene.
  ASSERT_EQ(skinned->getBones().size(), 1u);
  EXPECT_EQ(skinned->getBones()[0].get(), spine);
  ASSERT_EQ(fixed->getLightEntries().size(), 1u);
  EXPECT_EQ(fixed->getLightEntries()[0].light.get(), light);
  EXPECT_EQ(fixed->getAABBox().max, Util::CVector(1, 1, 1));
  EXPECT_EQ(skinned->getAABBox().max, Util::CVector(2, 4, 4));

  // The batches and the modes.
  EXPECT_EQ(scene.getRenderEntryStore().getBatches(Engine::PassKindBase).size(), 1u);
  EXPECT_EQ(scene.getDefaultShadowMode(), 2);
  EXPECT_EQ(scene.getDefaultSecondShadowMode(), 1);
}

TEST_F(SceneLoadDemoTest, EntriesNamingNoBatchPartAreRefused) {
  CScene source;
  buildDemoScene(source);
  auto* fixed = static_cast<CMeshInstance*>(only(source, "Plinth."));
  // Each entry is one past an end: batch 0 has parts 0 and 1, so part 2 is missing, and there is
  // no batch 1.
  for (CRenderEntry bad : {CRenderEntry{0, 2}, CRenderEntry{1, 0}}) {
    // Replaces the previous entry, so each round fails for one reason; the writer stores the bad
    // entry unchecked and the reader refuses it.
    fixed->getEntries(Engine::PassKindBase) = {bad};
    CScene scene;
    EXPECT_THROW(copyThroughStream(source, scene), Util::EStreamFormatException);
    // The refusal comes after instances and batches were read, so the load has to drop both again.
    EXPECT_EQ(scene.getNumInstances(), 0u);
    EXPECT_TRUE(scene.getRenderEntryStore().getBatches(Engine::PassKindBase).empty());
  }
}

TEST_F(SceneLoadDemoTest, MeshInstanceOfAMeshOutsideTheBankIsWrittenByClassName) {
  CScene source;
  prepareScene(source);
  // Held by this pointer alone and never inserted in the bank, so the stream has no media for it.
  Util::CSmartPtr<CMesh> loose = makeMesh("loose", "loose.lua", false);
  auto* instance = static_cast<CMeshInstance*>(loose->createInstance());
  instance->setName("Loose.");
  source.addInstance(instance);
  CScene scene;
  copyThroughStream(source, scene);
  // No record carries the mesh: the instance is read without geometry.
  auto* read = dynamic_cast<CMeshInstance*>(only(scene, "Loose."));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->getMesh(), nullptr);
  // The part count must also work for an instance that has no mesh.
  EXPECT_EQ(read->getNumParts(), 0u);
}

}  // namespace
