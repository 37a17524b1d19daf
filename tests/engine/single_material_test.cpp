// Single-material instances: the default material, the record, override and probe passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/register_classes.h"
#include "scene_render_fixture.h"

namespace {

using EngineTest::CBytes;
using EngineTest::CQuadInstance;
using EngineTest::unlitDesc;

class SingleMaterialTest : public EngineTest::SceneRenderFixture {};

// Differs from CQuadInstance only in the class name it reports. The record test writes and reads
// its quads as this class.
class CStreamedQuad : public CQuadInstance {
 public:
  void getClassName(std::string& className) const override { className = "CStreamedQuad"; }
};

TEST_F(SingleMaterialTest, StartsWithTheNullShadeTreeAndAnswersFromItsMaterial) {
  CQuadInstance fresh;
  auto* material = dynamic_cast<Engine::CMaterial*>(fresh.getMaterial());
  ASSERT_NE(material, nullptr);
  ASSERT_NE(material->desc.diffuse, nullptr);
  EXPECT_EQ(fresh.getNumParts(), 1u);
  // One part is reported, yet index 3 still gets the material: the index is not checked against
  // the part count.
  EXPECT_EQ(fresh.getPartMaterial(3), material);
  EXPECT_TRUE(fresh.hasOpaquePart(context));
  EXPECT_FALSE(fresh.needsBasePass(context));  // lit, but no ambient, emissive or light map
  EXPECT_EQ(fresh.getNumProbes(context), 0u);

  Engine::CMaterialDesc glowing;
  glowing.emissive = SL::constantNode(1, 0, 0, 1);
  // The smart pointer from makeMaterial ends with this statement, so the checks that follow rely
  // on the instance holding its own reference.
  fresh.setMaterial(EngineTest::makeMaterial(glowing).get());
  EXPECT_TRUE(fresh.needsBasePass(context));
  fresh.setMaterial(EngineTest::makeMaterial(EngineTest::ambientDesc(1, 1, 1)).get());
  EXPECT_TRUE(fresh.needsBasePass(context));
  fresh.setMaterial(EngineTest::makeMaterial(unlitDesc(1, 1, 1)).get());
  EXPECT_FALSE(fresh.needsBasePass(context));  // an ambient term counts for lit materials only

  // Drawn unlit, the default material shows the null shade tree where the quad lies.
  CQuadInstance* drawn = addQuad(unlitDesc(0, 0, 0), 0, 0, 2);
  // The quad was added with a black material, so any colour found below must come from this one.
  // The temporary instance dies here and leaves the material to the drawn quad.
  drawn->setMaterial(CQuadInstance().getMaterial());
  static_cast<Engine::CMaterial*>(drawn->getMaterial())->desc.lighted = false;
  const std::vector<uint32_t> pixels = renderFrame();
  int lit = 0;
  // Sixteen points near the centre, alpha masked off. One that is not black is enough, since the
  // test does not fix the pattern's colours.
  for (float x : {-0.3f, -0.1f, 0.1f, 0.3f})
    for (float y : {-0.3f, -0.1f, 0.1f, 0.3f}) lit += (pixelAt(pixels, x, y) & 0xFFFFFF) != 0;
  EXPECT_GT(lit, 0);
  // A point outside the quad stays black, which rules out the background as the source of the lit
  // count.
  EXPECT_EQ(pixelAt(pixels, 0.9f, 0.9f) & 0xFFFFFF, 0u);
}

TEST_F(SingleMaterialTest, RecordIsTheInstanceRecordAndTheMaterialPointer) {
  // The record names its material's class, so the classes are registered before anything is read
  // back.
  Engine::registerClasses();
  CStreamedQuad quad;
  quad.setName("ball");
  quad.setMaterial(EngineTest::makeMaterial(unlitDesc(1, 0, 0)).get());
  const std::vector<uint8_t> bytes = EngineTest::writeRecord(quad);

  CBytes head;
  head.text("tsni").text("mrfx").matrix(Util::CMatrix34::Identity).str("ball");
  head.u8(0).u8(0).u32(0).matrix(Util::CMatrix34::Identity).u32(0);
  // std::equal with three iterators never checks the length of the second range, so the record
  // must be known to be longer than head first.
  ASSERT_GT(bytes.size(), head.bytes.size() + 1);
  EXPECT_TRUE(std::equal(head.bytes.begin(), head.bytes.end(), bytes.begin()));
  // The material's id, the first of the stream, and its class named.
  const CBytes className = CBytes().id(1).named("CMaterial");
  EXPECT_TRUE(std::equal(className.bytes.begin(), className.bytes.end(),
                         bytes.begin() + long(head.bytes.size())));

  CStreamedQuad back;
  EngineTest::readRecord(back, bytes);
  EXPECT_EQ(back.getName(), "ball");
  EXPECT_NE(dynamic_cast<Engine::CMaterial*>(back.getMaterial()), nullptr);
  // Both quads are alive here, so different pointers mean that reading made a material of its own.
  EXPECT_NE(back.getMaterial(), quad.getMaterial());
  // Ids count a stream's objects from 1: the record written again is the same bytes.
  EXPECT_EQ(EngineTest::writeRecord(back), bytes);

  // A record may hold no material at all: nothing is then drawn and nothing asked of it.
  CStreamedQuad empty;
  empty.setMaterial(nullptr);
  CStreamedQuad readEmpty;
  // A new quad starts with the default material, so the null found afterwards shows that reading
  // replaces it.
  EngineTest::readRecord(readEmpty, EngineTest::writeRecord(empty));
  EXPECT_EQ(readEmpty.getMaterial(), nullptr);
  EXPECT_FALSE(readEmpty.hasOpaquePart(context));
  EXPECT_EQ(readEmpty.getNumProbes(context), 0u);
}

TEST_F(SingleMaterialTest, OverridePassesSkipTransparentMaterials) {
  Util::CSmartPtr<Engine::CMaterial> over = EngineTest::makeMaterial(unlitDesc(0, 0, 1));
  CQuadInstance* opaque = addQuad(unlitDesc(1, 0, 0));
  Engine::CMaterialDesc glass = unlitDesc(1, 0, 0);
  glass.transparent = true;
  CQuadInstance* transparent = addQuad(glass);
  driver->beginScene();
  for (CQuadInstance* quad : {opaque, transparent}) {
    quad->setupModelMatrices(context);
    // Called for both quads without asking hasOpaquePart, so the skip has to happen inside
    // renderWithOverride.
    quad->renderWithOverride(context, over.get());
  }
  driver->endScene();
  EXPECT_EQ(opaque->renders, 1);
  EXPECT_EQ(transparent->renders, 0);
  EXPECT_FALSE(transparent->hasOpaquePart(context));
}

TEST_F(SingleMaterialTest, ProbePartsDrawOncePerEnvironmentPass) {
  struct Case {
    const char* what;
    bool reflection, refraction, custom;
    uint32_t probes;
    int draws;
  };
  // Probes and draws are counted apart: with reflection and refraction both on, one probe is drawn
  // twice, while a custom map brings that back to one draw.
  const Case cases[] = {
      {"nothing", false, false, false, 0, 0},
      {"reflection", true, false, false, 1, 1},
      {"both", true, true, false, 1, 2},
      {"custom map first", true, true, true, 1, 1},
  };
  Util::CSmartPtr<Driver3D::CTexture> mirror =
      driver->createRenderableTexture2D(1, 16, 16, "mirror", false);
  Util::CSmartPtr<Driver3D::CTexture> behind =
      driver->createRenderableTexture2D(1, 16, 16, "behind", false);
  context.getShadingContext().ReflectionTexture = mirror.get();
  context.getShadingContext().RefractionTexture = behind.get();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Engine::CMaterialDesc desc = unlitDesc(1, 1, 1);
    desc.reflection.on = c.reflection;
    // Opacities and distortion are set in every row, so only the on flags and the custom map tell
    // the rows apart.
    desc.reflection.opacity = 1.0f;
    desc.refraction.on = c.refraction;
    desc.refraction.opacity = 1.0f;
    desc.refraction.distortion = 0.25f;
    if (c.custom) desc.custom_envmap = SL::constantNode(0, 1, 0, 1);
    // A new quad for each row, so its renders count starts afresh.
    CQuadInstance* quad = addQuad(desc);
    EXPECT_EQ(quad->getNumProbes(context), c.probes);
    EXPECT_EQ(quad->isPartReflective(0, context), c.reflection);
    EXPECT_EQ(quad->isPartRefractive(0, context), c.refraction);
    EXPECT_FLOAT_EQ(quad->getProbeProjectionScale(context, true, true),
                    desc.getMaxDistortion(true, true));
    driver->beginScene();
    quad->renderProbePart(context, 0, 3.0f);
    driver->endScene();
    EXPECT_EQ(quad->renders, c.draws);
    // The same constant is expected in every row, even the first, which draws nothing: it does not
    // depend on which passes are on.
    EXPECT_EQ(context.probeConstant, Util::CVector4(2.0f, 0.25f, 1.0f, 1.0f));
  }
  // Cleared while mirror and behind still hold the textures, so the context is not left pointing
  // at them once they go.
  context.getShadingContext().ReflectionTexture = nullptr;
  context.getShadingContext().RefractionTexture = nullptr;
}

}  // namespace
