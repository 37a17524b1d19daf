// The omni and spot light: its record, the spot frustum and matrix, the light box, what a spot
// relates to, its animation and the shared lighting textures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "driver3d/driver_fixture.h"
#include "engine/light_info.h"
#include "engine/light_material.h"
#include "engine/light_shader_textures.h"
#include "engine/omni_light.h"
#include "engine/register_classes.h"
#include "engine/scene_render_context.h"
#include "engine_test_util.h"
#include "sl/shader_texture.h"
#include "sl/sl_util.h"
#include "util/stream/memory_stream.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Engine::COmniLight;
using EngineTest::CBoxInstance;
using EngineTest::translation;

// The edges go in as left, right, top, bottom, then near and far. The frustums in these tests give
// top the larger value, so y points up.
Engine::CFrustum::CParams spotParams(float l, float r, float t, float b, float n, float f) {
  Engine::CFrustum::CParams params;
  params.set(l, r, t, b, n, f);
  return params;
}

// Where the float's bytes first stand in the record.
size_t findFloat(const Bytes& bytes, float value) {
  // The search compares raw bytes, so it finds a value only in its exact stored form. The first
  // match wins: the value looked for must be one that no earlier field of the record holds.
  uint8_t pattern[4];
  std::memcpy(pattern, &value, 4);
  auto at = std::search(bytes.begin(), bytes.end(), pattern, pattern + 4);
  EXPECT_NE(at, bytes.end());
  return size_t(at - bytes.begin());
}

// Results of matrix arithmetic are compared with a tolerance, since rotations and scales round.
// Values that are merely stored and read back are compared exactly elsewhere.
void expectNear(const Util::CVector& a, const Util::CVector& b) {
  EXPECT_NEAR(a.x, b.x, 1e-4f);
  EXPECT_NEAR(a.y, b.y, 1e-4f);
  EXPECT_NEAR(a.z, b.z, 1e-4f);
}

COmniLight* configured(COmniLight* light) {
  light->setName("lamp");
  light->setColor(Util::CRGBA(10, 20, 30, 40));
  light->setRadius(2.5f);
  light->setSourceRadius(0.25f);
  light->setShadowMapSize(512);
  light->setAttenuationOn(false);
  light->setShadowBias(0.5f);
  light->setShadowCullFlip(false);
  light->setVolumetric(true);
  light->setVolumeColorScale(0.125f);
  return light;
}

class OmniLightRecordTest : public ::testing::Test {
 protected:
  // Runs before each test, so that class names inside a record, such as that of a light material,
  // can be resolved while reading.
  void SetUp() override { Engine::registerClasses(); }
};

TEST_F(OmniLightRecordTest, OmniSpotAndStaticLightsRoundTrip) {
  struct Case {
    const char* what;
    bool spot, isStatic;
  };
  for (const Case& c :
       {Case{"omni", false, false}, Case{"spot", true, false}, Case{"static omni", false, true}}) {
    COmniLight source;
    configured(&source);
    // The static box is set together with the static motion type, because the record carries the
    // box for that type alone.
    if (c.isStatic) {
      source.setMotionType(Engine::CInstance::MotionStatic);
      source.setStaticBox(Util::CAABBox(Util::CVector(-1, -2, -3), Util::CVector(4, 5, 6)));
    }
    if (c.spot) {
      source.setSpotMode(COmniLight::SpotOn);
      source.setSpotParams(spotParams(-0.5f, 0.75f, 0.25f, -0.125f, 0.5f, 50.0f));
    }
    const Bytes bytes = EngineTest::writeRecord(source);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "inmo") << c.what;

    COmniLight copy;
    EngineTest::readRecord(copy, bytes);
    // Writing the copy again and comparing all bytes covers each stored field at once, including
    // those without a check of their own below.
    EXPECT_EQ(EngineTest::writeRecord(copy), bytes) << c.what;
    EXPECT_EQ(copy.getColor().r, 10);
    EXPECT_EQ(copy.getColor().b, 30);
    EXPECT_EQ(copy.getRadius(), 2.5f);
    EXPECT_EQ(copy.getSourceRadius(), 0.25f);
    EXPECT_EQ(copy.getShadowMapSize(), 512);
    EXPECT_FALSE(copy.isAttenuationOn());
    EXPECT_EQ(copy.getShadowBias(), 0.5f);
    EXPECT_FALSE(copy.getShadowCullFlip());
    EXPECT_TRUE(copy.isVolumetric());
    EXPECT_TRUE(copy.needsLitList());
    EXPECT_EQ(copy.getVolumeColorScale(), 0.125f);
    // For the two moving lights the box is not in the record, so the copy keeps the maximum of a
    // default-constructed box.
    EXPECT_EQ(copy.getStaticBox().max, c.isStatic ? Util::CVector(4, 5, 6) : Util::CVector())
        << c.what;
    // The spot's frustum is set from the stored values before the first frame.
    ASSERT_EQ(copy.getSpotFrustum() != nullptr, c.spot) << c.what;
    if (c.spot) {
      EXPECT_EQ(copy.getSpotFrustum()->getRight(), 0.75f);
    }
  }
  // The static box travels only for a static light: six floats more.
  COmniLight moving, still;
  // The two lights differ in nothing but the motion type, so the difference in size can come from
  // the box alone.
  still.setMotionType(Engine::CInstance::MotionStatic);
  EXPECT_EQ(EngineTest::writeRecord(still).size(), EngineTest::writeRecord(moving).size() + 24);
}

// A class of the registry that is no light material.
class CNotALightMaterial : public Util::IStreamable {};

TEST_F(OmniLightRecordTest, BadRecordsAreRefused) {
  // The name has the same length as "CLightMaterial" and differs in its first letter. Changing one
  // byte of a record therefore redirects it to this class and leaves every offset and stored
  // length as it was.
  Util::registerClass("XLightMaterial", &Util::createInstanceOf<CNotALightMaterial>);
  COmniLight source;
  source.setLightMaterial(new Engine::CLightMaterial(nullptr, true, true));
  source.setSpotMode(COmniLight::SpotOn);
  // Right (0.375) and top (0.625) are values that no other edge shares, which lets findFloat tell
  // them apart. Left and bottom are both -0.5 and could not be found that way.
  source.setSpotParams(spotParams(-0.5f, 0.375f, 0.625f, -0.5f, 1.0f, 100.0f));
  const Bytes bytes = EngineTest::writeRecord(source);
  {
    // The untouched record must load first. Otherwise the refusals below could come from the
    // record itself and not from the byte changed in it.
    COmniLight copy;
    EngineTest::readRecord(copy, bytes);
    ASSERT_NE(copy.getLightMaterial(), nullptr);
  }
  Bytes wrongClass = bytes;
  const std::string name = "CLightMaterial";
  auto at = std::search(wrongClass.begin(), wrongClass.end(), name.begin(), name.end());
  ASSERT_NE(at, wrongClass.end());
  *at = 'X';
  COmniLight a;
  // The changed name still resolves to a registered class, so this exercises the check of the
  // object's type, not the lookup of an unknown name.
  EXPECT_THROW(EngineTest::readRecord(a, wrongClass), Util::EStreamFormatException);

  // Each round sets one edge to zero, first right and then top. The opposite edge stays at -0.5,
  // so the record must be refused even though the two edges still differ.
  for (float width : {0.375f, 0.625f}) {
    Bytes flat = bytes;
    const float zero = 0.0f;
    std::memcpy(&flat[findFloat(flat, width)], &zero, 4);
    COmniLight b;
    EXPECT_THROW(EngineTest::readRecord(b, flat), Util::EStreamFormatException) << width;
  }

  // A version number above the known one must stop the reading with its own exception type,
  // distinct from the one for malformed data.
  Bytes newer = bytes;
  // The omni version byte follows the tag and the light base.
  COmniLight bare;
  Bytes base;
  {
    // The base part is measured by writing it alone, so the offset follows any change of its size.
    // This relies on the base of a bare light being as long as that of the source.
    Util::CMemoryStream stream(true);
    bare.Engine::CLight::serial(stream);
    base = stream.getBuffer();
  }
  newer[4 + base.size()] = 2;
  COmniLight c;
  EXPECT_THROW(EngineTest::readRecord(c, newer), Util::EVersionException);

  COmniLight direct;
  // Left equals right here, a frustum without width. Set directly, it raises invalid_argument and
  // not the stream exception that a bad record gives.
  EXPECT_THROW(direct.setSpotParams(spotParams(0.1f, 0.1f, 0.1f, -0.1f, 0.1f, 10.0f)),
               std::invalid_argument);
}

class OmniLightSceneTest : public ::testing::Test {
 protected:
  void SetUp() override { EngineTest::installLayouts(scene); }
  template <class T>
  T* add(T* instance, const Util::CMatrix34& placement = Util::CMatrix34::Identity) {
    // The placement is set before the instance joins the scene, but world matrices are not
    // computed here. A test has to call updateWorldMatrices before it asks for boxes or
    // intersections.
    instance->setLocalMatrix(placement);
    scene.addInstance(instance);
    return instance;
  }
  Engine::CScene scene;
  Engine::CSceneRenderContext context;
};

// With the centre at (1, 2, 3) and radius 2 the light box runs from (-1, 0, 1) to (3, 4, 5). The
// first box tested starts at x 2.5 and overlaps it; the second starts at 3.5, past the edge at 3.
TEST_F(OmniLightSceneTest, LightBoxAndSpotMatrix) {
  auto* light = add(new COmniLight, translation(1, 2, 3));
  light->setRadius(2.0f);
  scene.updateWorldMatrices();
  Util::CAABBox box;
  light->getLightBox(box);
  EXPECT_EQ(box.min, Util::CVector(-1, 0, 1));
  EXPECT_EQ(box.max, Util::CVector(3, 4, 5));
  EXPECT_TRUE(light->intersects(Util::CAABBox(Util::CVector(2.5f, 3, 4), Util::CVector(6, 6, 6))));
  EXPECT_FALSE(light->intersects(Util::CAABBox(Util::CVector(3.5f, 3, 4), Util::CVector(6, 6, 6))));

  light->setMotionType(Engine::CInstance::MotionStatic);
  light->setStaticBox(Util::CAABBox(Util::CVector(0, 0, 0), Util::CVector(10, 1, 1)));
  // The bounding box is the union of both boxes: x 10 comes from the static box, y 4 and z 5 from
  // the light box.
  EXPECT_EQ(light->getAABBox().max, Util::CVector(10, 4, 5));

  light->setSpotMode(COmniLight::SpotOn);
  // With right 0.5 and top 0.25 at near distance 1, the edges at depth 4 lie at x 2 and y 1. The
  // matrix must therefore scale x by 2 and y by 4, which takes the offset (2, 1, 4) to (4, 4, 4).
  light->setSpotParams(spotParams(-0.5f, 0.5f, 0.25f, -0.25f, 1.0f, 100.0f));
  light->markWorldDirty();
  scene.updateWorldMatrices();
  // A point on the frustum's corner edge maps to |x| = |y| = z.
  expectNear(light->getSpotMatrix() * Util::CVector(1 + 2, 2 + 1, 3 + 4), Util::CVector(4, 4, 4));
  // The opposite corner at depth 2: the offset (-1, -0.5, 2) becomes (-2, -2, 2).
  expectNear(light->getSpotMatrix() * Util::CVector(1 - 1, 2 - 0.5f, 3 + 2),
             Util::CVector(-2, -2, 2));
  // The light box stays the cube of the radius.
  light->getLightBox(box);
  EXPECT_EQ(box.max, Util::CVector(3, 4, 5));

  light->setSpotMode(COmniLight::SpotOff);
  EXPECT_EQ(light->getSpotFrustum(), nullptr);
}

TEST_F(OmniLightSceneTest, SpotRelatesOnlyToWhatItsFrustumHolds) {
  auto* spot = add(new COmniLight);
  spot->setRadius(50.0f);
  spot->setSpotMode(COmniLight::SpotOn);
  // Edges of 1 at near distance 1 open the frustum by 45 degrees to each side, so at depth 10 it
  // reaches y 10. The box at y 20 lies outside it, yet all three boxes are well within the radius
  // of 50.
  spot->setSpotParams(spotParams(-1, 1, 1, -1, 1, 100));
  auto* ahead = add(new CBoxInstance("ahead"), translation(0, 0, 10));
  auto* aside = add(new CBoxInstance("aside"), translation(0, 20, 10));
  auto* behind = add(new CBoxInstance("behind"), translation(0, 0, -10));
  scene.updateWorldMatrices();
  EXPECT_TRUE(spot->intersects(ahead->getAABBox()));
  EXPECT_FALSE(spot->intersects(aside->getAABBox()));
  EXPECT_FALSE(spot->intersects(behind->getAABBox()));
  // The list starts with an instance that must not be in the result, which shows that
  // collectInstancesInBox replaces the contents and does not append.
  std::vector<Engine::CInstance*> list{behind};
  spot->collectInstancesInBox(list);
  EXPECT_EQ(list, std::vector<Engine::CInstance*>{ahead});
  spot->updateLitInstances(context);
  std::vector<Engine::CInstance*> lit;
  spot->getLitInstances(lit);
  EXPECT_EQ(lit, std::vector<Engine::CInstance*>{ahead});

  // The same light as an omni light reaches all three.
  spot->setSpotMode(COmniLight::SpotOff);
  // The lit list is gathered by this call, so it has to run again after the mode changes before
  // getLitInstances is asked.
  spot->updateLitInstances(context);
  lit.clear();
  spot->getLitInstances(lit);
  EXPECT_EQ(lit.size(), 3u);
}

TEST_F(OmniLightSceneTest, AnimatedSpotLooksFromPosToTarget) {
  auto* spot = add(new COmniLight);
  spot->setAnimated(true);
  EXPECT_EQ(dynamic_cast<COmniLight::CAnimSpot*>(spot->getAnimable()), nullptr);
  // Animation is switched off before the mode changes, because setAnimated keeps an existing
  // animable; switching it on again then creates the spot's kind.
  spot->setAnimated(false);
  spot->setSpotMode(COmniLight::SpotOn);
  spot->setAnimated(true);
  auto* anim = dynamic_cast<COmniLight::CAnimSpot*>(spot->getAnimable());
  ASSERT_NE(anim, nullptr);
  // Asking again keeps the animable.
  spot->setAnimated(true);
  EXPECT_EQ(spot->getAnimable(), anim);

  anim->Pos.Value = Util::CVector(1, 2, 3);
  anim->TargetPos.Value = Util::CVector(1, 2, 8);
  anim->Roll.Value = 0.5f;
  // The track values reach the light's matrix through this call. Position (1, 2, 3) and target (1,
  // 2, 8) give a view direction of (0, 0, 1).
  anim->applyValues();
  expectNear(spot->getMatrix().getTrans(), Util::CVector(1, 2, 3));
  expectNear(spot->getMatrix().getK(), Util::CVector(0, 0, 1));
  Util::CMatrix34 expected;
  // The expected matrix takes the roll negated: a Roll of 0.5 corresponds to -0.5 in setLookAt.
  expected.setLookAt(Util::CVector(1, 2, 3), Util::CVector(1, 2, 8), -0.5f, Util::CVector(0, 1, 0),
                     Util::CVector(0, 0, 1));
  expectNear(spot->getMatrix().getJ(), expected.getJ());
  Util::CMatrix34 opposite;
  opposite.setLookAt(Util::CVector(1, 2, 3), Util::CVector(1, 2, 8), 0.5f, Util::CVector(0, 1, 0),
                     Util::CVector(0, 0, 1));
  // Guards the sign of the roll: the matrix built with +0.5 must be clearly different, not just
  // outside the rounding tolerance.
  EXPECT_GT((spot->getMatrix().getJ() - opposite.getJ()).norm(), 0.1f);
}

// A spot mode a file stored that is neither (a damaged scene still lights) animates as an omni
// light: a track player binding the light must get an animable.
TEST_F(OmniLightSceneTest, AnUnknownSpotModeAnimatesAsAnOmniLight) {
  auto* light = add(new COmniLight);
  light->setSpotMode(7);
  light->setAnimated(true);
  ASSERT_NE(light->getAnimable(), nullptr);
  EXPECT_EQ(dynamic_cast<COmniLight::CAnimSpot*>(light->getAnimable()), nullptr);
}

TEST_F(OmniLightSceneTest, LightMaterialTextureCountIsComputedOnce) {
  COmniLight light;
  EXPECT_EQ(light.getLightMaterialTextureCount(context), 0u);
  auto* material =
      new Engine::CLightMaterial(SL::mul(SL::texLookup(new SL::CShaderTextureFromPtr(nullptr), 0),
                                         SL::texLookup(new SL::CShaderTextureFromPtr(nullptr), 0)),
                                 true, true);
  light.setLightMaterial(material);
  // One texture for each of the two lookups in the product. The count of 0 asked for earlier,
  // without a material, must not stick.
  EXPECT_EQ(light.getLightMaterialTextureCount(context), 2u);
  // The new node uses no texture, yet the count stays 2: a node exchanged inside the same material
  // is not noticed.
  material->node = SL::constantNode(1.0f);
  EXPECT_EQ(light.getLightMaterialTextureCount(context), 2u);
  // The light material decides on attenuation.
  light.setAttenuationOn(true);
  material->attenuationOn = false;
  EXPECT_FALSE(light.isAttenuationOn());
}

class SharedLightTexturesTest : public Driver3DTest::DriverFixture {};

TEST_F(SharedLightTexturesTest, FourTexturesInOrderUploadedAtOnce) {
  Engine::CSceneRenderContext context;
  context.setDriver(driver.get());
  COmniLight::initSharedTextures(context);
  Driver3D::CTexture* atten = context.getSharedTexture(0);
  Driver3D::CTexture* table = context.getSharedTexture(1);
  Driver3D::CTexture* normalizer = context.getSharedTexture(2);
  Driver3D::CTexture* specular = context.getSharedTexture(3);
  ASSERT_TRUE(atten && table && normalizer && specular);
  EXPECT_EQ(atten->getShareName(), "AttenMap64");
  EXPECT_EQ(std::string(table->getFileName()), "nhk.tga");
  EXPECT_FALSE(table->isCompressible());
  EXPECT_EQ(normalizer->getShareName(), "normalizerCubeMap:128");
  // Driver data must exist right after the call, without any draw having used the textures.
  for (Driver3D::CTexture* texture : {atten, table, normalizer, specular})
    EXPECT_NE(texture->getDriverInfo(), nullptr) << texture->getShareName();
  // Making them again replaces them.
  COmniLight::initSharedTextures(context);
  EXPECT_NE(context.getSharedTexture(3), nullptr);
  // The context lets go of its textures while the driver is still set, and is detached afterwards;
  // the driver itself belongs to the fixture.
  context.release();
  EXPECT_EQ(context.getSharedTexture(0), nullptr);
  context.setDriver(nullptr);
}

}  // namespace

namespace {

TEST(VBufferShaderTexture, ReadsTheVisibilityBufferOfTheContext) {
  Engine::CVBufferShaderTexture texture;
  EXPECT_EQ(texture.getTextureType(), SL::TextureType2D);
  std::string name = "unset";
  texture.getClassName(name);
  EXPECT_EQ(name, "");
  // Equality goes by kind, not by identity: two separate objects of this class are equal, while a
  // shadow map texture is not.
  EXPECT_TRUE(texture.equals(Engine::CVBufferShaderTexture()));
  EXPECT_FALSE(texture.equals(SL::CShaderTextureShadowMap()));
  SL::CShadingContext ctx;
  // A fresh shading context has no visibility buffer, and the lookup then yields null instead of
  // failing.
  EXPECT_EQ(texture.getTexture(ctx), nullptr);
}

}  // namespace
