// Mesh instances: their records, the three shapes drawn headless, skinning on the GPU and the
// CPU, skin binding, and the instance made by class name without a mesh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "driver3d/vertex_format.h"
#include "engine/bone.h"
#include "engine/mesh.h"
#include "engine/mesh_instance.h"
#include "engine/mesh_silhouette.h"
#include "engine/model.h"
#include "engine/omni_light.h"
#include "engine/scene.h"
#include "engine/static_batch_set.h"
#include "engine_test_util.h"
#include "mesh_draw_fixture.h"
#include "mesh_test_util.h"
#include "tests/util/base/trace_capture.h"
#include "util/stream/file_stream.h"
#include "util/stream/memory_stream.h"

namespace {

using Engine::CMesh;
using Engine::CMeshInstance;
using Engine::CRenderEntry;
using EngineTest::translation;
using MeshTest::floatBytes;

constexpr uint32_t SkinFormat =
    Driver3D::VertexPosition | Driver3D::VertexSkinPalette | Driver3D::VertexSkinWeight;

// A clip-space rectangle as four corners at depth 0.5: (x0, y0), (x1, y0), (x0, y1), (x1, y1).
std::vector<float> rectangle(float x0, float x1, float y0, float y1) {
  return {x0, y0, 0.5f, x1, y0, 0.5f, x0, y1, 0.5f, x1, y1, 0.5f};
}

// Vertices of SkinFormat: position, four palette bytes, three weights (bone j of the vertex
// takes all).
void appendSkinnedVertices(std::vector<uint8_t>& bytes, const std::vector<float>& positions,
                           uint8_t bone) {
  for (size_t v = 0; v + 3 <= positions.size(); v += 3) {
    const size_t at = bytes.size();
    bytes.resize(at + 28);
    std::memcpy(&bytes[at], &positions[v], 12);
    const uint8_t palette[4] = {bone, bone, bone, bone};
    std::memcpy(&bytes[at + 12], palette, 4);
    const float weights[3] = {1.0f, 0.0f, 0.0f};
    std::memcpy(&bytes[at + 16], weights, 12);
  }
}

const std::vector<uint16_t> TwoQuads = {0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7};

class MeshInstanceTest : public MeshTest::DrawFixture {
 protected:
  void SetUp() override {
    DrawFixture::SetUp();
    EngineTest::installLayouts(scene);
  }
  void releaseDrawnObjects() override {
    scene.clear();
    scene.getRenderEntryStore().clear();
    rigidMesh = skinnedMesh = nullptr;
  }

  // A quad of a quarter of the screen's width around the origin.
  void buildRigidMesh(uint32_t colour) {
    rigidMesh = new CMesh;
    rigidMesh->setName("crate");
    rigidMesh->setVertices(Driver3D::VertexPosition, 4,
                           floatBytes(rectangle(-0.25f, 0.25f, -0.25f, 0.25f)));
    rigidMesh->addPart(colourMaterial(colour), MeshTest::listPart({0, 1, 2, 2, 1, 3}));
    rigidMesh->setLocalAABBox(
        Util::CAABBox(Util::CVector(-0.25f, -0.25f, 0.5f), Util::CVector(0.25f, 0.25f, 0.5f)));
  }

  // The lower-left quarter follows bone "Root", the lower-right quarter bone "Arm".
  void buildSkinnedMesh(uint32_t colour) {
    skinnedMesh = new CMesh;
    skinnedMesh->setName("arm");
    std::vector<uint8_t> bytes;
    appendSkinnedVertices(bytes, rectangle(-1, 0, -1, 0), 0);
    appendSkinnedVertices(bytes, rectangle(0, 1, -1, 0), 1);
    skinnedMesh->setVertices(SkinFormat, 8, bytes);
    skinnedMesh->addPart(colourMaterial(colour), MeshTest::listPart(TwoQuads));
    std::vector<Engine::CSkinGroup> groups(2);
    for (uint16_t g = 0; g < 2; ++g) {
      groups[g].numBones = 1;
      groups[g].boneIndices[0] = g;
      groups[g].weights.assign(4, 1.0f);
    }
    skinnedMesh->setSkinning(groups, {"Root", "Arm"});
  }

  // A skeleton whose arm sits one unit up: the right quarter shows in the upper right.
  Engine::CBone* addSkeleton() {
    auto* root = new Engine::CBone;
    root->setName("Root.");
    arm = new Engine::CBone;
    arm->setName("Arm.");
    arm->setLocalMatrix(translation(0, 1, 0));
    scene.addInstance(root);
    scene.addInstance(arm);
    root->addChild(arm);
    return root;
  }

  CMeshInstance* addSkinnedInstance() {
    buildSkinnedMesh(Green);
    auto* instance = static_cast<CMeshInstance*>(skinnedMesh->createInstance());
    scene.addInstance(instance);
    instance->bindSkin(addSkeleton());
    scene.updateWorldMatrices();
    return instance;
  }

  // A light that sees everything and draws stencil shadows: a caster it lights must give its
  // silhouette, so it is skinned on the CPU.
  void addStencilLight(CMeshInstance* caster) {
    auto* light = new EngineTest::CBoxLight(100.0f);
    light->setShadowMode(Engine::CLight::ShadowStencil);
    scene.addInstance(light);
    scene.updateWorldMatrices();
    caster->setCastsShadows(true);
    caster->updateLightRelations(context);
    stencilLight = light;
  }

  // A new scene frame, in which the light (if any) was found visible.
  void newSceneFrame() {
    scene.countRender(true);
    context.getVertexDataPool().newFrame();
    if (stencilLight) stencilLight->markVisibleInCurrentRender();
  }

  SL::CShader* unlitPass(CMesh& mesh, int boneMode) {
    return mesh.getPartMaterial(0)->getUnlitPass(context, mesh.getVertexFormat(), boneMode,
                                                 nullptr);
  }

  std::vector<uint32_t> drawParts(CMeshInstance& instance, int passes = 1) {
    beginFrame();
    instance.setupModelMatrices(context);
    for (int i = 0; i < passes; ++i)
      instance.renderPart(context, 0,
                          unlitPass(*instance.getMesh(), instance.usesShaderSkinning(context)));
    return endFrame();
  }

  // The scene, with the skinned mesh in its bank, written and read back twice into a new scene:
  // from the bytes in memory and from a file, which the stream reads without holding them.
  // check looks at each copy and is handed the copy's arm; each copy writes the same bytes again.
  void readBackEachWay(const std::string& fileName,
                       const std::function<void(Engine::CScene&, Engine::CInstance*)>& check) {
    scene.setModelBank(new Engine::CModelBank);
    scene.getModelBank()->insert(skinnedMesh.get());
    Util::CMemoryStream out(true);
    scene.serial(out);
    const std::vector<uint8_t> bytes = out.getBuffer();
    const std::string path = ::testing::TempDir() + fileName;
    {
      std::ofstream file(path, std::ios::binary);
      file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    for (const bool held : {true, false}) {
      SCOPED_TRACE(held ? "bytes held in memory" : "bytes read from a file");
      Engine::CScene copy;
      EngineTest::installLayouts(copy);
      copy.setModelBank(new Engine::CModelBank);
      if (held) {
        Util::CMemoryStream in(false);
        in.setBuffer(bytes);
        copy.load(in);
      } else {
        Util::CFileStream in;
        in.open(path, false);
        ASSERT_FALSE(in.isFromMemory());
        copy.load(in);
      }
      std::vector<Engine::CInstance*> found;
      copy.findInstances("Arm.", found);
      ASSERT_EQ(found.size(), 1u);
      check(copy, found[0]);
      Util::CMemoryStream again(true);
      copy.serial(again);
      EXPECT_EQ(again.getBuffer(), bytes);
    }
    std::remove(path.c_str());
  }

  // Quarters of the back buffer: upper left, upper right, lower left, lower right.
  static std::vector<uint32_t> quarters(const std::vector<uint32_t>& pixels) {
    return {at(pixels, 16, 12), at(pixels, 48, 12), at(pixels, 16, 36), at(pixels, 48, 36)};
  }

  Engine::CScene scene;
  Util::CSmartPtr<CMesh> rigidMesh, skinnedMesh;
  Engine::CBone* arm = nullptr;
  Engine::CLight* stencilLight = nullptr;
};

TEST_F(MeshInstanceTest, RigidInstanceDrawsWhereItsMatrixPutsIt) {
  buildRigidMesh(Red);
  auto* instance = static_cast<CMeshInstance*>(rigidMesh->createInstance());
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->getModel(), rigidMesh.get());
  instance->setLocalMatrix(translation(0.5f, 0.5f, 0));
  scene.addInstance(instance);
  scene.updateWorldMatrices();

  EXPECT_FALSE(instance->isSkinned());
  EXPECT_EQ(instance->getNumParts(), 1u);
  EXPECT_EQ(instance->getVertexFormat(), uint32_t(Driver3D::VertexPosition));
  EXPECT_EQ(instance->getAABBox().min, Util::CVector(0.25f, 0.25f, 0.5f));
  EXPECT_EQ(instance->getAABBox().max, Util::CVector(0.75f, 0.75f, 0.5f));
  EXPECT_TRUE(instance->canCastShadows());

  const std::vector<uint32_t> pixels = drawParts(*instance);
  EXPECT_EQ(quarters(pixels), (std::vector<uint32_t>{Clear, Red, Clear, Clear}));
  EXPECT_EQ(at(pixels, 32, 24), Clear);
  uint32_t base = 7;
  instance->setupVertexBuffer(context, base);
  EXPECT_EQ(base, 0u);
}

TEST_F(MeshInstanceTest, SkinnedInstanceBendsAlikeWithShaderAndCpuSkinning) {
  CMeshInstance* instance = addSkinnedInstance();
  ASSERT_EQ(instance->getBones().size(), 2u);
  EXPECT_TRUE(instance->isSkinned());
  // Its box is the bones' boxes: here the points at their positions.
  EXPECT_EQ(instance->getAABBox().min, Util::CVector(0, 0, 0));
  EXPECT_EQ(instance->getAABBox().max, Util::CVector(0, 1, 0));

  // No light wants its silhouette: the shader skins, from the bone palette.
  newSceneFrame();
  EXPECT_EQ(instance->usesShaderSkinning(context), 1);
  const std::vector<uint32_t> shaderSkinned = drawParts(*instance);
  EXPECT_EQ(quarters(shaderSkinned), (std::vector<uint32_t>{Clear, Green, Green, Clear}));
  const auto& palette = context.getShadingContext().BoneMatrices;
  ASSERT_EQ(palette.size(), 2u);
  EXPECT_EQ(palette[1], translation(0, 1, 0));
  EXPECT_EQ(instance->getSkinDate(), ~uint64_t(0));  // never skinned on the CPU

  // A stencil light wants its silhouette: skinned on the CPU, drawn alike.
  addStencilLight(instance);
  newSceneFrame();
  EXPECT_EQ(instance->usesShaderSkinning(context), 0);
  const std::vector<uint32_t> cpuSkinned = drawParts(*instance);
  EXPECT_EQ(quarters(cpuSkinned), quarters(shaderSkinned));
  EXPECT_EQ(instance->getSkinDate(), scene.getFrameCount());
  ASSERT_EQ(instance->getWorldPositions().size(), 8u);
  EXPECT_EQ(instance->getWorldPositions()[4], Util::CVector(0, 0, 0.5f));
  EXPECT_EQ(instance->getShadowVertexCount(), 8u);
}

TEST_F(MeshInstanceTest, FourPassesInOneFrameSkinOnce) {
  CMeshInstance* instance = addSkinnedInstance();
  addStencilLight(instance);
  newSceneFrame();
  beginFrame();
  instance->setupModelMatrices(context);
  SL::CShader* pass = unlitPass(*skinnedMesh, 0);
  instance->renderPart(context, 0, pass);
  Driver3D::CVertexDataRef* first = instance->getSkinnedVertices(context);
  // The arm moves between passes: the frame keeps the vertices skinned by its first pass.
  arm->setLocalMatrix(translation(0, 0, 0));
  scene.updateWorldMatrices();
  for (int i = 0; i < 3; ++i) instance->renderPart(context, 0, pass);
  EXPECT_EQ(instance->getSkinnedVertices(context), first);
  EXPECT_EQ(quarters(endFrame()), (std::vector<uint32_t>{Clear, Green, Green, Clear}));

  newSceneFrame();
  EXPECT_EQ(quarters(drawParts(*instance, 4)), (std::vector<uint32_t>{Clear, Clear, Green, Green}));
  EXPECT_EQ(instance->getSkinDate(), scene.getFrameCount());
}

TEST_F(MeshInstanceTest, SilhouetteOfASkinnedInstanceFollowsItsBones) {
  CMeshInstance* instance = addSkinnedInstance();
  // Two triangles of the right quarter, as the mesh's silhouette record.
  std::vector<Util::CVector> positions(8);
  skinnedMesh->setSilhouette(MeshTest::makeSilhouette(positions, {{4, 5, 6}, {6, 5, 7}}).get());
  addStencilLight(instance);
  newSceneFrame();
  std::vector<Engine::CSilhouetteSegment> segments;
  std::vector<uint16_t> indices;
  instance->computeSilhouette(0, context, Util::CVector(0.5f, 0.5f, 10), segments, indices);
  ASSERT_EQ(instance->getTrianglePlanes().size(), 2u);
  EXPECT_EQ(instance->getPlanesDate(), scene.getFrameCount());
  // The skinned triangles lie in the plane z = 0.5, lifted by the arm.
  const Util::CPlane& plane = instance->getTrianglePlanes()[0];
  EXPECT_NEAR(std::abs(plane.normal.z), 1.0f, 1e-5f);
  EXPECT_NEAR(plane.distance(Util::CVector(0.3f, 0.7f, 0.5f)), 0.0f, 1e-5f);
  EXPECT_EQ(indices.size(), 6u);  // both face the light, on their front side
  EXPECT_EQ(segments.size(), 4u);

  std::vector<Engine::CShadowVolumeVertex> volume(instance->getShadowVertexCount());
  Engine::CShadowVolumeVertex* end = instance->fillShadowVolumeVertices(volume.data(), 1);
  EXPECT_EQ(end, volume.data() + volume.size());
  EXPECT_EQ(volume[7].y, 1.0f);
  EXPECT_EQ(volume[7].w, 1);
}

TEST_F(MeshInstanceTest, StaticInstanceDrawsThroughItsBatchInOneDraw) {
  Engine::CRenderEntryStore& store = scene.getRenderEntryStore();
  Engine::CStaticBatch& batch = store.addBatch(Engine::PassKindBase);
  std::vector<float> corners = rectangle(-1, 0, -1, 1);
  const std::vector<float> right = rectangle(0, 1, -1, 1);
  corners.insert(corners.end(), right.begin(), right.end());
  batch.setVertices(Driver3D::VertexPosition, floatBytes(corners));
  batch.addPart(0, {0, 1, 2, 2, 1, 3});
  batch.addPart(4, {4, 5, 6, 6, 5, 7});
  batch.material = colourMaterial(Blue);
  store.addBatch(Engine::PassKindOverride);
  store.getBatches(Engine::PassKindOverride)[0]->setVertices(Driver3D::VertexPosition,
                                                             floatBytes(corners));
  store.getBatches(Engine::PassKindOverride)[0]->addPart(4, {4, 5, 6});
  store.prepare(context);

  buildRigidMesh(Red);
  auto* instance = static_cast<CMeshInstance*>(rigidMesh->createInstance());
  instance->setMotionType(Engine::CInstance::MotionStatic);
  instance->getEntries(Engine::PassKindBase) = {CRenderEntry{0, 0}, CRenderEntry{0, 1}};
  instance->getEntries(Engine::PassKindOverride) = {CRenderEntry{0, 0}};
  instance->setWorldBox(Util::CAABBox(Util::CVector(-1, -1, 0), Util::CVector(1, 1, 1)));
  scene.addInstance(instance);
  scene.updateWorldMatrices();
  EXPECT_EQ(instance->getAABBox().max, Util::CVector(1, 1, 1));
  EXPECT_FALSE(instance->isSkinned());
  EXPECT_EQ(instance->getVertexFormat(), 0u);
  EXPECT_EQ(instance->getNumProbes(context), 0u);

  Engine::CRenderEntryLists pending;
  store.resetPending(pending);
  EXPECT_TRUE(instance->collectRenderEntries(context, store, pending));
  EXPECT_TRUE(instance->hasDrawnInCurrentRender());
  EXPECT_TRUE(instance->hasBasePassInCurrentRender());
  beginFrame();
  const Driver3D::CDriverStats stats = measure([&] {
    store.drawEntries(context, Engine::PassKindBase, pending, nullptr, 0, false, nullptr);
  });
  const std::vector<uint32_t> pixels = endFrame();
  EXPECT_EQ(stats.drawCalls, 1u);
  EXPECT_EQ(quarters(pixels), (std::vector<uint32_t>{Blue, Blue, Blue, Blue}));

  // Bound for shadow volumes from its first kind-0 entry's batch.
  uint32_t base = 9;
  instance->setupVertexBuffer(context, base);
  EXPECT_EQ(base, 4u);
  instance->getEntries(Engine::PassKindOverride).clear();
  instance->setupVertexBuffer(context, base);
  EXPECT_EQ(base, 0u);
  EXPECT_FALSE(instance->hasOpaquePart(context));
}

TEST_F(MeshInstanceTest, LightEntriesCountWhileTheirLightDrawsStencilShadows) {
  Engine::CRenderEntryStore& store = scene.getRenderEntryStore();
  Engine::CStaticBatch& batch = store.addBatch(Engine::PassKindBase);
  batch.setVertices(Driver3D::VertexPosition, floatBytes(rectangle(-1, 1, -1, 1)));
  batch.addPart(0, {0, 1, 2});
  auto* instance = new CMeshInstance;
  instance->setMotionType(Engine::CInstance::MotionStatic);
  auto* light = new EngineTest::CBoxLight;
  scene.addInstance(instance);
  scene.addInstance(light);
  auto* gone = new EngineTest::CBoxLight;
  scene.addInstance(gone);
  instance->getLightEntries().push_back({{CRenderEntry{0, 0}}, light});
  instance->getLightEntries().push_back({{CRenderEntry{0, 0}}, gone});
  scene.deleteInstance(gone);

  Engine::CRenderEntryLists pending;
  store.resetPending(pending);
  instance->collectRenderEntries(context, store, pending);
  // The base light draws no stencil shadows; the light that is gone is skipped.
  EXPECT_TRUE(pending[Engine::PassKindBase][0].parts.empty());
  EXPECT_FALSE(instance->hasDrawnInCurrentRender());
  EXPECT_TRUE(instance->hasBasePassInCurrentRender());
}

TEST_F(MeshInstanceTest, InstanceMadeByClassNameHasNoGeometry) {
  std::unique_ptr<Util::IClassable> made(Util::createClassInstance("CMeshInstance"));
  auto* instance = dynamic_cast<CMeshInstance*>(made.get());
  ASSERT_NE(instance, nullptr);
  made.release();
  instance->setLocalMatrix(translation(1, 2, 3));
  scene.addInstance(instance);
  scene.updateWorldMatrices();
  EXPECT_EQ(instance->getMesh(), nullptr);
  EXPECT_EQ(instance->getNumParts(), 0u);
  EXPECT_EQ(instance->getPartMaterial(0), nullptr);
  EXPECT_EQ(instance->getAABBox().min, Util::CVector(1, 2, 3));
  EXPECT_EQ(instance->getAABBox().max, Util::CVector(1, 2, 3));
  EXPECT_FALSE(instance->hasOpaquePart(context));
  EXPECT_FALSE(instance->needsBasePass(context));
  EXPECT_EQ(instance->getShadowVertexCount(), 0u);
  beginFrame();
  const Driver3D::CDriverStats stats = measure([&] {
    instance->render(context);
    instance->renderPart(context, 0);
    instance->drawWireframe(context);
    uint32_t base = 5;
    instance->setupVertexBuffer(context, base);
    EXPECT_EQ(base, 0u);
  });
  endFrame();
  EXPECT_EQ(stats.drawCalls, 0u);
  instance->bindSkin(addSkeleton());
  EXPECT_TRUE(instance->getBones().empty());
}

TEST_F(MeshInstanceTest, MissingBoneTracesAndLeavesNoBoneBound) {
  buildSkinnedMesh(Green);
  auto* instance = static_cast<CMeshInstance*>(skinnedMesh->createInstance());
  scene.addInstance(instance);
  auto* root = new Engine::CBone;
  root->setName("Root.");
  auto* other = new Engine::CBone;
  other->setName("Leg.");
  scene.addInstance(root);
  scene.addInstance(other);
  root->addChild(other);

  TraceTest::CTraceCapture trace;
  instance->bindSkin(root);
  std::vector<std::string> lines = trace.lines();
  const std::vector<std::string> expected = {
      "Couldn't find bone Arm. in skeleton when binding skin !!",
      "This may happen if a bone has no influence to a skin, then its children bone may not be "
      "exported!!",
      "(Shouldn't happen with biped, because all bones and descendant will be exported ...)",
      "Root.", "  Leg."};
  EXPECT_EQ(lines, expected);
  EXPECT_TRUE(instance->getBones().empty());
  // The root, found first, was let go again.
  EXPECT_TRUE(root->getLinkedTransformables().empty());

  // Bound bones know the instance until it goes.
  Engine::CBone* skeleton = addSkeleton();
  instance->bindSkin(skeleton);
  EXPECT_EQ(arm->getLinkedTransformables().count(instance), 1u);
  scene.deleteInstance(instance);
  EXPECT_TRUE(arm->getLinkedTransformables().empty());
}

// A scene's second pass steps over the blank record of an instance that links nothing without
// visiting it, and reads every other: an instance blank after the first pass whose record links
// bones, a transformable or lights takes them, in memory and from a stream that holds no bytes.
TEST_F(MeshInstanceTest, TheSecondPassReadsWhatEachMeshInstanceLinks) {
  CMeshInstance* skinned = addSkinnedInstance();
  auto* plain = static_cast<CMeshInstance*>(skinnedMesh->createInstance());
  plain->setName("Plain.");
  scene.addInstance(plain);
  auto* linking = static_cast<CMeshInstance*>(skinnedMesh->createInstance());
  linking->setName("Linking.");
  scene.addInstance(linking);
  linking->addLinkedTransformable(arm);
  auto* light = new Engine::COmniLight;
  scene.addInstance(light);
  skinned->getLightEntries().push_back({{}, light});
  readBackEachWay("mesh_instance_second_pass.scn", [&](Engine::CScene& copy,
                                                       Engine::CInstance* copiedArm) {
    std::vector<Engine::CInstance*> instances;
    copy.getInstancesInAdditionOrder(instances);
    std::vector<CMeshInstance*> meshes;
    for (Engine::CInstance* instance : instances)
      if (auto* mesh = dynamic_cast<CMeshInstance*>(instance)) meshes.push_back(mesh);
    ASSERT_EQ(meshes.size(), 3u);
    EXPECT_EQ(meshes[0]->getBones().size(), 2u);
    EXPECT_EQ(meshes[0]->getLightEntries().size(), skinned->getLightEntries().size());
    EXPECT_TRUE(meshes[1]->getBones().empty());
    EXPECT_TRUE(meshes[1]->getLightEntries().empty());
    EXPECT_TRUE(meshes[1]->getLinkedTransformables().empty());
    EXPECT_EQ(meshes[2]->getLinkedTransformables(), std::set<Engine::CTransformable*>{copiedArm});
  });
}

// A large scene's load steps over runs of childless instances and of blank second-pass records
// at once: runs longer than it looks at in one go, ended by an instance that links something or
// has children, among them a count of children whose first byte is zero (256). Every link and
// child is read where it is, in memory and from a stream that holds no bytes.
TEST_F(MeshInstanceTest, RunsOfPlainInstancesAreSteppedOverUpToWhatTheyEndAt) {
  buildSkinnedMesh(Green);
  addSkeleton();
  constexpr int Count = 1200;
  std::vector<CMeshInstance*> made;
  for (int i = 0; i < Count; ++i) {
    auto* instance = static_cast<CMeshInstance*>(skinnedMesh->createInstance());
    instance->setName("I" + std::to_string(i) + ".");
    scene.addInstance(instance);
    made.push_back(instance);
  }
  // Linking at the first record, past the first run, and at the last.
  const std::vector<int> linking = {0, 700, Count - 1};
  for (int i : linking) made[size_t(i)]->addLinkedTransformable(arm);
  // Parents: 256 children under one past the first run, one child under the last instance.
  for (int c = 0; c < 256; ++c) made[600]->addChild(made[size_t(800 + c)]);
  made[Count - 1]->addChild(made[5]);
  readBackEachWay(
      "mesh_instance_runs.scn", [&](Engine::CScene& copy, Engine::CInstance* copiedArm) {
        const auto named = [&](int i) {
          std::vector<Engine::CInstance*> under;
          copy.findInstances("I" + std::to_string(i) + ".", under);
          return under.size() == 1 ? static_cast<CMeshInstance*>(under[0]) : nullptr;
        };
        for (int i = 0; i < Count; ++i) {
          CMeshInstance* instance = named(i);
          ASSERT_NE(instance, nullptr) << i;
          const bool links = std::find(linking.begin(), linking.end(), i) != linking.end();
          EXPECT_EQ(instance->getLinkedTransformables().size(), links ? 1u : 0u) << i;
          if (links) {
            EXPECT_EQ(*instance->getLinkedTransformables().begin(), copiedArm) << i;
          }
          const uint32_t children = i == 600 ? 256 : i == Count - 1 ? 1 : 0;
          EXPECT_EQ(instance->getNumChildren(), children) << i;
        }
        EXPECT_EQ(named(1000)->getParent(), named(600));
        EXPECT_EQ(named(1056)->getParent(), nullptr);
        EXPECT_EQ(named(5)->getParent(), named(Count - 1));
      });
}

// The blank record a mesh instance declares is the one it writes while it links nothing; once it
// links anything, or for a class made from it, it declares none.
TEST_F(MeshInstanceTest, ABlankSecondPassRecordIsWhatAnInstanceThatLinksNothingWrites) {
  buildSkinnedMesh(Green);
  auto* fresh = static_cast<CMeshInstance*>(skinnedMesh->createInstance());
  scene.addInstance(fresh);
  Util::CMemoryStream out(true);
  fresh->serialExtra(out);
  ASSERT_NE(fresh->getBlankExtraSize(), 0u);
  EXPECT_EQ(out.getBuffer(), std::vector<uint8_t>(fresh->getBlankExtraSize(), 0));

  fresh->bindSkin(addSkeleton());
  EXPECT_EQ(fresh->getBlankExtraSize(), 0u) << "bones";
  auto* linking = static_cast<CMeshInstance*>(skinnedMesh->createInstance());
  scene.addInstance(linking);
  linking->addLinkedTransformable(arm);
  EXPECT_EQ(linking->getBlankExtraSize(), 0u) << "a linked transformable";
  auto* lit = static_cast<CMeshInstance*>(skinnedMesh->createInstance());
  scene.addInstance(lit);
  lit->getLightEntries().emplace_back();
  EXPECT_EQ(lit->getBlankExtraSize(), 0u) << "light entries";

  struct CMadeFromIt : CMeshInstance {
    using CMeshInstance::CMeshInstance;
  };
  EXPECT_EQ(CMadeFromIt(skinnedMesh.get()).getBlankExtraSize(), 0u) << "a class made from it";

  // Lists that held something and were emptied again link nothing: the bones let go, the light
  // entries cleared, an entry list asked for and left empty.
  fresh->bindSkin(nullptr);
  lit->getLightEntries().clear();
  lit->getEntries(0);
  for (CMeshInstance* emptied : {fresh, lit}) {
    Util::CMemoryStream again(true);
    emptied->serialExtra(again);
    ASSERT_NE(emptied->getBlankExtraSize(), 0u);
    EXPECT_EQ(again.getBuffer(), std::vector<uint8_t>(emptied->getBlankExtraSize(), 0));
    EXPECT_FALSE(emptied->hasRenderEntries());
  }
}

// What a load notes of a mesh instance in one call is what the instance answers asked each
// question on its own, whatever it holds: entries of each kind, light entries empty or not,
// bones, a linked transformable, and a class made from it that answers otherwise.
TEST_F(MeshInstanceTest, WhatALoadNotesOfAnInstanceIsWhatItsOwnAnswersSay) {
  buildSkinnedMesh(Green);
  struct CNamingEntries : CMeshInstance {
    using CMeshInstance::CMeshInstance;
    bool hasRenderEntries() const override { return true; }
  };
  const std::vector<std::pair<const char*, std::function<CMeshInstance*()>>> shapes = {
      {"fresh", [&] { return static_cast<CMeshInstance*>(skinnedMesh->createInstance()); }},
      {"entries of each kind",
       [&] {
         auto* instance = static_cast<CMeshInstance*>(skinnedMesh->createInstance());
         for (int kind = 0; kind < CMeshInstance::NumEntryKinds; ++kind)
           instance->getEntries(kind).push_back({0, uint32_t(kind)});
         return instance;
       }},
      {"the last kind's entries",
       [&] {
         auto* instance = static_cast<CMeshInstance*>(skinnedMesh->createInstance());
         instance->getEntries(CMeshInstance::NumEntryKinds - 1).push_back({0, 0});
         return instance;
       }},
      {"light entries without entries",
       [&] {
         auto* instance = static_cast<CMeshInstance*>(skinnedMesh->createInstance());
         instance->getLightEntries().emplace_back();
         return instance;
       }},
      {"light entries with entries",
       [&] {
         auto* instance = static_cast<CMeshInstance*>(skinnedMesh->createInstance());
         instance->getLightEntries().emplace_back();
         instance->getLightEntries().back().entries.push_back({0, 0});
         return instance;
       }},
      {"bones",
       [&] {
         auto* instance = static_cast<CMeshInstance*>(skinnedMesh->createInstance());
         scene.addInstance(instance);
         instance->bindSkin(addSkeleton());
         return instance;
       }},
      {"a linked transformable",
       [&] {
         auto* instance = static_cast<CMeshInstance*>(skinnedMesh->createInstance());
         scene.addInstance(instance);
         if (!arm) addSkeleton();
         instance->addLinkedTransformable(arm);
         return instance;
       }},
      {"a class made from it", [&] { return new CNamingEntries(skinnedMesh.get()); }},
  };
  for (const auto& [what, make] : shapes) {
    SCOPED_TRACE(what);
    CMeshInstance* instance = make();
    if (!instance->getScene()) scene.addInstance(instance);
    const Engine::CInstance::CLoadNotes notes = instance->getLoadNotes();
    const Engine::CInstance::CLoadNotes asked = instance->Engine::CInstance::getLoadNotes();
    EXPECT_EQ(notes.namesEntries, asked.namesEntries);
    EXPECT_EQ(notes.blankUsesStore, asked.blankUsesStore);
    EXPECT_EQ(notes.blankExtraSize, asked.blankExtraSize);
  }
}

// A record read over an instance that holds entries leaves it with the record's lists: the
// empty ones empty, the others as stored.
TEST(MeshInstanceRecord, ReadingOverHeldEntriesTakesTheRecordsLists) {
  for (int filled = -1; filled < CMeshInstance::NumEntryKinds; ++filled) {
    SCOPED_TRACE(filled < 0 ? std::string("every list empty")
                            : "list " + std::to_string(filled) + " stored");
    CMeshInstance stored;
    if (filled >= 0) stored.getEntries(filled) = {{3, 4}, {5, 6}};
    const std::vector<uint8_t> bytes = EngineTest::writeRecord(stored);

    CMeshInstance copy;
    for (int kind = 0; kind < CMeshInstance::NumEntryKinds; ++kind)
      copy.getEntries(kind).push_back({7, uint32_t(kind)});
    EngineTest::readRecord(copy, bytes);
    for (int kind = 0; kind < CMeshInstance::NumEntryKinds; ++kind) {
      const std::vector<CRenderEntry>& entries = copy.getEntries(kind);
      ASSERT_EQ(entries.size(), kind == filled ? 2u : 0u) << kind;
      if (kind == filled) {
        EXPECT_EQ(entries[1].partIndex, 6u);
      }
    }
    EXPECT_EQ(EngineTest::writeRecord(copy), bytes);
  }
}

// An instance that differs from every shape below in each field a record sets.
void fillEveryField(CMeshInstance& instance) {
  instance.setName(std::string(40, 'x'));
  Util::CMatrix34 placement = Util::CMatrix34::Identity;
  placement.setTrans(7, 8, 9);
  instance.setLocalMatrix(placement);
  instance.setCastsShadows(true);
  instance.setReceivesShadows(true);
  instance.setMotionType(3);
  instance.setOffsetMatrix(placement);
  instance.setVisibilityIntervals({{1, 2}, {3, 4}});
  for (int kind = 0; kind < CMeshInstance::NumEntryKinds; ++kind)
    instance.getEntries(kind).push_back({9, uint32_t(kind)});
  instance.setStaticSilhouette(new Engine::CMeshSilhouette);
  instance.setWorldBox(Util::CAABBox(Util::CVector(-9, -9, -9), Util::CVector(9, 9, 9)));
}

// Most records are read from the bytes a memory stream holds without a call a field; every shape
// of record reads the same there as from a stream that holds none, into a fresh instance and
// over one that held other values, under either form of pointers, and the stream ends up just
// past the record.
TEST(MeshInstanceRecord, EveryShapeReadsAlikeFromHeldBytesAndFromAStreamThatHoldsNone) {
  const std::vector<std::pair<const char*, std::function<void(CMeshInstance&)>>> shapes = {
      {"blank", [](CMeshInstance&) {}},
      {"placed and named",
       [](CMeshInstance& instance) {
         instance.setName("Crate.");
         instance.setLocalMatrix(translation(1, 2, 3));
       }},
      {"a long name", [](CMeshInstance& instance) { instance.setName(std::string(300, 'n')); }},
      {"casts shadows, static",
       [](CMeshInstance& instance) {
         instance.setCastsShadows(true);
         instance.setMotionType(CMeshInstance::MotionStatic);
       }},
      {"receives shadows", [](CMeshInstance& instance) { instance.setReceivesShadows(true); }},
      {"an offset",
       [](CMeshInstance& instance) { instance.setOffsetMatrix(translation(0, 1, 0)); }},
      {"an identity offset with a negative zero",
       [](CMeshInstance& instance) {
         Util::CMatrix34 offset = Util::CMatrix34::Identity;
         offset.t = Util::CVector(0, -0.0f, 0);
         instance.setOffsetMatrix(offset);
       }},
      {"visibility intervals",
       [](CMeshInstance& instance) {
         instance.setVisibilityIntervals({{0.5f, 1.5f}});
       }},
      {"entries in the last list",
       [](CMeshInstance& instance) {
         instance.getEntries(CMeshInstance::NumEntryKinds - 1) = {{1, 2}};
       }},
      {"a world box",
       [](CMeshInstance& instance) {
         instance.setWorldBox(Util::CAABBox(Util::CVector(-1, -2, -3), Util::CVector(4, 5, 6)));
       }},
      {"a static silhouette",
       [](CMeshInstance& instance) {
         instance.setStaticSilhouette(new Engine::CMeshSilhouette);
         instance.setWorldBox(Util::CAABBox(Util::CVector(1, 1, 1), Util::CVector(2, 2, 2)));
       }},
  };
  for (const auto& [what, shape] : shapes)
    for (const auto format :
         {Util::IMStream::EPointerFormat::Compact, Util::IMStream::EPointerFormat::Wide}) {
      SCOPED_TRACE(std::string(what) +
                   (format == Util::IMStream::EPointerFormat::Wide ? ", wide" : ", compact"));
      CMeshInstance stored;
      shape(stored);
      Util::CMemoryStream out(true);
      out.setPointerFormat(format);
      stored.serial(out);
      std::vector<uint8_t> bytes = out.getBuffer();
      const size_t recordSize = bytes.size();
      bytes.push_back(0x5A);  // what follows the record

      const auto written = [format](CMeshInstance& instance) {
        Util::CMemoryStream again(true);
        again.setPointerFormat(format);
        instance.serial(again);
        return again.getBuffer();
      };
      for (const bool fresh : {true, false}) {
        CMeshInstance fromMemory, fromUnheld;
        if (!fresh) {
          fillEveryField(fromMemory);
          fillEveryField(fromUnheld);
        }
        Util::CMemoryStream memory(false);
        memory.setBuffer(bytes);
        memory.setPointerFormat(format);
        fromMemory.serial(memory);
        EXPECT_EQ(memory.getPosition(), recordSize);
        EngineTest::CUnheldStream unheld(bytes);
        unheld.setPointerFormat(format);
        fromUnheld.serial(unheld);
        EXPECT_EQ(unheld.getPosition(), recordSize);

        const std::vector<uint8_t> record(bytes.begin(), bytes.begin() + long(recordSize));
        EXPECT_EQ(written(fromMemory), record) << (fresh ? "fresh" : "over other values");
        EXPECT_EQ(written(fromUnheld), record) << (fresh ? "fresh" : "over other values");
        EXPECT_EQ(fromMemory.getName(), stored.getName());
        EXPECT_EQ(fromMemory.getMotionType(), stored.getMotionType());
        EXPECT_EQ(fromMemory.getVisibilityIntervals().size(),
                  stored.getVisibilityIntervals().size());
        EXPECT_EQ(std::memcmp(&fromMemory.getOffsetMatrix(), &stored.getOffsetMatrix(),
                              sizeof(Util::CMatrix34)),
                  0);
      }
    }
}

// A record cut anywhere is refused from held bytes as from a stream that holds none, and a
// name longer than the bytes left with the same message.
TEST(MeshInstanceRecord, ACutRecordIsRefusedFromHeldBytesAsFromAnyStream) {
  CMeshInstance stored;
  stored.setName("Crate.");
  const std::vector<uint8_t> bytes = EngineTest::writeRecord(stored);
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const std::vector<uint8_t> part(bytes.begin(), bytes.begin() + long(cut));
    CMeshInstance fromMemory, fromUnheld;
    EXPECT_THROW(EngineTest::readRecord(fromMemory, part), Util::EStreamFormatException);
    EngineTest::CUnheldStream unheld(part);
    EXPECT_THROW(fromUnheld.serial(unheld), Util::EStreamFormatException);
  }

  // The name's length sits after three tags and the placement.
  std::vector<uint8_t> longName = bytes;
  const size_t lengthAt = 3 * 4 + 12 * 4;
  const uint32_t claimed = 1000;
  std::memcpy(&longName[lengthAt], &claimed, sizeof claimed);
  std::string heldMessage, unheldMessage;
  try {
    CMeshInstance instance;
    EngineTest::readRecord(instance, longName);
  } catch (const Util::EStreamFormatException& e) {
    heldMessage = e.what();
  }
  try {
    CMeshInstance instance;
    EngineTest::CUnheldStream unheld(longName);
    instance.serial(unheld);
  } catch (const Util::EStreamFormatException& e) {
    unheldMessage = e.what();
  }
  EXPECT_NE(heldMessage.find("a stored count of 1000"), std::string::npos) << heldMessage;
  EXPECT_NE(unheldMessage.find("a stored count of 1000"), std::string::npos) << unheldMessage;
}

}  // namespace
