// Material passes: trees, fallbacks, state blocks and caches, drawn headless.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "driver3d/driver_textures.h"
#include "driver3d/state_block.h"
#include "driver3d/texture_file.h"
#include "driver3d/texture_fixture.h"
#include "engine/material.h"
#include "engine/scene_render_context.h"
#include "sl/shader.h"
#include "sl/sl_util.h"
#include "util/lua_math.h"
#include "util/lua_state.h"

namespace {

using Driver3D::CStateBlock;
using Engine::CMaterial;
using Engine::CMaterialDesc;
using Engine::CSceneRenderContext;

class MaterialPassTest : public Driver3DTest::TextureFixture {
 protected:
  static constexpr uint32_t Size = 8;

  void SetUp() override {
    TextureFixture::SetUp();
    lua = std::make_unique<Util::CLuaState>();
    Util::registerLuaMathAPI(*lua);
    lua->openStandardLibraries();
    context.setDriver(driver.get());
    context.setPixelShaderModel(CSceneRenderContext::PixelShader20);
    context.setLuaState(lua.get());
    context.init();
  }
  void TearDown() override {
    context.release();
    context.setDriver(nullptr);
    lua.reset();
    TextureFixture::TearDown();
  }

  // The pass drawn as a full-screen quad over a target filled with the colour; the centre pixel.
  uint32_t draw(SL::CShader* pass, uint32_t fill = 0xFF000000u) {
    Util::CSmartPtr<Driver3D::CTexture> target =
        driver->createRenderableTexture2D(1, Size, Size, "pass target", false);
    fillTarget(target, fill);
    driver->setRenderTarget(target, nullptr, 0);
    driver->beginScene();
    lua->pushRefCounter(pass);
    lua_setglobal(lua->getState(), "pass");
    lua->executeChunk("draw_quad(pass, 0, 0, 1, 1)", "test");
    driver->endScene();
    driver->setRenderTarget(nullptr, nullptr, 0);
    return readTarget(target)[Size * (Size / 2) + Size / 2];
  }

  static bool zWrite(SL::CShader* pass, bool unfogged) {
    return pass->getStateBlock(unfogged).hasFlag(CStateBlock::FlagZWrite);
  }

  std::unique_ptr<Util::CLuaState> lua;
  CSceneRenderContext context;
};

TEST_F(MaterialPassTest, FallbacksDrawTheirConstants) {
  CMaterialDesc plain;
  Util::CSmartPtr<CMaterial> material(new CMaterial(plain));
  // No diffuse: flat magenta; no ambient, light map or emissive: zero; no emissive: zero.
  EXPECT_EQ(draw(material->getUnlitPass(context, 0, 0, nullptr)), 0xFFFF00FFu);
  EXPECT_EQ(draw(material->getAmbientPass(context, 0, 0), 0xFFFFFFFFu) & 0xFFFFFFu, 0u);
  EXPECT_EQ(draw(material->getEmissivePass(context, 0, 0), 0xFFFFFFFFu) & 0xFFFFFFu, 0u);
  EXPECT_FALSE(material->needsBasePass(context));

  CMaterialDesc lit;
  lit.diffuse = SL::constantNode(0.0f, 1.0f, 0.0f, 1.0f);
  lit.ambient = SL::constantNode(0.5f, 0.5f, 0.5f, 1.0f);
  lit.double_sided = true;
  Util::CSmartPtr<CMaterial> diffuse(new CMaterial(lit));
  EXPECT_TRUE(diffuse->needsBasePass(context));
  SL::CShader* unlit = diffuse->getUnlitPass(context, 0, 0, nullptr);
  EXPECT_EQ(draw(unlit), 0xFF00FF00u);
  EXPECT_EQ(unlit->getStateBlock(true).cullMode, Driver3D::CullNone);
  EXPECT_TRUE(zWrite(unlit, true));
  SL::CShader* base = diffuse->getAmbientPass(context, 0, 0);
  const uint32_t basePixel = draw(base);
  EXPECT_EQ(basePixel & 0xFF00FFu, 0u);
  EXPECT_NEAR(int((basePixel >> 8) & 0xFF), 128, 2);
  for (bool unfogged : {false, true}) {
    EXPECT_FALSE(zWrite(base, unfogged));
    EXPECT_EQ(base->getStateBlock(unfogged).cullMode, Driver3D::CullNone);
  }
  // Cached per bone mode.
  EXPECT_EQ(diffuse->getAmbientPass(context, 0, 0), base);
}

TEST_F(MaterialPassTest, TransparentPassBlendsAndFollowsItsDescription) {
  CMaterialDesc glass;
  glass.transparent = true;
  glass.src_blend = Driver3D::BlendSrcAlpha;
  glass.dest_blend = Driver3D::BlendInvSrcAlpha;
  Util::CSmartPtr<CMaterial> material(new CMaterial(glass));
  SL::CShader* pass = material->getTransparentPass(context, 0, 0);
  for (bool unfogged : {false, true}) {
    const CStateBlock& block = pass->getStateBlock(unfogged);
    EXPECT_TRUE(block.getBlend());
    EXPECT_EQ(block.getSrcBlend(), Driver3D::BlendSrcAlpha);
    EXPECT_EQ(block.getDstBlend(), Driver3D::BlendInvSrcAlpha);
    EXPECT_FALSE(block.hasFlag(CStateBlock::FlagZWrite));
    EXPECT_EQ(block.cullMode, Driver3D::CullCounterClockwise);
  }
  // The unlit pass of a transparent material is its transparent pass.
  EXPECT_EQ(material->getUnlitPass(context, 0, 0, nullptr), pass);
  // Set on every call, without a rebuild.
  material->desc.force_z_write = true;
  material->desc.double_sided = true;
  EXPECT_EQ(material->getTransparentPass(context, 0, 0), pass);
  EXPECT_TRUE(zWrite(pass, false));
  EXPECT_EQ(pass->getStateBlock(true).cullMode, Driver3D::CullNone);
}

TEST_F(MaterialPassTest, OverrideFillsPlaceholdersFromTheSurface) {
  CMaterialDesc overrideDesc;
  overrideDesc.diffuse = SL::mul(SL::diffusePlaceholder(), SL::diffuseAlphaPlaceholder());
  Util::CSmartPtr<CMaterial> over(new CMaterial(overrideDesc));

  CMaterialDesc red;
  red.diffuse = SL::constantNode(1.0f, 0.0f, 0.0f, 1.0f);
  red.alpha_test = true;
  red.alpha_test_threshold = 77;
  Util::CSmartPtr<CMaterial> surface(new CMaterial(red));
  Util::CSmartPtr<CMaterial> twin(new CMaterial(red));  // the same nodes
  CMaterialDesc blue;
  blue.diffuse = SL::constantNode(0.0f, 0.0f, 1.0f, 1.0f);
  Util::CSmartPtr<CMaterial> other(new CMaterial(blue));

  SL::CShader* pass = over->getUnlitPass(context, 0, 0, surface.get());
  EXPECT_EQ(draw(pass), 0xFFFF0000u);
  EXPECT_EQ(over->getUnlitPass(context, 0, 0, twin.get()), pass);
  SL::CShader* bluePass = over->getUnlitPass(context, 0, 0, other.get());
  EXPECT_NE(bluePass, pass);
  EXPECT_EQ(draw(bluePass), 0xFF0000FFu);
  EXPECT_EQ(over->overridePasses.size(), 2u);
  // The override's own diffuse tree keeps its placeholders.
  EXPECT_NE(over->desc.diffuse->getPlaceholderMask(), 0u);

  // No surface: placeholders are not filled and the pass is the plain unlit one.
  SL::CShader* unlit = over->getUnlitPass(context, 0, 0, nullptr);
  EXPECT_NE(unlit, pass);
  EXPECT_EQ(over->unlitPasses[0].get(), unlit);
}

TEST_F(MaterialPassTest, ClearingDropsEveryPass) {
  CMaterialDesc d;
  d.diffuse = SL::constantNode(1.0f, 1.0f, 0.0f, 1.0f);
  d.emissive = SL::constantNode(0.1f);
  Util::CSmartPtr<CMaterial> material(new CMaterial(d));
  SL::CShader* unlit = material->getUnlitPass(context, 0, 0, nullptr);
  Util::CSmartPtr<SL::CShader> keepUnlit(unlit);
  Util::CSmartPtr<SL::CShader> keepEmissive(material->getEmissivePass(context, 0, 0));
  Util::CSmartPtr<SL::CShader> keepIndirect(
      material->getIndirectLitPass(context, 0, 0, true, false));
  material->getUnlitPass(context, 0, 0, material.get());
  material->litMaterials[0].push_back(new CMaterial::CLitMaterial);
  material->clearPassCaches();
  EXPECT_TRUE(material->overridePasses.empty());
  EXPECT_TRUE(material->litMaterials[0].empty());
  EXPECT_NE(material->getUnlitPass(context, 0, 0, nullptr), keepUnlit.get());
  EXPECT_NE(material->getEmissivePass(context, 0, 0), keepEmissive.get());
  EXPECT_NE(material->getIndirectLitPass(context, 0, 0, true, false), keepIndirect.get());
}

TEST_F(MaterialPassTest, IndirectPassWithoutTangentsFallsBackToTheBasePass) {
  CMaterialDesc d;
  d.normal = SL::constantNode(0.0f, 0.0f, 1.0f, 1.0f);
  d.ambient = SL::constantNode(0.2f);
  Util::CSmartPtr<CMaterial> material(new CMaterial(d));
  EXPECT_EQ(material->getIndirectLitPass(context, 0, 0, false, true),
            material->getAmbientPass(context, 0, 0));
  SL::CShader* indirect = material->getIndirectLitPass(context, 0, 0, true, true);
  EXPECT_NE(indirect, material->getAmbientPass(context, 0, 0));
  EXPECT_FALSE(zWrite(indirect, true));
}

TEST_F(MaterialPassTest, SkinnedPassesHaveTheirOwnSlot) {
  CMaterialDesc d;
  d.diffuse = SL::constantNode(1.0f, 1.0f, 1.0f, 1.0f);
  Util::CSmartPtr<CMaterial> material(new CMaterial(d));
  SL::CShader* plain = material->getUnlitPass(context, 0, 0, nullptr);
  SL::CShader* skinned = material->getUnlitPass(context, 0, 1, nullptr);
  EXPECT_NE(plain, skinned);
  EXPECT_EQ(material->unlitPasses[1].get(), skinned);
  // An unknown bone mode never indexes past the pair.
  EXPECT_EQ(material->getUnlitPass(context, 0, 7, nullptr), plain);
}

}  // namespace

namespace {

class EnvPassTest : public MaterialPassTest {
 protected:
  void SetUp() override {
    MaterialPassTest::SetUp();
    cube = Driver3D::normalizerCubeMap(8);
    planar = new Driver3D::CTexture2DFile("planar.png", 0);
  }
  void TearDown() override {
    context.getShadingContext().ReflectionTexture = nullptr;
    context.getShadingContext().RefractionTexture = nullptr;
    MaterialPassTest::TearDown();
  }

  Util::CSmartPtr<Driver3D::CTexture> cube;
  Util::CSmartPtr<Driver3D::CTexture> planar;
};

TEST_F(EnvPassTest, KindOfTheFirstCurrentTextureDecides) {
  CMaterialDesc d;
  d.reflection.on = true;
  d.refraction.on = true;
  d.refraction.distortion = 1.3f;
  d.chromatic_abberation = 0.1f;
  Util::CSmartPtr<CMaterial> material(new CMaterial(d));
  // Nothing placed: no pass, and the slot stays open.
  EXPECT_EQ(material->getReflectionPass(context, 0, 0), nullptr);
  EXPECT_EQ(material->getRefractionPass(context, 0, 0), nullptr);

  context.getShadingContext().ReflectionTexture = cube.get();
  context.getShadingContext().RefractionTexture = planar.get();
  SL::CShader* reflection = material->getReflectionPass(context, 0, 0);
  SL::CShader* refraction = material->getRefractionPass(context, 0, 0);
  ASSERT_NE(reflection, nullptr);
  ASSERT_NE(refraction, nullptr);
  context.getShadingContext().ReflectionTexture = planar.get();
  EXPECT_EQ(material->getReflectionPass(context, 0, 0), reflection);

  material->clearPassCaches();
  EXPECT_NE(material->getReflectionPass(context, 0, 0), nullptr);
}

TEST_F(EnvPassTest, GlossModesChooseTheBlend) {
  context.getShadingContext().ReflectionTexture = cube.get();
  struct Case {
    int glossMode;
    int source, destination;
  } cases[] = {
      {0, Driver3D::BlendSrcAlpha, Driver3D::BlendInvSrcAlpha},
      {1, Driver3D::BlendSrcAlpha, Driver3D::BlendOne},
      {2, Driver3D::BlendDestColor, Driver3D::BlendOne},
  };
  for (const Case& c : cases) {
    CMaterialDesc d;
    d.reflection.on = true;
    d.reflection.opacity = 0.5f;
    d.reflection.glossmode = c.glossMode;
    d.custom_envmap = SL::constantNode(0.25f, 0.5f, 0.75f, 1.0f);
    d.custom_envmap_gloss_mode = c.glossMode;
    Util::CSmartPtr<CMaterial> material(new CMaterial(d));
    for (SL::CShader* pass : {material->getReflectionPass(context, 0, 0),
                              material->getCustomEnvMapPass(context, 0, 0)}) {
      ASSERT_NE(pass, nullptr);
      for (bool unfogged : {false, true}) {
        const CStateBlock& block = pass->getStateBlock(unfogged);
        EXPECT_TRUE(block.getBlend());
        EXPECT_EQ(block.getSrcBlend(), c.source) << c.glossMode;
        EXPECT_EQ(block.getDstBlend(), c.destination) << c.glossMode;
      }
    }
  }
}

TEST_F(EnvPassTest, CustomPassBlendsItsNodeOverTheTarget) {
  CMaterialDesc d;
  d.custom_envmap = SL::constantNode(0.0f, 0.0f, 1.0f, 0.5f);
  d.custom_envmap_gloss_mode = 1;  // added by its alpha
  Util::CSmartPtr<CMaterial> material(new CMaterial(d));
  const uint32_t pixel = draw(material->getCustomEnvMapPass(context, 0, 0), 0xFFFF0000u);
  EXPECT_EQ((pixel >> 16) & 0xFF, 0xFFu);
  EXPECT_NEAR(int(pixel & 0xFF), 128, 2);

  Util::CSmartPtr<CMaterial> none(new CMaterial(CMaterialDesc()));
  EXPECT_EQ(none->getCustomEnvMapPass(context, 0, 0), nullptr);
}

}  // namespace
