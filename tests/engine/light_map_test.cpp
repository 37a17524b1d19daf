// Light maps: their record, shared meshes, the render stamp, the relation that finds them, and
// the entries a scene refuses when they name batches it lacks, and the light-map batches it
// refuses when their vertex format cannot carry the light map's coordinates and they would be
// drawn, or skips when they would not.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver3d/driver_textures.h"
#include "driver3d/texture_bitmap.h"
#include "driver3d/vertex_format.h"
#include "engine/camera.h"
#include "engine/light_info.h"
#include "engine/light_map.h"
#include "engine/light_material.h"
#include "engine/material.h"
#include "engine/mesh.h"
#include "engine/mesh_instance.h"
#include "engine/omni_light.h"
#include "engine/register_classes.h"
#include "engine/scene_render_context.h"
#include "engine/static_batch_set.h"
#include "engine_test_util.h"
#include "mesh_test_util.h"
#include "tests/util/base/trace_capture.h"
#include "util/stream/memory_stream.h"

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

  // The batch goes into the kind's list; the light map names its part in its stencil-shadowed
  // list of that kind.
  void build(Engine::CScene& source, bool withBatch,
             const std::function<void(Engine::CStaticBatch&)>& configure = {},
             uint32_t kind = Engine::PassKindLit) {
    EngineTest::installLayouts(source);
    source.setModelBank(new Engine::CModelBank);
    auto* camera = new Engine::CCamera;
    camera->setName("lit");
    source.addInstance(camera);
    auto* light = new Engine::COmniLight;
    light->setMotionType(Engine::CInstance::MotionStatic);
    map = new CLightMap;
    map->setInstance(camera);
    map->getEntries(kind).push_back({0, 0});
    light->getLightMaps().push_back(map);
    source.addInstance(light);
    if (!withBatch) return;
    auto batch = std::make_unique<Engine::CStaticBatch>();
    batch->setVertices(Driver3D::VertexPosition, MeshTest::floatBytes({0, 0, 0, 1, 0, 0, 0, 1, 0}));
    batch->addPart(0, {0, 1, 2});
    batch->lightMap = map;
    if (configure) configure(*batch);
    source.getRenderEntryStore().getBatches(kind).push_back(std::move(batch));
  }

  // Reads the scene back; a refusal is returned as its message, "" when it loaded.
  static std::string load(Engine::CScene& scene, const Bytes& bytes) {
    EngineTest::installLayouts(scene);
    Util::CMemoryStream stream(false);
    stream.setBuffer(bytes);
    try {
      scene.load(stream);
    } catch (const Util::EStreamFormatException& e) {
      return e.what();
    }
    return "";
  }

  // The traced lines that speak of static batches.
  static std::vector<std::string> batchLines(const TraceTest::CTraceCapture& trace) {
    std::vector<std::string> found;
    for (std::string line : trace.lines()) {
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
      if (line.find("static batch") != std::string::npos) found.push_back(line);
    }
    return found;
  }

  static void setLightMapTexture(Engine::CStaticBatch& batch) {
    Driver3D::registerTextureClasses();
    auto* texture = new Driver3D::CTexture2DBitmap;
    texture->getBitmap().init(1, 1, Util::CBitmap::FormatRGBA);
    batch.lightMapTexture = texture;
  }

  // The light-map coordinates on set 0, which a three-float set 0 gives to the tangent frame.
  static constexpr uint32_t OnTangent =
      Driver3D::VertexPosition | Driver3D::texCoordSetCount(1) | Driver3D::texCoordFormat(0, 3);
  static std::string onTangentReason() {
    return "the light-map coordinates fall on texture-coordinate set 0, which carries the "
           "tangent frame in vertex format " +
           std::to_string(OnTangent);
  }

  CSmartPtr<CLightMap> map;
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

// A light map's instance is a link to an instance of the scene. One stored with its own record
// would belong to nothing: it is refused before it is made, and the writer refuses to store it.
TEST_F(LightMapSceneTest, ALightMapOfAnInstanceOutsideTheSceneIsRefused) {
  Engine::CCamera outside;
  outside.setName("outside");
  Engine::CScene source;
  build(source, false);
  map->setInstance(&outside);
  EXPECT_THROW(write(source), std::invalid_argument);

  // The same scene with the light map's instance null, its first entry a marker; then the
  // instance's null id replaced by a record of the outside camera under a fresh id.
  map->setInstance(nullptr);
  map->getEntries(0) = {{0x5EED, 0x5EED}};
  Bytes bytes = write(source);
  const Bytes marker = EngineTest::CBytes().id(0).u32(1).u32(0x5EED).u32(0x5EED).bytes;
  const auto at = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
  ASSERT_NE(at, bytes.end());
  Util::CMemoryStream record(true);
  Engine::CInstance* named = &outside;
  record.serialPtr(named);
  Bytes whole = record.getBuffer();
  // The record's own id is its stream's first, a byte.
  ASSERT_EQ(whole[0], 1u);
  const Bytes freshId = EngineTest::CBytes().id(0x7777).bytes;
  whole.erase(whole.begin());
  whole.insert(whole.begin(), freshId.begin(), freshId.end());
  const size_t offset = size_t(at - bytes.begin());
  bytes.erase(bytes.begin() + offset, bytes.begin() + offset + 1);
  bytes.insert(bytes.begin() + offset, whole.begin(), whole.end());
  Engine::CScene refused;
  const std::string reason = load(refused, bytes);
  EXPECT_NE(reason.find("light map instance"), std::string::npos) << reason;
  EXPECT_EQ(refused.getNumInstances(), 0u);
}

// The light-map pass reads its light map on the format's last sets; where they are missing, or
// set 0 carries the tangent frame, a batch that would be drawn is refused rather than drawn
// without the light.
TEST_F(LightMapSceneTest, ALightMapOnCoordinatesTheFormatCannotCarryIsRefused) {
  using Driver3D::texCoordFormat;
  using Driver3D::texCoordSetCount;
  constexpr uint32_t Tangent = texCoordFormat(0, 3);
  auto inFormat = [](uint32_t sets) {
    return "vertex format " + std::to_string(Driver3D::VertexPosition | sets);
  };
  const std::string tooFew = " has too few texture-coordinate sets for light-map mode ";
  const std::string onTangent =
      "the light-map coordinates fall on texture-coordinate set 0, which carries the tangent "
      "frame in ";
  struct Case {
    const char* what;
    uint32_t sets;
    uint32_t lightMapMode;
    bool litByLight;
    bool withTexture;
    std::string reason;  // empty: loads
  };
  const Case cases[] = {
      {"the only set is the tangent", texCoordSetCount(1) | Tangent, 0, false, true,
       onTangent + inFormat(texCoordSetCount(1) | Tangent)},
      {"u on the tangent", texCoordSetCount(2) | Tangent | texCoordFormat(1, 2), 1, false, true,
       onTangent + inFormat(texCoordSetCount(2) | Tangent | texCoordFormat(1, 2))},
      {"no set", 0, 0, false, true, inFormat(0) + tooFew + "0"},
      {"one set for two", texCoordSetCount(1) | texCoordFormat(0, 2), 1, false, true,
       inFormat(texCoordSetCount(1) | texCoordFormat(0, 2)) + tooFew + "1"},
      {"set 0 without a tangent", texCoordSetCount(1) | texCoordFormat(0, 2), 0, false, true, ""},
      {"u in set 0 without a tangent",
       texCoordSetCount(2) | texCoordFormat(0, 1) | texCoordFormat(1, 1), 1, false, true, ""},
      {"after the tangent", texCoordSetCount(2) | Tangent | texCoordFormat(1, 2), 0, false, true,
       ""},
      {"lit by each light instead", texCoordSetCount(1) | Tangent, 0, true, true, ""},
      {"no light map", texCoordSetCount(1) | Tangent, 0, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Engine::CScene source;
    build(source, true, [&](Engine::CStaticBatch& batch) {
      const uint32_t format = Driver3D::VertexPosition | c.sets;
      batch.setVertices(format, Bytes(3 * Driver3D::getVertexSize(format)));
      batch.lightMapMode = c.lightMapMode;
      batch.litByLight = c.litByLight;
      // Drawn: a material, and the light map names its part.
      batch.material = new Engine::CMaterial;
      if (c.withTexture) setLightMapTexture(batch);
    });
    TraceTest::CTraceCapture trace;
    Engine::CScene scene;
    const std::string refusal = load(scene, write(source));
    EXPECT_TRUE(batchLines(trace).empty());
    if (c.reason.empty()) {
      EXPECT_EQ(refusal, "");
      const auto& batches = scene.getRenderEntryStore().getBatches(Engine::PassKindLit);
      ASSERT_EQ(batches.size(), 1u);
      EXPECT_FALSE(batches[0]->isLightMapSkipped());
      continue;
    }
    EXPECT_EQ(refusal, "static batch 0 of pass kind 2 cannot be light-mapped: " + c.reason);
    EXPECT_EQ(scene.getNumInstances(), 0u);
  }
}

// What files a light-map batch for drawing is what the lighting passes file: its light maps'
// entries and the instances' own light-pass entries; and a batch draws only with a material and
// indices. One that cannot carry its coordinates but draws nothing leaves a stored scene
// loading, traced, and is marked so that its light-map pass stays empty.
TEST_F(LightMapSceneTest, ALightMapBatchThatDrawsNothingIsSkippedWithATraceLine) {
  enum class ENamedBy { LightMap, Instance, Nobody };
  struct Case {
    const char* what;
    uint32_t kind;
    bool withMaterial;
    ENamedBy namedBy;
    bool withIndices;
    bool drawn;
  };
  const Case cases[] = {
      {"no material", Engine::PassKindLit, false, ENamedBy::LightMap, true, false},
      {"no material, named by an instance", Engine::PassKindLit, false, ENamedBy::Instance, true,
       false},
      {"named by no light map", Engine::PassKindLit, true, ENamedBy::Nobody, true, false},
      {"named for a part without indices", Engine::PassKindLit, true, ENamedBy::LightMap, false,
       false},
      {"named by a light map", Engine::PassKindLit, true, ENamedBy::LightMap, true, true},
      {"named by a light map, kind 3", Engine::PassKindLitMore, true, ENamedBy::LightMap, true,
       true},
      {"named by an instance's own entries", Engine::PassKindLit, true, ENamedBy::Instance, true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Engine::CScene source;
    build(
        source, true,
        [&](Engine::CStaticBatch& batch) {
          batch.setVertices(OnTangent, Bytes(3 * Driver3D::getVertexSize(OnTangent)));
          batch.parts.clear();
          batch.addPart(0,
                        c.withIndices ? std::vector<uint16_t>{0, 1, 2} : std::vector<uint16_t>{});
          if (c.withMaterial) batch.material = new Engine::CMaterial;
          setLightMapTexture(batch);
        },
        c.kind);
    if (c.namedBy != ENamedBy::LightMap) map->getEntries(c.kind).clear();
    if (c.namedBy == ENamedBy::Instance) {
      auto* instance = new Engine::CMeshInstance;
      instance->setMotionType(Engine::CInstance::MotionStatic);
      instance->getEntries(int(c.kind)).push_back({0, 0});
      source.addInstance(instance);
    }
    TraceTest::CTraceCapture trace;
    Engine::CScene scene;
    const std::string refusal = load(scene, write(source));
    const std::string name = "static batch 0 of pass kind " + std::to_string(c.kind);
    if (c.drawn) {
      EXPECT_EQ(refusal, name + " cannot be light-mapped: " + onTangentReason());
      EXPECT_TRUE(batchLines(trace).empty());
      EXPECT_EQ(scene.getNumInstances(), 0u);
      continue;
    }
    EXPECT_EQ(refusal, "");
    EXPECT_EQ(batchLines(trace),
              std::vector<std::string>{name + " is never drawn and cannot be light-mapped: " +
                                       onTangentReason() + "; skipped"});
    const auto& batches = scene.getRenderEntryStore().getBatches(c.kind);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_TRUE(batches[0]->isLightMapSkipped());
    // Written back, the batch is stored as it was read.
    EXPECT_EQ(write(scene), write(source));
  }
}

TEST(LightMapEntries, PassKindsOfTheFourLists) {
  EXPECT_EQ(CLightMap::passKindOf(0), Engine::PassKindLit);
  EXPECT_EQ(CLightMap::passKindOf(1), Engine::PassKindLitMore);
  EXPECT_EQ(CLightMap::passKindOf(2), Engine::PassKindLit);
  EXPECT_EQ(CLightMap::passKindOf(3), Engine::PassKindLitMore);
}

}  // namespace
