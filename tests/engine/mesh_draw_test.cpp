// Meshes drawn headless: parts with their materials, list and strip runs, override passes,
// probe passes, debug lines and the records written once the driver buffers exist.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "driver3d/vertex_buffer.h"
#include "driver3d/vertex_format.h"
#include "engine/mesh.h"
#include "engine_test_util.h"
#include "mesh_draw_fixture.h"
#include "mesh_test_util.h"

namespace {

using Engine::CMesh;
using Engine::CMeshPartIndexData;
using MeshTest::floatBytes;
using MeshTest::halfQuad;

// Draws small meshes of known shape and checks them by sampled pixels, by driver counts taken
// around the draws, or by the bytes of their records. A drawing test builds its mesh, puts the
// draws between beginFrame and endFrame, and reads the pixels endFrame returns; measure wraps just
// the calls whose counts matter. With buildTwoHalves, a pixel in the left or right half tells
// which part drew it. The fixture at the end checks one part's index buffer without a mesh.
class MeshDrawTest : public MeshTest::DrawFixture {
 protected:
  // Left to its destructor, the mesh would go only with the fixture object, which gtest destroys
  // after TearDown; this hook drops it when the base fixture asks.
  void releaseDrawnObjects() override { mesh = nullptr; }

  // Eight vertices: the left-half quad, then the right-half quad. Part 0 draws the left half as
  // a triangle list, part 1 the right half as a triangle strip.
  void buildTwoHalves(Engine::CMaterialBase* left, Engine::CMaterialBase* right) {
    mesh = new CMesh;
    std::vector<float> positions = halfQuad(false);
    const std::vector<float> rightHalf = halfQuad(true);
    positions.insert(positions.end(), rightHalf.begin(), rightHalf.end());
    mesh->setVertices(Driver3D::VertexPosition, 8, floatBytes(positions));
    mesh->addPart(left, MeshTest::listPart({0, 1, 2, 2, 1, 3}));
    CMeshPartIndexData strip;
    // Indices count from the mesh's first vertex, not the part's, so the right half uses 4 to 7.
    // Four strip indices make 4 - 2 = 2 triangles, the count in the run below.
    strip.indices = {4, 5, 6, 7};
    strip.strips = {{0, 2}};
    mesh->addPart(right, strip);
  }

  Util::CSmartPtr<CMesh> mesh;
};

TEST_F(MeshDrawTest, TwoPartsWithTheirOwnMaterialsListsThenStrips) {
  auto red = colourMaterial(Red), green = colourMaterial(Green);
  buildTwoHalves(red, green);
  mesh->prepareMaterials(context, 0);
  EXPECT_TRUE(mesh->areBuffersCreated());
  EXPECT_TRUE(mesh->isUploaded());
  beginFrame();
  const Driver3D::CDriverStats stats = measure([&] {
    mesh->drawPartWithShader(context, 0, *red->getUnlitPass(context, 1, 0, nullptr), nullptr);
    mesh->drawPartWithShader(context, 1, *green->getUnlitPass(context, 1, 0, nullptr), nullptr);
  });
  const std::vector<uint32_t> pixels = endFrame();
  EXPECT_EQ(stats.drawCalls, 2u);
  EXPECT_EQ(stats.triangles, 4u);
  EXPECT_EQ(at(pixels, 8, 24), Red);
  EXPECT_EQ(at(pixels, 56, 24), Green);
  // A second sample in each half, near the top and near the bottom, since one triangle alone could
  // cover the middle-row pixel.
  EXPECT_EQ(at(pixels, 8, 2), Red);
  EXPECT_EQ(at(pixels, 56, 45), Green);
}

TEST_F(MeshDrawTest, GeometryDrawsEveryPartWithTheShaderSetUp) {
  buildTwoHalves(colourMaterial(Red), colourMaterial(Green));
  auto blue = colourMaterial(Blue);
  beginFrame();
  // drawGeometry takes no material and draws with the shader set up on the driver, so this setup
  // must come first. Blue in both halves shows that neither part's own colour was used.
  blue->getUnlitPass(context, 1, 0, nullptr)->setup(*driver, context.getShadingContext());
  EXPECT_EQ(mesh->drawGeometry(context, nullptr), 2u);
  const std::vector<uint32_t> pixels = endFrame();
  EXPECT_EQ(at(pixels, 8, 24), Blue);
  EXPECT_EQ(at(pixels, 56, 24), Blue);
}

TEST_F(MeshDrawTest, OverrideSkipsTransparentParts) {
  buildTwoHalves(colourMaterial(Red), colourMaterial(Green, true));
  EXPECT_TRUE(mesh->hasOpaquePart(context));
  auto over = colourMaterial(Blue);
  beginFrame();
  // The override replaces the material of opaque parts and leaves transparent ones out, so the
  // right half keeps the clear colour.
  mesh->drawWithOverride(context, nullptr, 0, *over);
  const std::vector<uint32_t> pixels = endFrame();
  EXPECT_EQ(at(pixels, 8, 24), Blue);
  EXPECT_EQ(at(pixels, 56, 24), Clear);

  buildTwoHalves(colourMaterial(Red, true), colourMaterial(Green, true));
  EXPECT_FALSE(mesh->hasOpaquePart(context));
}

TEST_F(MeshDrawTest, AlphaOnlyOverrideIsSetUpAroundAlphaTestedParts) {
  // Parts: opaque, alpha-tested, opaque, opaque.
  mesh = new CMesh;
  mesh->setVertices(Driver3D::VertexPosition, 4, floatBytes(halfQuad(false)));
  for (bool alphaTested : {false, true, false, false})
    mesh->addPart(colourMaterial(Red, false, alphaTested), MeshTest::listPart({0, 1, 2}));

  Engine::CMaterialDesc alphaOnly;
  alphaOnly.lighted = false;
  alphaOnly.alpha_test = true;
  alphaOnly.colorWriteMask = 0;
  alphaOnly.diffuse = SL::constantNode(1, 1, 1, 1);
  // Colour writes are off, so the diffuse node counts for its alpha alone. The setup counts below
  // depend on that, hence an assertion that stops the test.
  ASSERT_EQ(alphaOnly.getProvidedTerms(), uint32_t(Engine::CMaterialDesc::ProvidesDiffuseAlpha));
  Util::CSmartPtr<Engine::CMaterial> depthOnly(new Engine::CMaterial(alphaOnly));
  auto plain = colourMaterial(Blue);

  beginFrame();
  mesh->drawWithOverride(context, nullptr, 0, *depthOnly);  // builds the passes first
  mesh->drawWithOverride(context, nullptr, 0, *plain);
  const auto alphaStats = measure([&] { mesh->drawWithOverride(context, nullptr, 0, *depthOnly); });
  const auto plainStats = measure([&] { mesh->drawWithOverride(context, nullptr, 0, *plain); });
  endFrame();
  // Neighbouring parts of one kind share a setup: part 0, then the alpha-tested part 1, then parts
  // 2 and 3 together. The plain override is set up once for each of the four parts.
  EXPECT_EQ(alphaStats.stateBlockSetups, 3u);
  EXPECT_EQ(alphaStats.drawCalls, 4u);
  EXPECT_EQ(plainStats.stateBlockSetups, 4u);
}

TEST_F(MeshDrawTest, RecordWrittenAfterTheBuffersExistIsTheSame) {
  buildTwoHalves(nullptr, nullptr);
  mesh->setName("halves");
  const std::vector<uint8_t> before = EngineTest::writeRecord(*mesh);
  mesh->createDriverBuffers(*driver);
  // The part's own index list is emptied once the driver holds the indices, so the next record has
  // to read them back and still match byte for byte.
  EXPECT_TRUE(mesh->getPart(0).indexRecord.indices.empty());
  EXPECT_EQ(EngineTest::writeRecord(*mesh), before);

  // With the buffers made, only positions come out.
  std::vector<Util::CVector> positions;
  std::vector<uint32_t> indices;
  mesh->getTransformedVertices(Util::CMatrix34::Identity, positions, indices);
  EXPECT_EQ(positions.size(), 8u);
  EXPECT_TRUE(indices.empty());

  // A skinned mesh the same.
  Util::CSmartPtr<CMesh> skinned(new CMesh);
  skinned->setVertices(Driver3D::VertexPosition, 4, floatBytes(halfQuad(false)));
  skinned->addPart(nullptr, MeshTest::listPart({0, 1, 2}));
  Engine::CSkinGroup group;
  group.weights = {1, 1, 1, 1};
  skinned->setSkinning({group}, {"bone"});
  const std::vector<uint8_t> skinnedBefore = EngineTest::writeRecord(*skinned);
  skinned->createDriverBuffers(*driver);
  EXPECT_EQ(EngineTest::writeRecord(*skinned), skinnedBefore);
  skinned = nullptr;
}

TEST_F(MeshDrawTest, ProbePartsDrawRefractionThenReflection) {
  Engine::CMaterialDesc both;
  both.lighted = false;
  both.double_sided = true;
  both.reflection.on = true;
  both.reflection.distortion = 0.25f;
  both.refraction.on = true;
  both.refraction.distortion = 0.5f;
  buildTwoHalves(colourMaterial(Red), new Engine::CMaterial(both));
  EXPECT_EQ(mesh->getProbeScale(false, false), 0.0f);
  EXPECT_EQ(mesh->getNumProbeParts(context), 1u);
  // Index 0 counts among probe parts. The red part is not one, so this is the mesh's part 1, and
  // index 1 is already past the end.
  EXPECT_TRUE(mesh->isProbePartReflective(0, context));
  EXPECT_TRUE(mesh->isProbePartRefractive(0, context));
  EXPECT_EQ(mesh->getProbeScale(true, false), 0.25f);
  EXPECT_EQ(mesh->getProbeScale(false, true), 0.5f);
  // With both flags the larger distortion is taken: max(0.25, 0.5) = 0.5, not the sum.
  EXPECT_EQ(mesh->getProbeScale(true, true), 0.5f);
  EXPECT_EQ(mesh->getProbeScale(false, false), 0.0f);
  EXPECT_THROW(mesh->isProbePartReflective(1, context), std::out_of_range);

  // With both probe textures placed, the part is drawn twice; a custom environment map
  // replaces both passes and draws it once.
  Util::CSmartPtr<Driver3D::CTexture> probeTexture =
      driver->createRenderableTexture2D(1, 8, 8, "probe", false);
  context.getShadingContext().ReflectionTexture = probeTexture.get();
  context.getShadingContext().RefractionTexture = probeTexture.get();
  beginFrame();
  const auto twice = measure([&] { mesh->renderProbePart(context, 0, nullptr, 0, 1.0f); });
  EXPECT_EQ(context.probeConstant, Util::CVector4(2.0f, 0.5f, 1.0f, 1.0f));
  both.custom_envmap = SL::constantNode(0, 0, 1, 1);
  buildTwoHalves(colourMaterial(Red), new Engine::CMaterial(both));
  const auto once = measure([&] { mesh->renderProbePart(context, 0, nullptr, 0, 0.0f); });
  endFrame();
  EXPECT_EQ(twice.drawCalls, 2u);
  EXPECT_EQ(twice.triangles, 4u);  // the right half, twice
  EXPECT_EQ(once.drawCalls, 1u);
  // The context belongs to the fixture and outlives probeTexture, so both slots are emptied before
  // that local reference goes.
  context.getShadingContext().ReflectionTexture = nullptr;
  context.getShadingContext().RefractionTexture = nullptr;
}

TEST_F(MeshDrawTest, DebugLinesInTheirColours) {
  constexpr uint32_t Format = Driver3D::VertexPosition | Driver3D::VertexNormal |
                              Driver3D::texCoordSetCount(1) | Driver3D::texCoordFormat(0, 3);
  // In a frame 48 rows high this is the centre of row 23, the row sampled below: (1 - y) / 2 * 48
  // = 23.5.
  const float y = 1.0f - 47.0f / 48.0f;
  struct CCase {
    const char* name;
    // Normal first, then the tangent, which the format keeps in texture coordinate set 0. Each
    // case makes its line run along +x: for the binormal, (0, 0, -1) cross (0, 1, 0) is (1, 0, 0).
    std::vector<float> normalAndTangent;
    std::function<void(CMesh&)> draw;
    uint32_t start, end;
  };
  const std::vector<CCase> cases = {
      {"tangent",
       {0, 1, 0, 1, 0, 0},
       [&](CMesh& m) { m.drawTangentLines(context, 1.8f, nullptr); },
       0xFF0000FF,
       0xFF00FF00},
      {"normal",
       {1, 0, 0, 0, 1, 0},
       [&](CMesh& m) { m.drawNormalLines(context, 1.8f, nullptr); },
       0xFF7F7F7F,
       0xFFFFFFFF},
      {"binormal",
       {0, 0, -1, 0, 1, 0},
       [&](CMesh& m) { m.drawBinormalLines(context, 1.8f, nullptr); },
       0xFFFF0000,
       0xFFFF00FF},
  };
  for (const CCase& c : cases) {
    mesh = new CMesh;
    // From x = -0.9 a line of length 1.8 ends at 0.9. Over 64 columns that is about 3.2 to 60.8,
    // so columns 4 and 59 lie just inside its ends.
    std::vector<float> vertex = {-0.9f, y, 0.5f};
    vertex.insert(vertex.end(), c.normalAndTangent.begin(), c.normalAndTangent.end());
    mesh->setVertices(Format, 1, floatBytes(vertex));
    beginFrame();
    c.draw(*mesh);
    const std::vector<uint32_t> pixels = endFrame();
    // Colours run from one end to the other: compare each channel loosely.
    auto near = [](uint32_t got, uint32_t want) {
      // Shifts 0, 8 and 16 cover the colour channels and leave alpha out. Sampling slightly in
      // from an end moves a channel by about 6, well within 24.
      for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(int((got >> shift) & 255) - int((want >> shift) & 255)) > 24) return false;
      return true;
    };
    EXPECT_TRUE(near(at(pixels, 4, 23), c.start)) << c.name << std::hex << " " << at(pixels, 4, 23);
    EXPECT_TRUE(near(at(pixels, 59, 23), c.end)) << c.name << std::hex << " " << at(pixels, 59, 23);
    EXPECT_EQ(at(pixels, 30, 10), Clear) << c.name;
  }
}

TEST_F(MeshDrawTest, WireframeIsRedEdgesOnly) {
  // Both windings, so that culling leaves one of each pair.
  mesh = new CMesh;
  mesh->setVertices(Driver3D::VertexPosition, 4, floatBytes(halfQuad(false)));
  mesh->addPart(colourMaterial(Green), MeshTest::listPart({0, 1, 2, 2, 1, 0, 2, 1, 3, 3, 1, 2}));
  beginFrame();
  mesh->drawWireframe(context, nullptr);
  const std::vector<uint32_t> pixels = endFrame();
  size_t red = 0, other = 0;
  for (uint32_t p : pixels) (p == Red ? red : other) += (p == Clear ? 0 : 1);
  EXPECT_GT(red, 0u);
  EXPECT_EQ(other, 0u);
  // Filled triangles would cover the left half, about half of all pixels, so staying under a
  // quarter shows that just edges were drawn.
  EXPECT_LT(red, pixels.size() / 4);
}

}  // namespace

namespace {

class MeshPartIndicesDriverTest : public MeshTest::DrawFixture {};

TEST_F(MeshPartIndicesDriverTest, DeviceRecordReadsBackAndDeletesOnlyOwnedBuffers) {
  Engine::CMeshPartIndexData data = MeshTest::listPart({0, 1, 2, 2, 1, 3});
  // Puts a strip run through the round trip beside the list. Nothing is drawn, so both may use the
  // same indices.
  data.strips = {{1, 2}};
  Engine::CMeshPartIndices device;
  device.createFromData(data, *driver, Driver3D::BufferUsageStatic);
  ASSERT_NE(device.getIndexBuffer(), nullptr);
  EXPECT_TRUE(device.ownsIndexBuffer());
  Engine::CMeshPartIndexData back;
  device.readBack(back);
  EXPECT_EQ(EngineTest::writeRecord(back), EngineTest::writeRecord(data));

  // A borrowed buffer outlives the record.
  std::unique_ptr<Driver3D::IIndexBuffer> borrowed(
      driver->createIndexBuffer(3, Driver3D::BufferUsageStatic));
  {
    // Goes out of scope holding a buffer it does not own. If its destructor deleted that buffer,
    // the lock below would touch freed memory and the unique_ptr would delete it again.
    Engine::CMeshPartIndices user;
    user.setBuffer(borrowed.get(), false);
  }
  ASSERT_NE(borrowed->lock(Driver3D::LockNormal), nullptr);
  borrowed->unlock();
  EXPECT_EQ(borrowed->getNumIndices(), 3u);
  device.clear();
  EXPECT_EQ(device.getIndexBuffer(), nullptr);
  EXPECT_TRUE(device.lists.empty());
}

}  // namespace
