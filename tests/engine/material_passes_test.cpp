// Material passes: trees, fallbacks, state blocks and caches, drawn headless.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver3d/driver_textures.h"
#include "driver3d/state_block.h"
#include "driver3d/texture_file.h"
#include "driver3d/texture_fixture.h"
#include "driver3d/texture_bitmap.h"
#include "driver3d/texture_fn.h"
#include "driver3d/texture_proc.h"
#include "driver3d/vertex_format.h"
#include "engine/material.h"
#include "engine/material_pass_terms.h"
#include "engine/scene_render_context.h"
#include "sl/error_shade_tree.h"
#include "sl/shader.h"
#include "sl/shader_params.h"
#include "sl/sl_util.h"
#include "util/lua/math.h"
#include "util/lua/state.h"

namespace {

using Driver3D::CStateBlock;
using Engine::CMaterial;
using Engine::CMaterialDesc;
using Engine::CSceneRenderContext;

// Builds materials from descriptions, asks them for their passes and checks the result in one of
// three ways: by drawing a quad and reading pixels, by looking at the state blocks, or by
// comparing shader programs and bound constants. A pass is drawn through Lua, so the fixture keeps
// a Lua state and a render context next to the driver of its base class. Passes are cached inside
// the material, and many tests compare pointers to see whether a pass was reused or built again.
// Derived fixtures add the reflection and refraction textures that the environment passes depend
// on.
class MaterialPassTest : public Driver3DTest::TextureFixture {
 protected:
  static constexpr uint32_t Size = 8;

  void SetUp() override {
    TextureFixture::SetUp();
    lua = std::make_unique<Util::CLuaState>();
    Util::registerLuaMathAPI(*lua);
    lua->openStandardLibraries();
    // The driver, shader model and Lua state are all set before init is called on the context.
    context.setDriver(driver.get());
    context.setPixelShaderModel(CSceneRenderContext::PixelShader20);
    context.setLuaState(lua.get());
    context.init();
  }
  void TearDown() override {
    // Shaders and context are let go while the driver and the Lua state still exist; the base
    // class is torn down last.
    handBuilt.clear();
    context.release();
    context.setDriver(nullptr);
    lua.reset();
    TextureFixture::TearDown();
  }

  // Every pixel of the pass drawn over the filled target, rows from the top.
  std::vector<uint32_t> drawAll(SL::CShader* pass, uint32_t fill = 0xFF000000u) {
    // Each draw gets a new target filled with the given colour, so one draw cannot affect the
    // next.
    Util::CSmartPtr<Driver3D::CTexture> target =
        driver->createRenderableTexture2D(1, Size, Size, "pass target", false);
    fillTarget(target, fill);
    driver->setRenderTarget(target, nullptr, 0);
    driver->beginScene();
    // draw_quad is a Lua function, so the shader reaches it as a global. The rectangle from 0 to 1
    // covers the whole target.
    lua->pushRefCounter(pass);
    lua_setglobal(lua->getState(), "pass");
    lua->executeChunk("draw_quad(pass, 0, 0, 1, 1)", "test");
    driver->endScene();
    // The target is unbound before its pixels are read back.
    driver->setRenderTarget(nullptr, nullptr, 0);
    return readTarget(target);
  }

  // The pass drawn as a full-screen quad over a target filled with the colour; the centre pixel.
  uint32_t draw(SL::CShader* pass, uint32_t fill = 0xFF000000u) {
    // With a size of 8 the index is 8 * 4 + 4 = 36, the pixel in row 4 and column 4.
    return drawAll(pass, fill)[Size * (Size / 2) + Size / 2];
  }

  // Pixels are packed as alpha, red, green, blue from the top byte down. A difference of 2 is
  // allowed for rounding in blending and in the conversion to bytes.
  static void expectRGBNear(uint32_t pixel, int red, int green, int blue) {
    EXPECT_NEAR(int((pixel >> 16) & 0xFF), red, 2);
    EXPECT_NEAR(int((pixel >> 8) & 0xFF), green, 2);
    EXPECT_NEAR(int(pixel & 0xFF), blue, 2);
  }

  // The tree built by hand into a shader with the options every material pass starts from.
  SL::CShader* buildByHand(SL::CNode* tree, CMaterial& material) {
    // Takes over the tree, so it is released when the function ends.
    Util::CSmartPtr<SL::CNode> root(tree);
    // The slot is made first because buildShader writes the shader into it. The vector owns the
    // shader, so the plain pointer returned stays usable until the test is torn down, even if more
    // shaders are added.
    handBuilt.emplace_back();
    root->buildShader(handBuilt.back(), *driver,
                      Engine::defaultPassOptions(context, 0, 0, material));
    return handBuilt.back().get();
  }

  // Both programs of a variant, which together stand for the tree they were made from.
  static std::string programsOf(SL::CShader* shader, int variant) {
    // A shader of another class gives an empty text. Two empty texts would compare as equal, so a
    // caller must also check that the result is not empty.
    auto* tree = dynamic_cast<SL::CShaderShadeTree*>(shader);
    if (!tree) return "";
    const SL::CShaderPass& pass = tree->variants[variant];
    // A pass may have no pixel shader; its part of the text is then empty.
    const std::string pixel =
        pass.stateBlock.pixelShader ? pass.stateBlock.pixelShader->getDesc().source : "";
    return pass.vertexShader.getDesc().source + "\n----\n" + pixel;
  }

  // The values of every constant the fogged variant binds.
  static std::vector<Util::CVector4> constantsOf(SL::CShader* shader) {
    std::vector<Util::CVector4> values;
    auto* tree = dynamic_cast<SL::CShaderShadeTree*>(shader);
    if (!tree) return values;
    const SL::CShaderPass& pass = tree->variants[SL::CShaderShadeTree::Fogged];
    // A constant can be bound to either the pixel or the vertex stage, so both lists are searched.
    for (const auto* bindings : {&pass.psBindings, &pass.vsBindings})
      for (const SL::CParamBinding& binding : *bindings)
        if (auto* c = dynamic_cast<SL::CShaderParamConstant*>(binding.param.get()))
          values.push_back(c->value);
    return values;
  }

  // All four components must lie within 0.0001 of the wanted ones, which absorbs rounding in
  // values such as 1 - 1 / 0.7.
  static bool hasConstant(const std::vector<Util::CVector4>& values, float x, float y, float z,
                          float w) {
    for (const Util::CVector4& v : values)
      if (std::abs(v.x - x) < 1e-4f && std::abs(v.y - y) < 1e-4f && std::abs(v.z - z) < 1e-4f &&
          std::abs(v.w - w) < 1e-4f)
        return true;
    return false;
  }

  static bool zWrite(SL::CShader* pass, bool unfogged) {
    return pass->getStateBlock(unfogged).hasFlag(CStateBlock::FlagZWrite);
  }

  // The context is given this state as a plain pointer, so the state must live until the context
  // has been released.
  std::unique_ptr<Util::CLuaState> lua;
  CSceneRenderContext context;
  // Owns the shaders made by buildByHand, so tests can work with plain pointers to them.
  std::vector<Util::CSmartPtr<SL::CShader>> handBuilt;
};

TEST_F(MaterialPassTest, FallbacksDrawTheirConstants) {
  CMaterialDesc plain;
  Util::CSmartPtr<CMaterial> material(new CMaterial(plain));
  // No diffuse: flat magenta; no ambient, light map or emissive: zero; no emissive: zero.
  EXPECT_EQ(draw(material->getUnlitPass(context, 0, 0, nullptr)), 0xFFFF00FFu);
  // The target starts out white, so a black result proves that the pass wrote zero and did not
  // just leave the pixel alone.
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
  // The base pass multiplies diffuse by ambient: green is 1 * 0.5, about 128 of 255, and red and
  // blue stay 0.
  const uint32_t basePixel = draw(base);
  EXPECT_EQ(basePixel & 0xFF00FFu, 0u);
  EXPECT_NEAR(int((basePixel >> 8) & 0xFF), 128, 2);
  for (bool unfogged : {false, true}) {
    // The base pass leaves depth unwritten in both variants, unlike the opaque unlit pass above.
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
  // A shader keeps separate state blocks for fogged and unfogged drawing, so a setting applied to
  // only one of them would be missed without this loop.
  for (bool unfogged : {false, true}) {
    const CStateBlock& block = pass->getStateBlock(unfogged);
    EXPECT_TRUE(block.getBlend());
    EXPECT_EQ(block.getSrcBlend(), Driver3D::BlendSrcAlpha);
    EXPECT_EQ(block.getDstBlend(), Driver3D::BlendInvSrcAlpha);
    EXPECT_FALSE(block.hasFlag(CStateBlock::FlagZWrite));
    // Single-sided materials cull counter-clockwise faces; culling goes off only when the
    // description is double-sided.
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
  // The override draws the surface's colour times its alpha. For the red surface that is (1, 0, 0)
  // * 1, so the drawn pixel is plain red.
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
  // The cache goes by the surface's nodes and not by the material object, so a second material
  // that shares those nodes gets the same pass.
  EXPECT_EQ(over->getUnlitPass(context, 0, 0, twin.get()), pass);
  SL::CShader* bluePass = over->getUnlitPass(context, 0, 0, other.get());
  EXPECT_NE(bluePass, pass);
  EXPECT_EQ(draw(bluePass), 0xFF0000FFu);
  // Three surfaces were used but only two passes exist, because the first two share one.
  EXPECT_EQ(over->overridePasses.size(), 2u);
  // The override's own diffuse tree keeps its placeholders.
  EXPECT_NE(over->desc.diffuse->getPlaceholderMask(), 0u);

  // No surface: placeholders are not filled and the pass is the plain unlit one.
  SL::CShader* unlit = over->getUnlitPass(context, 0, 0, nullptr);
  EXPECT_NE(unlit, pass);
  // A pass built without a surface is kept in the slot of its bone mode, apart from the list of
  // override passes.
  EXPECT_EQ(over->unlitPasses[0].get(), unlit);
}

TEST_F(MaterialPassTest, ClearingDropsEveryPass) {
  CMaterialDesc d;
  d.diffuse = SL::constantNode(1.0f, 1.0f, 0.0f, 1.0f);
  d.emissive = SL::constantNode(0.1f);
  Util::CSmartPtr<CMaterial> material(new CMaterial(d));
  SL::CShader* unlit = material->getUnlitPass(context, 0, 0, nullptr);
  // The old shaders are kept alive on purpose. If they were freed, a new shader could be given the
  // same address and the comparisons at the end would fail by chance.
  Util::CSmartPtr<SL::CShader> keepUnlit(unlit);
  Util::CSmartPtr<SL::CShader> keepEmissive(material->getEmissivePass(context, 0, 0));
  Util::CSmartPtr<SL::CShader> keepIndirect(
      material->getIndirectLitPass(context, 0, 0, true, false));
  // Giving the material itself as the surface is enough to put an entry in the override list.
  material->getUnlitPass(context, 0, 0, material.get());
  // The lit list is filled by hand, so that clearing it can be checked without setting up lights.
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
  // A normal map cannot be applied without tangents, so the material hands out its base pass, the
  // very same object, and not a shader of its own.
  EXPECT_EQ(material->getIndirectLitPass(context, 0, 0, false, true),
            material->getAmbientPass(context, 0, 0));
  // With tangents the normal map can be used and the pass is a separate one, though it too leaves
  // depth unwritten.
  SL::CShader* indirect = material->getIndirectLitPass(context, 0, 0, true, true);
  EXPECT_NE(indirect, material->getAmbientPass(context, 0, 0));
  EXPECT_FALSE(zWrite(indirect, true));
}

TEST_F(MaterialPassTest, SkinnedPassesHaveTheirOwnSlot) {
  CMaterialDesc d;
  d.diffuse = SL::constantNode(1.0f, 1.0f, 1.0f, 1.0f);
  Util::CSmartPtr<CMaterial> material(new CMaterial(d));
  SL::CShader* plain = material->getUnlitPass(context, 0, 0, nullptr);
  // The third argument is the bone mode. Modes 0 and 1 each have a slot, and any other value, such
  // as 7 below, ends up with the unskinned pass of slot 0.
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
    // One cube map and one flat texture cover the two kinds of environment texture that the passes
    // tell apart.
    cube = Driver3D::normalizerCubeMap(8);
    planar = new Driver3D::CTexture2DFile("planar.png", 0);
  }
  void TearDown() override {
    // Both slots are emptied while the textures still exist and before the base class releases the
    // context.
    context.getShadingContext().ReflectionTexture = nullptr;
    context.getShadingContext().RefractionTexture = nullptr;
    MaterialPassTest::TearDown();
  }

  Util::CSmartPtr<Driver3D::CTexture> cube;
  Util::CSmartPtr<Driver3D::CTexture> planar;
};

// The kind of texture present when a pass is first built decides which shader is made. Asking
// while no texture is set gives null but caches nothing, so a later call can still build the pass.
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
  // Swapping the cube for a flat texture does not rebuild the pass; the cached one is returned
  // until the caches are cleared.
  context.getShadingContext().ReflectionTexture = planar.get();
  EXPECT_EQ(material->getReflectionPass(context, 0, 0), reflection);

  material->clearPassCaches();
  // After clearing, the pass is built afresh with the flat texture as the current one.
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
  // The modes map to three blends. Mode 0 mixes by the source alpha, src * a + dst * (1 - a). Mode
  // 1 adds the scaled source, src * a + dst. Mode 2 brightens the target by the source, src * dst
  // + dst.
  for (const Case& c : cases) {
    CMaterialDesc d;
    d.reflection.on = true;
    d.reflection.opacity = 0.5f;
    d.reflection.glossmode = c.glossMode;
    d.custom_envmap = SL::constantNode(0.25f, 0.5f, 0.75f, 1.0f);
    d.custom_envmap_gloss_mode = c.glossMode;
    Util::CSmartPtr<CMaterial> material(new CMaterial(d));
    // The reflection pass and the custom environment pass read their gloss mode from different
    // fields but must choose the same blend.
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
  // Blue adds 1 * 0.5, about 128, to a target that has none, while the red already there stays at
  // 255 because mode 1 keeps the whole target.
  const uint32_t pixel = draw(material->getCustomEnvMapPass(context, 0, 0), 0xFFFF0000u);
  EXPECT_EQ((pixel >> 16) & 0xFF, 0xFFu);
  EXPECT_NEAR(int(pixel & 0xFF), 128, 2);

  // Without a custom node there is no pass at all, so callers have to expect null.
  Util::CSmartPtr<CMaterial> none(new CMaterial(CMaterialDesc()));
  EXPECT_EQ(none->getCustomEnvMapPass(context, 0, 0), nullptr);
}

}  // namespace

namespace {

// A cube whose every face shows one colour.
class CFlatCube : public Driver3D::ICubicTextureFn {
 public:
  explicit CFlatCube(Util::CRGBA flat) : colour(flat) {}
  // The direction is ignored, so a lookup gives the same colour however the reflected or refracted
  // vector turns out.
  Util::CRGBA getTexel(const Util::CVector&) override { return colour; }

 private:
  Util::CRGBA colour;
};

// Each pass is compared with the hand-built tree by the source text of its vertex and pixel
// programs, in both the fogged and the unfogged variant. For a lit material the rule is diffuse
// times ambient plus emissive, and terms that are absent drop out: emissive alone gives just the
// emissive term.
TEST_F(MaterialPassTest, PassTreesMatchTheTreesBuiltByHand) {
  // Each description's pass against the tree its rules give, built by hand from the builders.
  struct Case {
    const char* name;
    CMaterialDesc desc;
    // Both members are plain function pointers, which works because the lambdas in the table
    // capture nothing. A lambda with a capture would not convert.
    SL::CShader* (*pass)(CMaterial&, CSceneRenderContext&);
    SL::CNode* (*byHand)();
  };
  auto diffuse = [] { return SL::constantNode(0.25f, 0.5f, 0.75f, 1.0f); };
  auto ambient = [] { return SL::constantNode(0.5f); };
  auto emissive = [] { return SL::constantNode(0.125f); };
  CMaterialDesc lit;
  lit.diffuse = diffuse();
  lit.ambient = ambient();
  lit.emissive = emissive();
  CMaterialDesc unlitNoDiffuse;
  CMaterialDesc emissiveOnly;
  emissiveOnly.emissive = emissive();
  CMaterialDesc glass;
  glass.transparent = true;
  const Case cases[] = {
      {"diffuse x ambient + emissive", lit,
       [](CMaterial& m, CSceneRenderContext& c) { return m.getAmbientPass(c, 0, 0); },
       [] {
         return SL::add(SL::mul(SL::constantNode(0.25f, 0.5f, 0.75f, 1.0f), SL::constantNode(0.5f)),
                        SL::constantNode(0.125f));
       }},
      {"no ambient: zero", unlitNoDiffuse,
       [](CMaterial& m, CSceneRenderContext& c) { return m.getAmbientPass(c, 0, 0); },
       [] { return SL::constantNode(0.0f); }},
      {"emissive only: the emissive term", emissiveOnly,
       [](CMaterial& m, CSceneRenderContext& c) { return m.getAmbientPass(c, 0, 0); },
       [] { return SL::constantNode(0.125f); }},
      {"unlit without diffuse: magenta", unlitNoDiffuse,
       [](CMaterial& m, CSceneRenderContext& c) { return m.getUnlitPass(c, 0, 0, nullptr); },
       [] { return SL::paramNode(new SL::CShaderParamConstant(1.0f, 0.0f, 1.0f, 1.0f)); }},
      {"transparent without diffuse: the null tree", glass,
       [](CMaterial& m, CSceneRenderContext& c) { return m.getTransparentPass(c, 0, 0); },
       [] { return SL::buildNullShadeTree(); }},
  };
  for (const Case& c : cases) {
    Util::CSmartPtr<CMaterial> material(new CMaterial(c.desc));
    SL::CShader* pass = c.pass(*material, context);
    SL::CShader* expected = buildByHand(c.byHand(), *material);
    for (int variant : {SL::CShaderShadeTree::Fogged, SL::CShaderShadeTree::Unfogged})
      EXPECT_EQ(programsOf(pass, variant), programsOf(expected, variant)) << c.name;
    // Two shaders with no program would pass the comparison above, so the text must also be
    // non-empty.
    EXPECT_FALSE(programsOf(pass, SL::CShaderShadeTree::Fogged).empty()) << c.name;
  }
}

TEST_F(MaterialPassTest, UnlitTexturedQuadShowsItsTexels) {
  // A 2 x 2 texture of four colours stretched over the target: each quarter shows one texel.
  auto* texture = new Driver3D::CTexture2DBitmap;
  // Holds a reference for the whole test, so the texture stays alive independently of the material
  // that uses it.
  Util::CSmartPtr<Driver3D::CTexture> keep(texture);
  Util::CBitmap& bitmap = texture->getBitmap();
  bitmap.init(2, 2, Util::CBitmap::FormatRGBA);
  const Util::CRGBA texels[4] = {Util::CRGBA(255, 0, 0, 255), Util::CRGBA(0, 255, 0, 255),
                                 Util::CRGBA(0, 0, 255, 255), Util::CRGBA(255, 255, 255, 255)};
  // Copies the four colours row by row: red and green on top, blue and white below. This relies on
  // a colour having the same four-byte layout as the bitmap format and on rows without padding.
  std::memcpy(bitmap.getPixels(), texels, sizeof(texels));
  // Point filtering keeps neighbouring texels from mixing, which is what lets the pixels be
  // compared exactly at the end.
  texture->setMinFilter(Driver3D::CTexture::FilterPoint);
  texture->setMagFilter(Driver3D::CTexture::FilterPoint);
  texture->setMipFilter(Driver3D::CTexture::FilterNone);

  CMaterialDesc d;
  d.diffuse = Engine::makeTextureNode(texture, 0);
  Util::CSmartPtr<CMaterial> material(new CMaterial(d));
  // The quad carries no tangent set: its coordinates are the first set.
  material->firstFreeTexCoord = 0;
  // Geometry with one set of two texture coordinates, as the quad is drawn.
  const uint32_t format =
      Driver3D::VertexPosition | Driver3D::texCoordSetCount(1) | Driver3D::texCoordFormat(0, 2);
  const std::vector<uint32_t> pixels = drawAll(material->getUnlitPass(context, format, 0, nullptr));
  ASSERT_EQ(pixels.size(), size_t(Size * Size));
  // Packs the colour in the order in which target pixels are read, with alpha in the top byte.
  auto argb = [](Util::CRGBA c) {
    return uint32_t(c.a) << 24 | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
  };
  // With a size of 8 these are 2 and 6, well inside each quarter. The four pixels read are
  // therefore at indices 18, 22, 50 and 54.
  const uint32_t quarter = Size / 4, threeQuarters = 3 * Size / 4;
  EXPECT_EQ(pixels[quarter * Size + quarter], argb(texels[0]));
  EXPECT_EQ(pixels[quarter * Size + threeQuarters], argb(texels[1]));
  EXPECT_EQ(pixels[threeQuarters * Size + quarter], argb(texels[2]));
  EXPECT_EQ(pixels[threeQuarters * Size + threeQuarters], argb(texels[3]));
}

TEST_F(MaterialPassTest, NormalMapOverrideShowsTheSurfaceNormal) {
  // The occlusion demo's override: the drawn part's normal packed into 0..1, its alpha in w.
  SL::CNode* m = SL::mad(SL::constantNode(0.5f), SL::normalPlaceholder(), SL::constantNode(0.5f));
  CMaterialDesc overrideDesc;
  // The packed normal supplies x, y and z, and the surface's alpha goes to w, where the surface's
  // alpha test can act on it.
  overrideDesc.diffuse = SL::combineXYZW(m, m, m, SL::diffuseAlphaPlaceholder());
  Util::CSmartPtr<CMaterial> over(new CMaterial(overrideDesc));

  struct Case {
    const char* name;
    SL::CNode* normal;
    float alpha;
    bool alphaTest;
    uint32_t expected;  // over a grey target
  } cases[] = {
      {"normal-mapped", SL::constantNode(0.6f, -0.8f, 0.0f, 1.0f), 1.0f, false, 0xFFCC1A80u},
      {"flat: the default normal", nullptr, 1.0f, false, 0xFF8080FFu},
      {"cut out by the surface's alpha test", SL::constantNode(0.6f, -0.8f, 0.0f, 1.0f), 0.0f, true,
       0xFF404040u},
  };
  for (const Case& c : cases) {
    CMaterialDesc surfaceDesc;
    surfaceDesc.diffuse = SL::constantNode(1.0f, 1.0f, 1.0f, c.alpha);
    surfaceDesc.normal = c.normal;
    surfaceDesc.alpha_test = c.alphaTest;
    surfaceDesc.alpha_test_threshold = 128;
    Util::CSmartPtr<CMaterial> surface(new CMaterial(surfaceDesc));
    const uint32_t pixel = draw(over->getUnlitPass(context, 0, 0, surface.get()), 0xFF404040u);
    // The channels are compared one by one from blue upwards, so channel 0 in a failure message is
    // blue and channel 3 is alpha.
    for (int shift : {0, 8, 16, 24})
      EXPECT_NEAR(int((pixel >> shift) & 0xFF), int((c.expected >> shift) & 0xFF), 2)
          << c.name << " channel " << shift / 8;
  }
}

}  // namespace

namespace {

// Uses cubes of a single colour, so that the expected pixel follows from opacity and blending
// alone and not from the direction of the lookup.
class CubePassTest : public MaterialPassTest {
 protected:
  void TearDown() override {
    context.getShadingContext().ReflectionTexture = nullptr;
    context.getShadingContext().RefractionTexture = nullptr;
    MaterialPassTest::TearDown();
  }
  Util::CSmartPtr<Driver3D::CTexture> flatCube(Util::CRGBA colour) {
    // The name carries only the red value, so a further cube needs its own red to get a name of
    // its own; those used here have 0, 40 and 10.
    return new Driver3D::CCubicTextureProc(new CFlatCube(colour), 4,
                                           "flat cube " + std::to_string(colour.r));
  }
};

TEST_F(CubePassTest, ReflectionBlendsTheCubeByItsOpacity) {
  Util::CSmartPtr<Driver3D::CTexture> cube = flatCube(Util::CRGBA(0, 200, 100, 255));
  context.getShadingContext().ReflectionTexture = cube.get();
  CMaterialDesc d;
  d.reflection.on = true;
  d.reflection.opacity = 0.5f;
  d.reflection.glossmode = 0;
  Util::CSmartPtr<CMaterial> material(new CMaterial(d));
  // Half the cube's colour over half the red target.
  const uint32_t pixel = draw(material->getReflectionPass(context, 0, 0), 0xFFC80000u);
  // Red is half of the target's 200, green half of the cube's 200 and blue half of the cube's 100.
  expectRGBNear(pixel, 100, 100, 50);
}

TEST_F(CubePassTest, ChromaticRefractionTakesOneChannelFromEachLookup) {
  // Three lookups, one per channel: over a flat cube they add up to its colour again.
  Util::CSmartPtr<Driver3D::CTexture> cube = flatCube(Util::CRGBA(40, 160, 240, 255));
  context.getShadingContext().RefractionTexture = cube.get();
  CMaterialDesc d;
  d.refraction.on = true;
  // Indices below 1 keep the refracted direction defined whatever the quad's normal.
  d.refraction.distortion = 0.5f;
  d.refraction.opacity = 1.0f;
  // The spread puts the three indices at 0.5, 0.6 and 0.7, all still below 1. The cube's channels
  // all differ, so a lookup feeding the wrong channel would change the colour.
  d.chromatic_abberation = 0.2f;
  Util::CSmartPtr<CMaterial> material(new CMaterial(d));
  const uint32_t pixel = draw(material->getRefractionPass(context, 0, 0), 0xFF000000u);
  expectRGBNear(pixel, 40, 160, 240);
}

TEST_F(CubePassTest, RefractionIndicesBecomeClampedEtas) {
  // With a normal term the lookups bend by eta = 1 - 1 / index, kept within [-8, 8]; chromatic
  // aberration adds lookups at index + c/2 and index + c.
  Util::CSmartPtr<Driver3D::CTexture> cube = flatCube(Util::CRGBA(10, 10, 10, 255));
  context.getShadingContext().RefractionTexture = cube.get();
  struct Case {
    float index, aberration;
    std::vector<float> etas;
  } cases[] = {
      {0.5f, 0.0f, {-1.0f}},
      {0.1f, 0.0f, {-8.0f}},
      {0.05f, 0.0f, {-8.0f}},
      {0.5f, 0.2f, {-1.0f, 1.0f - 1.0f / 0.6f, 1.0f - 1.0f / 0.7f}},
  };
  for (const Case& c : cases) {
    CMaterialDesc d;
    d.refraction.on = true;
    d.refraction.distortion = c.index;
    d.chromatic_abberation = c.aberration;
    // The etas are looked for among the bound constants, and the material needs a normal term for
    // the lookups to bend by them.
    d.normal = SL::constantNode(0.0f, 0.0f, 1.0f, 1.0f);
    Util::CSmartPtr<CMaterial> material(new CMaterial(d));
    const std::vector<Util::CVector4> constants =
        constantsOf(material->getRefractionPass(context, 0, 0));
    for (float eta : c.etas)
      EXPECT_TRUE(hasConstant(constants, eta, eta, eta, 0.0f)) << c.index << " eta " << eta;
    // Where the limit applies, the raw value must not be bound either; for index 0.1 a constant of
    // -9 would mean that the clamp was skipped.
    const float unclamped = 1.0f - 1.0f / c.index;
    if (std::abs(unclamped) > 8.0f) {
      EXPECT_FALSE(hasConstant(constants, unclamped, unclamped, unclamped, 0.0f)) << c.index;
    }
  }
}

TEST_F(CubePassTest, PlanarOffsetsScaleUnlessTheFactorIsOne) {
  Util::CSmartPtr<Driver3D::CTexture> planar = new Driver3D::CTexture2DFile("planar.png", 0);
  context.getShadingContext().ReflectionTexture = planar.get();
  // A factor of 2.5 must appear as the constant (2.5, 2.5, 0, 0), while a factor of 1 must bind no
  // such constant, since multiplying by it would change nothing.
  for (float k : {2.5f, 1.0f}) {
    CMaterialDesc d;
    d.reflection.on = true;
    d.reflection.distortion = k;
    // The offsets differ from both factors, so this constant cannot be mistaken for the scale that
    // is searched for.
    d.dudv = SL::constantNode(0.1f, 0.2f, 0.0f, 0.0f);
    Util::CSmartPtr<CMaterial> material(new CMaterial(d));
    SL::CShader* pass = material->getReflectionPass(context, 0, 0);
    ASSERT_NE(pass, nullptr);
    EXPECT_EQ(hasConstant(constantsOf(pass), k, k, 0.0f, 0.0f), k != 1.0f) << k;
  }
}

}  // namespace
