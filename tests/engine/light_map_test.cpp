// Light maps: their record, shared meshes, the render stamp, the relation that finds them, and
// the entries a scene refuses when they name batches it lacks, and the light-map batches it
// refuses when their vertex format cannot carry the light map's coordinates.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "driver3d/driver_textures.h"
#include "driver3d/texture_bitmap.h"
#include "driver3d/vertex_format.h"
#include "engine/camera.h"
#include "engine/light_info.h"
#include "engine/light_map.h"
#include "engine/light_material.h"
#include "engine/mesh.h"
#include "engine/omni_light.h"
#include "engine/register_classes.h"
#include "engine/scene_render_context.h"
#include "engine/static_batch_set.h"
#include "engine_test_util.h"
#include "mesh_test_util.h"
#include "util/memory_stream.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Engine::CLightMap;
using Util::CSmartPtr;

class LightMapTest : public ::testing::Test {
 protected:
  void SetUp() override { Engine::registerClasses(); }
};

// Light maps written through a light's extra record, with the instance entered beforehand as
// the scene stream enters its instances.
Bytes writeMaps(Engine::CInstance& instance, const std::vector<CSmartPtr<CLightMap>>& maps) {
  EngineTest::CBoxLight light;
  light.getLightMaps() = maps;
  Util::CMemoryStream stream(true);
  stream.serialObjectId(&instance);
  light.serialExtra(stream);
  return stream.getBuffer();
}

template <class T>
std::vector<CSmartPtr<CLightMap>> readMaps(T& entered, const Bytes& bytes) {
  EngineTest::CBoxLight light;
  Util::CMemoryStream stream(false);
  stream.setBuffer(bytes);
  stream.serialObjectId(&entered);
  light.serialExtra(stream);
  EXPECT_EQ(stream.getBytesLeft(), 0u);
  return light.getLightMaps();
}

TEST_F(LightMapTest, RecordRoundTripsAndSharedMeshesAreOneMesh) {
  EngineTest::CBoxInstance lit("lit");
  CSmartPtr<Engine::CMesh> mesh(new Engine::CMesh);
  mesh->setName("lit geometry");
  CSmartPtr<CLightMap> first(new CLightMap), second(new CLightMap);
  for (CLightMap* map : {first.get(), second.get()}) {
    map->setMesh(mesh.get());
    map->setInstance(&lit);
  }
  first->getEntries(0).push_back({1, 2});
  first->getEntries(3) = {{3, 4}, {5, 6}};
  const Bytes bytes = writeMaps(lit, {first, second});

  EngineTest::CBoxInstance read("read");
  const auto maps = readMaps(read, bytes);
  ASSERT_EQ(maps.size(), 2u);
  EXPECT_EQ(maps[0]->getInstance(), &read);
  EXPECT_EQ(maps[1]->getInstance(), &read);
  ASSERT_NE(maps[0]->getMesh(), nullptr);
  EXPECT_EQ(maps[0]->getMesh()->getName(), "lit geometry");
  // One mesh, released once when the last light map goes.
  EXPECT_EQ(maps[0]->getMesh(), maps[1]->getMesh());
  EXPECT_EQ(maps[0]->getEntries(0).size(), 1u);
  EXPECT_EQ(maps[0]->getEntries(3)[1].batchIndex, 5u);
  EXPECT_TRUE(maps[1]->getEntries(3).empty());
  EXPECT_EQ(writeMaps(read, maps), bytes);
}

TEST_F(LightMapTest, AnInstanceThatIsNoInstanceIsRefused) {
  EngineTest::CBoxInstance lit("lit");
  CSmartPtr<CLightMap> map(new CLightMap);
  map->setInstance(&lit);
  const Bytes bytes = writeMaps(lit, {map});
  Engine::CLightMaterial notAnInstance(nullptr, true, true);
  notAnInstance.addRef();
  EXPECT_THROW(readMaps(notAnInstance, bytes), Util::EStreamFormatException);
  // A count beyond the bytes is refused before anything is sized.
  Bytes huge = bytes;
  // After the entered id (8 bytes) and the instance's extra record (version, empty list).
  huge[13] = huge[14] = huge[15] = 0xFF;
  EngineTest::CBoxInstance read;
  EXPECT_THROW(readMaps(read, huge), Util::EStreamFormatException);
}

TEST_F(LightMapTest, PrepareStampAndRelations) {
  Engine::CScene scene;
  EngineTest::installLayouts(scene);
  Engine::CSceneRenderContext context;
  CSmartPtr<CLightMap> empty(new CLightMap);
  empty->prepare(context);  // no geometry: nothing to do
  EXPECT_FALSE(empty->isStamped(scene));
  empty->stamp(scene);
  EXPECT_TRUE(empty->isStamped(scene));

  // Two static lights with light maps for one static instance each find their own.
  auto* instance = new EngineTest::CBoxInstance("static");
  instance->setMotionType(Engine::CInstance::MotionStatic);
  scene.addInstance(instance);
  EngineTest::CBoxLight* lights[2];
  CSmartPtr<CLightMap> maps[2];
  for (int i = 0; i < 2; ++i) {
    lights[i] = new EngineTest::CBoxLight;
    lights[i]->setMotionType(Engine::CInstance::MotionStatic);
    maps[i] = new CLightMap;
    maps[i]->setInstance(instance);
    lights[i]->getLightMaps().push_back(maps[i]);
    scene.addInstance(lights[i]);
  }
  scene.updateWorldMatrices();
  for (auto* light : lights) light->updateLitInstances(context);
  for (int i = 0; i < 2; ++i) {
    Engine::CLightInfo* info = lights[i]->getRelations();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->getLightMap(), maps[i].get());
    // The light map has no geometry, so the pair draws nothing.
    EXPECT_EQ(info->getNumParts(), 0u);
  }
}

// A scene with a static light whose light map names a camera's parts in the batches.
class LightMapSceneTest : public LightMapTest {
 protected:
  static Bytes write(Engine::CScene& source) {
    Util::CMemoryStream stream(true);
    source.serial(stream);
    return stream.getBuffer();
  }

  void build(Engine::CScene& source, bool withBatch,
             const std::function<void(Engine::CStaticBatch&)>& configure = {}) {
    EngineTest::installLayouts(source);
    source.setModelBank(new Engine::CModelBank);
    auto* camera = new Engine::CCamera;
    camera->setName("lit");
    source.addInstance(camera);
    auto* light = new Engine::COmniLight;
    light->setMotionType(Engine::CInstance::MotionStatic);
    CSmartPtr<CLightMap> map(new CLightMap);
    map->setInstance(camera);
    map->getEntries(2).push_back({0, 0});
    light->getLightMaps().push_back(map);
    source.addInstance(light);
    if (!withBatch) return;
    auto batch = std::make_unique<Engine::CStaticBatch>();
    batch->setVertices(Driver3D::VertexPosition, MeshTest::floatBytes({0, 0, 0, 1, 0, 0, 0, 1, 0}));
    batch->addPart(0, {0, 1, 2});
    batch->lightMap = map;
    if (configure) configure(*batch);
    source.getRenderEntryStore().getBatches(Engine::PassKindLit).push_back(std::move(batch));
  }
};

TEST_F(LightMapSceneTest, EntriesMustNameBatchesOfTheScene) {
  Engine::CScene good;
  build(good, true);
  const Bytes bytes = write(good);
  Engine::CScene scene;
  EngineTest::installLayouts(scene);
  {
    Util::CMemoryStream stream(false);
    stream.setBuffer(bytes);
    scene.load(stream);
  }
  Engine::COmniLight* light = nullptr;
  Engine::CInstance* camera = nullptr;
  std::vector<Engine::CInstance*> all;
  scene.getInstancesInAdditionOrder(all);
  for (Engine::CInstance* instance : all) {
    if (auto* omni = dynamic_cast<Engine::COmniLight*>(instance)) light = omni;
    if (instance->getName() == "lit") camera = instance;
  }
  ASSERT_TRUE(light && camera);
  ASSERT_EQ(light->getLightMaps().size(), 1u);
  EXPECT_EQ(light->getLightMaps()[0]->getInstance(), camera);
  const auto& batches = scene.getRenderEntryStore().getBatches(Engine::PassKindLit);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0]->lightMap, light->getLightMaps()[0]);
  EXPECT_EQ(write(scene), bytes);

  Engine::CScene bad;
  build(bad, false);
  Engine::CScene refused;
  EngineTest::installLayouts(refused);
  Util::CMemoryStream stream(false);
  stream.setBuffer(write(bad));
  EXPECT_THROW(refused.load(stream), Util::EStreamFormatException);
  EXPECT_EQ(refused.getNumInstances(), 0u);
}

// The light-map pass reads its light map on the format's last sets; where they are missing, or
// set 0 carries the tangent frame, the scene is refused rather than drawn without the light.
TEST_F(LightMapSceneTest, ALightMapOnCoordinatesTheFormatCannotCarryIsRefused) {
  using Driver3D::texCoordFormat;
  using Driver3D::texCoordSetCount;
  constexpr uint32_t Tangent = texCoordFormat(0, 3);
  Driver3D::registerTextureClasses();
  struct Case {
    const char* what;
    uint32_t sets;
    uint32_t lightMapMode;
    bool litByLight;
    bool withTexture;
    bool refused;
  };
  const Case cases[] = {
      {"the only set is the tangent", texCoordSetCount(1) | Tangent, 0, false, true, true},
      {"u on the tangent", texCoordSetCount(2) | Tangent | texCoordFormat(1, 2), 1, false, true,
       true},
      {"no set", 0, 0, false, true, true},
      {"one set for two", texCoordSetCount(1) | texCoordFormat(0, 2), 1, false, true, true},
      {"set 0 without a tangent", texCoordSetCount(1) | texCoordFormat(0, 2), 0, false, true,
       false},
      {"u in set 0 without a tangent",
       texCoordSetCount(2) | texCoordFormat(0, 1) | texCoordFormat(1, 1), 1, false, true, false},
      {"after the tangent", texCoordSetCount(2) | Tangent | texCoordFormat(1, 2), 0, false, true,
       false},
      {"lit by each light instead", texCoordSetCount(1) | Tangent, 0, true, true, false},
      {"no light map", texCoordSetCount(1) | Tangent, 0, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Engine::CScene source;
    build(source, true, [&](Engine::CStaticBatch& batch) {
      const uint32_t format = Driver3D::VertexPosition | c.sets;
      batch.setVertices(format, Bytes(3 * Driver3D::getVertexSize(format)));
      batch.lightMapMode = c.lightMapMode;
      batch.litByLight = c.litByLight;
      if (!c.withTexture) return;
      auto* texture = new Driver3D::CTexture2DBitmap;
      texture->getBitmap().init(1, 1, Util::CBitmap::FormatRGBA);
      batch.lightMapTexture = texture;
    });
    const Bytes bytes = write(source);
    Engine::CScene scene;
    EngineTest::installLayouts(scene);
    Util::CMemoryStream stream(false);
    stream.setBuffer(bytes);
    if (!c.refused) {
      EXPECT_NO_THROW(scene.load(stream));
      EXPECT_EQ(scene.getRenderEntryStore().getBatches(Engine::PassKindLit).size(), 1u);
      continue;
    }
    try {
      scene.load(stream);
      ADD_FAILURE() << "loaded";
    } catch (const Util::EStreamFormatException& e) {
      EXPECT_NE(std::string(e.what()).find("static batch 0 of pass kind 2"), std::string::npos)
          << e.what();
    }
    EXPECT_EQ(scene.getNumInstances(), 0u);
  }
}

TEST(LightMapEntries, PassKindsOfTheFourLists) {
  EXPECT_EQ(CLightMap::passKindOf(0), Engine::PassKindLit);
  EXPECT_EQ(CLightMap::passKindOf(1), Engine::PassKindLitMore);
  EXPECT_EQ(CLightMap::passKindOf(2), Engine::PassKindLit);
  EXPECT_EQ(CLightMap::passKindOf(3), Engine::PassKindLitMore);
}

}  // namespace
