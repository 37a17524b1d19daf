// Lit materials of the omni light: shaders drawn headless against the CPU value of the same
// lighting, the cache of built shaders, shadow terms and the multi-pass fall-back.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/light_material.h"
#include "engine/lit_material_build.h"
#include "lit_material_fixture.h"
#include "sl/sl_util.h"

namespace {

using Engine::CMaterial;
using Engine::CMaterialDesc;
using Engine::COmniLight;
using Engine::CSceneRenderContext;
using LitTest::CVector;

// Counts the trees built through countingCompiler. SetUp zeroes it for each test, and the cache
// test zeroes it again for each case, so a count of 1 there means one build and no rebuild.
int compiledTrees = 0;

// Stands in for the engine's compiler and passes the work on unchanged, so the shaders drawn are
// real ones and only the count is added.
bool countingCompiler(SL::CNode& root, Util::CSmartPtr<SL::CShader>& entry,
                      Driver3D::IDriver& driver, const SL::CShaderBuildOptions& options,
                      const Engine::CLitMaterialBuild& build) {
  ++compiledTrees;
  return Engine::compileLitTree(root, entry, driver, options, build);
}

// Fails every build that carries a shadow term, as a device whose programs are too short would.
bool shadowedBuildsFail(SL::CNode& root, Util::CSmartPtr<SL::CShader>& entry,
                        Driver3D::IDriver& driver, const SL::CShaderBuildOptions& options,
                        const Engine::CLitMaterialBuild& build) {
  // The real compile still runs, so entry may be filled even when the return value reports
  // failure. A build with shadow mode 0 is reported as good whatever the compile itself returned.
  Engine::compileLitTree(root, entry, driver, options, build);
  return build.shadowMode == 0;
}

// Compiles for real but reports failure each time, with or without a shadow term, so neither the
// combined shader nor the parts of a split one count as built.
bool everyBuildFails(SL::CNode& root, Util::CSmartPtr<SL::CShader>& entry,
                     Driver3D::IDriver& driver, const SL::CShaderBuildOptions& options,
                     const Engine::CLitMaterialBuild& build) {
  Engine::compileLitTree(root, entry, driver, options, build);
  return false;
}

// Puts the counting compiler in place around each test. Tests may install another compiler midway
// without undoing it, because TearDown restores the one saved in SetUp rather than the last one
// set.
class LitMaterialTest : public LitTest::LitMaterialFixture {
 protected:
  void SetUp() override {
    LitMaterialFixture::SetUp();
    // The compiler hook outlives the test object, so the previous one is kept for TearDown;
    // without that, later tests would build through this one.
    previousCompiler = Engine::setLitTreeCompiler(countingCompiler);
    compiledTrees = 0;
  }
  void TearDown() override {
    Engine::setLitTreeCompiler(previousCompiler);
    LitMaterialFixture::TearDown();
  }

  Engine::TLitTreeCompiler previousCompiler = nullptr;
};

// What a case changes from the plain diffuse material under an attenuated omni light.
struct CLitCase {
  const char* name;
  // Edits the engine's side (desc, light, flags, basePass) and the CPU model (lighting) together.
  // A case that touches only the engine's side asserts that its change has no visible effect.
  std::function<void(CMaterialDesc& desc, COmniLight& light, LitTest::CLighting& lighting,
                     uint32_t& flags, bool& basePass)>
      change;
  // Lit by indirect static light (the six faces of the fixture).
  bool indirect = false;
};

// The list runs once per pixel shader model, each time on a fresh light, material and CLighting,
// so a lambda states only its difference from the defaults and builds its nodes and textures anew
// on each run.
const CLitCase LitCases[] = {
    {"plain", [](CMaterialDesc&, COmniLight&, LitTest::CLighting&, uint32_t&, bool&) {}},
    {"attenuation off",
     [](CMaterialDesc&, COmniLight& light, LitTest::CLighting& lighting, uint32_t&, bool&) {
       light.setAttenuationOn(false);
       lighting.attenuation = false;
     }},
    {"specular on",
     [](CMaterialDesc& desc, COmniLight&, LitTest::CLighting& lighting, uint32_t&, bool&) {
       desc.specular_on = true;
       lighting.specular = true;
     }},
    {"render flags 4 drop the highlight",
     [](CMaterialDesc& desc, COmniLight&, LitTest::CLighting&, uint32_t& flags, bool&) {
       // The material asks for a highlight but lighting.specular stays false, so the pixels must
       // match plain diffuse.
       desc.specular_on = true;
       flags = 4;
     }},
    {"normal map",
     [](CMaterialDesc& desc, COmniLight&, LitTest::CLighting& lighting, uint32_t&, bool&) {
       // The vector has unit length (0.36 + 0.64 = 1). With the quad's tangent along +x and its
       // normal along -z, it becomes (0.6, 0, -0.8) in object space.
       desc.normal = SL::constantNode(0.6f, 0.0f, 0.8f, 1.0f);
       lighting.normal = CVector(0.6f, 0.0f, 0.8f);
     }},
    {"render flags 8 drop the normal map",
     [](CMaterialDesc& desc, COmniLight&, LitTest::CLighting&, uint32_t& flags, bool&) {
       desc.normal = SL::constantNode(0.6f, 0.0f, 0.8f, 1.0f);
       flags = 8;
     }},
    {"base pass adds the ambient term",
     [](CMaterialDesc& desc, COmniLight&, LitTest::CLighting& lighting, uint32_t&, bool& basePass) {
       desc.ambient = SL::constantNode(0.25f, 0.25f, 0.5f, 1.0f);
       desc.emissive = SL::constantNode(0.0f, 0.1f, 0.0f, 1.0f);
       basePass = true;
       // Ambient × diffuse plus emissive gives 0.2, 0.25 and 0.2. The CPU model adds this after
       // attenuation and light colour, so neither scales it.
       lighting.base = CVector(0.8f * 0.25f, 0.6f * 0.25f + 0.1f, 0.4f * 0.5f);
     }},
    {"render flags 0x10 drop the base terms",
     [](CMaterialDesc& desc, COmniLight&, LitTest::CLighting&, uint32_t& flags, bool& basePass) {
       desc.ambient = SL::constantNode(0.25f, 0.25f, 0.5f, 1.0f);
       desc.emissive = SL::constantNode(0.0f, 0.1f, 0.0f, 1.0f);
       basePass = true;
       // basePass stays on while lighting.base stays zero, so both the ambient and the emissive
       // term have to vanish.
       flags = 0x10;
     }},
    {"spot with gobo",
     [](CMaterialDesc&, COmniLight& light, LitTest::CLighting& lighting, uint32_t&, bool&) {
       light.setSpotMode(COmniLight::SpotOn);
       // The cube has one colour on each face, so the expected factor is the same for each pixel,
       // whichever direction the lookup takes.
       light.setSpotTexture(new Driver3D::CCubicTextureProc(
           new LitTest::CFlatCube(Util::CRGBA(255, 128, 64, 255)), 8, "lit test gobo"));
       lighting.factor = CVector(1.0f, 128 / 255.0f, 64 / 255.0f);
     }},
    {"spot without gobo", [](CMaterialDesc&, COmniLight& light, LitTest::CLighting&, uint32_t&,
                             bool&) { light.setSpotMode(COmniLight::SpotOn); }},
    {"light material without colour",
     [](CMaterialDesc&, COmniLight& light, LitTest::CLighting& lighting, uint32_t&, bool&) {
       // The false leaves attenuation on and the true drops the light's colour. The CPU side
       // therefore multiplies by the node's value in place of lightColour.
       light.setLightMaterial(
           new Engine::CLightMaterial(SL::constantNode(0.5f, 1.0f, 0.75f, 1.0f), false, true));
       lighting.factor = CVector(0.5f, 1.0f, 0.75f);
       lighting.colourOn = false;
     }},
    {"direct lighting factor",
     [](CMaterialDesc& desc, COmniLight&, LitTest::CLighting& lighting, uint32_t&, bool&) {
       desc.direct_lighting_factor = SL::constantNode(0.5f);
       lighting.factor = CVector(0.5f, 0.5f, 0.5f);
     }},
    {"indirect light in the base pass",
     [](CMaterialDesc& desc, COmniLight&, LitTest::CLighting& lighting, uint32_t&, bool& basePass) {
       // Replaced by the indirect term.
       desc.ambient = SL::constantNode(1.0f);
       // With ambient at 1, a base that still added it would reach at least 0.8, 0.6, 0.4. The
       // indirect term alone gives 0.16, 0.18, 0.16.
       basePass = true;
       // The quad faces -z: the face seen from +z lights it.
       lighting.base = CVector(0.8f * 0.2f, 0.6f * 0.3f, 0.4f * 0.4f);
     },
     true},
};

// A pixel shader model with the error allowed per colour channel, in steps of 0 to 255.
struct CPixelModel {
  int model;
  float tolerance;
};

TEST_F(LitMaterialTest, LitShadersGiveTheCpuValueAndAreBuiltOnce) {
  // Pixel shaders 1.4 read unit vectors and highlights from 8-bit cube maps.
  for (const CPixelModel& ps : {CPixelModel{CSceneRenderContext::PixelShader20, 2.5f},
                                CPixelModel{CSceneRenderContext::PixelShader14, 8.0f}}) {
    context.setPixelShaderModel(ps.model);
    for (const CLitCase& litCase : LitCases) {
      const std::string what = std::string(litCase.name) +
                               (ps.model == CSceneRenderContext::PixelShader14 ? " (ps 1.4)" : "");
      // A new light for each case, so that spot mode, gobo, light material and attenuation do not
      // carry over from the case before.
      light = std::make_unique<COmniLight>();
      lighting = LitTest::CLighting();
      // Must follow the reset above, which clears ps14. It selects the interpolated tangent-space
      // vectors and the power-function highlight in expected().
      lighting.ps14 = ps.model == CSceneRenderContext::PixelShader14;
      Util::CSmartPtr<CMaterial> material = litMaterial();
      uint32_t flags = 0;
      bool basePass = false;
      // Runs before the first lookup, since the shader is built from the desc and the flags at
      // that point and is then found again in the cache.
      litCase.change(material->desc, *light, lighting, flags, basePass);
      setRenderFlags(flags);
      SL::CShadingContext& sc = context.getShadingContext();
      // No lighting pass runs here, so the test itself puts the values that the spot and indirect
      // terms read into the context.
      sc.SpotTexture = light->getProjectedTexture();
      sc.SpotMatrix = Util::CMatrix34::Identity;
      // Only face 4 carries the expected colour. The others have no blue and a green of 0.1, so a
      // shader reading the wrong face misses blue by about 41 steps (0.4 × 0.4 × 255).
      for (int face = 0; face < 6; ++face)
        sc.IndirectLight[face] = face == 4 ? Util::CVector4(0.2f, 0.3f, 0.4f, 1.0f)
                                           : Util::CVector4(0.05f * face, 0.1f, 0.0f, 1.0f);
      sc.IndirectLightFactor = Util::CVector4(1, 1, 1, 1);
      auto lit = [&] {
        return light->getLitMaterial(material, context, basePass, true, true, false,
                                     litCase.indirect, quad.get(), 0);
      };

      // Reset just before the first lookup, so the two checks below see this case's builds alone:
      // one for the first call and none for the second.
      compiledTrees = 0;
      SL::CShader* shader = lit();
      ASSERT_NE(shader, nullptr) << what;
      EXPECT_EQ(compiledTrees, 1) << what;
      expectLit(drawQuad(shader), ps.tolerance, what.c_str());
      // The next frame finds it.
      EXPECT_EQ(lit(), shader) << what;
      EXPECT_EQ(compiledTrees, 1) << what;
      // The next case replaces the light, so the context must not go on pointing at this one's
      // gobo.
      sc.SpotTexture = nullptr;
    }
  }
}

// Each case lights with a fresh material; the key its shader is cached under.
struct CKeyCase {
  const char* name;
  std::function<void(COmniLight& light, uint32_t& flags, bool& basePass, bool& indirect)> change;
  // Read from the cases below: the plain light gives 0x1A0. Flags 4 take away 0x100, flags 8 take
  // away 0x80 and attenuation off takes away 0x20. A textured spot adds 0x10, indirect light 0x40
  // and a base pass 3, of which flags 0x10 take back 1. The bits follow the light and the flags,
  // not the material: 0x100 is set although these materials have no highlight.
  uint32_t key;
};

TEST_F(LitMaterialTest, PassKeySeparatesWhatTheShadersDiffer) {
  const CKeyCase cases[] = {
      {"omni light", [](COmniLight&, uint32_t&, bool&, bool&) {}, 0x1A0},
      {"base pass", [](COmniLight&, uint32_t&, bool& base, bool&) { base = true; }, 0x1A3},
      {"base pass without light maps",
       [](COmniLight&, uint32_t& flags, bool& base, bool&) {
         base = true;
         flags = 0x10;
       },
       0x1A2},
      {"no specular", [](COmniLight&, uint32_t& flags, bool&, bool&) { flags = 4; }, 0xA0},
      {"no normal maps", [](COmniLight&, uint32_t& flags, bool&, bool&) { flags = 8; }, 0x120},
      {"attenuation off",
       [](COmniLight& omni, uint32_t&, bool&, bool&) { omni.setAttenuationOn(false); }, 0x180},
      {"light material switches attenuation off",
       [](COmniLight& omni, uint32_t&, bool&, bool&) {
         // Attenuation switched off by the light material gives the same key as the light's own
         // switch, so the key holds the outcome and not its source.
         omni.setLightMaterial(new Engine::CLightMaterial(SL::constantNode(1.0f), true, false));
       },
       0x180},
      {"indirect light", [](COmniLight&, uint32_t&, bool&, bool& indirect) { indirect = true; },
       0x1E0},
      {"spot without texture",
       [](COmniLight& omni, uint32_t&, bool&, bool&) { omni.setSpotMode(COmniLight::SpotOn); },
       0x1A0},
      {"textured spot",
       [](COmniLight& omni, uint32_t&, bool&, bool&) {
         // Spot mode alone leaves the key at 0x1A0, as the case above shows; it is the texture
         // that adds 0x10.
         omni.setSpotMode(COmniLight::SpotOn);
         omni.setSpotTexture(new Driver3D::CCubicTextureProc(
             new LitTest::CFlatCube(Util::CRGBA(255, 255, 255, 255)), 8, "lit test white"));
       },
       0x1B0},
  };
  for (const CKeyCase& keyCase : cases) {
    light = std::make_unique<COmniLight>();
    Util::CSmartPtr<CMaterial> material = litMaterial();
    uint32_t flags = 0;
    bool basePass = false, indirect = false;
    keyCase.change(*light, flags, basePass, indirect);
    setRenderFlags(flags);
    // The returned shader is not needed. The call is made for the slot it fills in the material.
    light->getLitMaterial(material, context, basePass, true, true, false, indirect, quad.get(), 0);
    // The whole list is compared, so a second filled slot fails the case as surely as a wrong key.
    // The 0 is the shadow mode of an unshadowed draw.
    const std::vector<std::pair<uint32_t, uint32_t>> want = {{keyCase.key, 0u}};
    EXPECT_EQ(LitTest::filledSlots(*material), want) << keyCase.name;
  }
}

// The shadow technique shows up only in the second half of the slot pair. The pass key stays 0x1A0
// throughout, for the spot too, since it has no texture.
TEST_F(LitMaterialTest, ShadowModeIndexOfTheDraw) {
  const struct {
    int mode;
    bool spot;
    bool shadowed;
    uint32_t index;
  } cases[] = {
      {1, false, true, 1},  // stencil volumes
      {1, false, false, 0},
      {6, true, true, 6},  // a spot's shadow map
      // An omni light has no frustum to take a shadow map from: it lights unshadowed.
      {8, false, true, 0},
      {42, false, true, 0},  // no such technique
  };
  for (const auto& c : cases) {
    light = std::make_unique<COmniLight>();
    light->setShadowMode(c.mode);
    if (c.spot) light->setSpotMode(COmniLight::SpotOn);
    Util::CSmartPtr<CMaterial> material = litMaterial();
    // Mode and shadowed flag both count: mode 1 fills slot 1 when the draw is shadowed and slot 0
    // when it is not.
    litShader(material, false, true, c.shadowed);
    const std::vector<std::pair<uint32_t, uint32_t>> want = {{0x1A0u, c.index}};
    EXPECT_EQ(LitTest::filledSlots(*material), want) << "mode " << c.mode;
  }
}

TEST_F(LitMaterialTest, OneRecordPerLightAndSkinVariant) {
  Util::CSmartPtr<CMaterial> material = litMaterial();
  auto other = std::make_unique<COmniLight>();
  SL::CShader* first = litShader(material);
  SL::CShader* second =
      other->getLitMaterial(material, context, false, true, true, false, false, quad.get(), 0);
  // Same light and material but skin variant 1, which has its own list of records, so nothing
  // built for variant 0 is reused.
  SL::CShader* skinned =
      light->getLitMaterial(material, context, false, true, true, false, false, quad.get(), 1);
  EXPECT_NE(first, second);
  EXPECT_NE(first, skinned);
  // These sizes are asserted, not just expected, because the lines below index into the lists.
  ASSERT_EQ(material->litMaterials[0].size(), 2u);
  ASSERT_EQ(material->litMaterials[1].size(), 1u);
  EXPECT_EQ(material->litMaterials[0][0]->light.get(), light.get());
  EXPECT_EQ(material->litMaterials[0][1]->light.get(), other.get());
  EXPECT_EQ(material->litMaterials[1][0]->light.get(), light.get());

  // A light that went leaves a record that no light matches.
  other.reset();
  // The record stays in the list and its light reads as null, so it does not dangle.
  EXPECT_EQ(material->litMaterials[0][1]->light.get(), nullptr);
  // The new light may get the address of the one just freed. A third record shows that it is not
  // taken for the old light.
  auto third = std::make_unique<COmniLight>();
  third->getLitMaterial(material, context, false, true, true, false, false, quad.get(), 0);
  EXPECT_EQ(material->litMaterials[0].size(), 3u);
  // The first light still finds its own shader after the list has grown and a neighbour's record
  // has gone dead.
  EXPECT_EQ(litShader(material), first);
}

TEST_F(LitMaterialTest, WithoutLightPassTheBasePassOfThePart) {
  CMaterialDesc desc;
  desc.diffuse = SL::constantNode(0.5f);
  desc.ambient = SL::constantNode(0.5f);
  Util::CSmartPtr<CMaterial> material = new CMaterial(desc);
  // With the light pass off there is nothing for the light to add, so the call hands back the pass
  // that the material keeps for itself: the ambient pass here, the indirect one below.
  EXPECT_EQ(
      light->getLitMaterial(material, context, true, false, true, false, false, quad.get(), 0),
      material->getAmbientPass(context, LitTest::QuadFormat, 0));
  EXPECT_EQ(light->getLitMaterial(material, context, true, false, true, false, true, quad.get(), 1),
            material->getIndirectLitPass(context, LitTest::QuadFormat, 1, true, true));
  // The base pass alone leaves no shader in the light's slots for skin variant 0.
  EXPECT_TRUE(LitTest::filledSlots(*material).empty());
}

TEST_F(LitMaterialTest, AnisotropicTableWithoutTangentSpaceLightsLikePlainDiffuse) {
  for (const CPixelModel& ps : {CPixelModel{CSceneRenderContext::PixelShader20, 2.5f},
                                CPixelModel{CSceneRenderContext::PixelShader14, 8.0f}}) {
    context.setPixelShaderModel(ps.model);
    light = std::make_unique<COmniLight>();
    // ps14 stays false for both models, so the expected value comes from the object-space terms
    // even under pixel shaders 1.4.
    lighting = LitTest::CLighting();
    Util::CSmartPtr<CMaterial> material = litMaterial();
    // CLighting has no field for this table, so a match with the CPU value means that it had no
    // effect.
    material->desc.aniso_tex =
        LitTest::makeTexture(4, 4, [](uint32_t, uint32_t) { return Util::CRGBA(9, 9, 9, 255); });
    SL::CShader* shader = litShader(material, false, false);
    expectLit(drawQuad(shader), ps.tolerance, "anisotropic table without tangent space");
  }
}

// A spot whose shadow map (16 × 16, colour-packed) keeps the far plane in its left half and
// depth 0 in its right half, against fragments at depth 0.5: the right half of the quad is in
// shadow, the boundary near x = 0.
class LitShadowMapTest : public LitMaterialTest {
 protected:
  static constexpr uint32_t MapSize = 16;

  void SetUp() override {
    LitMaterialTest::SetUp();
    // Selects the colour-packed map, which is the form the texture below is written in.
    context.setHardwareShadowMaps(false);
    map = LitTest::makeTexture(MapSize, MapSize, [](uint32_t x, uint32_t) {
      return x < MapSize / 2 ? Util::CRGBA(0, 255, 0, 255) : Util::CRGBA(0, 0, 0, 255);
    });
    driver->uploadTexture(map);
    // drawQuad calls this after setLightValues and before the draw, so each draw through it sees
    // the map. Code that draws without drawQuad must call setShadowValues itself.
    beforeDraw = [this] { setShadowValues(); };
  }
  // Drops the map together with the quad, light and scene. Otherwise it would live on until the
  // fixture object itself is destroyed.
  void releaseDrawnObjects() override {
    map = nullptr;
    LitMaterialTest::releaseDrawnObjects();
  }

  void setShadowValues() {
    SL::CShadingContext& sc = context.getShadingContext();
    sc.ShadowMap = map.get();
    sc.SpotMatrix = Util::CMatrix34::Identity;
    // Moves the quad from z = 0.5 to z = 1, so that dividing by z leaves x and y as they are.
    sc.SpotMatrix.setTrans(CVector(0, 0, 0.5f));
    for (int i = 0; i < 4; ++i)
      sc.ModelViewRows[i] = Util::CVector4(i == 0, i == 1, i == 2, i == 3);
    // Only the constant part is set, so each point of the quad gets depth 0.5, between the two
    // depths stored in the map.
    sc.SpotDepthRow = Util::CVector4(0, 0, 0, 0.5f);
  }

  // Makes a new light, so call it before litShader: shaders are cached per light. Spot mode is
  // needed because an omni light resolves a map mode to unshadowed.
  void useShadowMap(int mode) {
    light = std::make_unique<COmniLight>();
    light->setSpotMode(COmniLight::SpotOn);
    light->setShadowMode(mode);
  }

  // The share of the filter's taps that find the stored depth not nearer than the fragment's,
  // with the map coordinates the colour-packed light matrix gives the quad's point p.
  static float litShare(const CVector& p, int taps) {
    // Horizontal tap offsets in texels, ordered so that the first 1, 5, 9, 13 or 21 entries form
    // each filter. Vertical offsets are left out because the map varies only along x. Taps beyond
    // the edge need no clamping here, since they fall on the same side as the edge texel.
    static const int Dx[] = {0, 1, 0, -1, 0, 1, 1, -1, -1, 0, 2, 0, -2, -2, -1, 1, 2, 2, 1, -1, -2};
    const float su = 1 + 0.9f / MapSize;
    // At p.x = 0, su is 1.05625 and u is about 0.514, or 8.2 texels. The centre tap lands on texel
    // 8, which is dark. Of five taps only the one at offset -1 reaches lit texel 7, so the share
    // is 0.2.
    const float u = (p.x + 0.5f + 0.5f * su) / 2;
    int lit = 0;
    for (int i = 0; i < taps; ++i)
      if (std::floor(u * MapSize + Dx[i]) < MapSize / 2) ++lit;
    return float(lit) / float(taps);
  }

  // Across the boundary, every pixel of one row.
  void expectShadowed(const std::vector<uint32_t>& pixels, int taps, const char* what,
                      float tolerance = 2.5f) {
    const int py = Driver3DTest::FixtureHeight / 2;
    for (int px = 16; px < 48; ++px) {
      const CVector p = positionOf(px, py);
      // expected() reads the lighting member, so the share is written there for one pixel and then
      // undone. It replaces any factor a test had set, while lighting.base is added afterwards and
      // stays unshadowed.
      const LitTest::CLighting unshadowed = lighting;
      const float share = litShare(p, taps);
      lighting.factor = CVector(share, share, share);
      const CVector want = expected(p);
      lighting = unshadowed;
      const CVector got = channels(at(pixels, px, py));
      EXPECT_NEAR(got.x, want.x, tolerance) << what << " red at " << px;
      EXPECT_NEAR(got.y, want.y, tolerance) << what << " green at " << px;
      EXPECT_NEAR(got.z, want.z, tolerance) << what << " blue at " << px;
    }
  }

  Util::CSmartPtr<Driver3D::CTexture> map;
};

TEST_F(LitShadowMapTest, FilterAveragesItsTaps) {
  // Indexed by mode - ShadowMap1, so the order must follow the map modes from ShadowMap1 to
  // ShadowMap21.
  const int taps[] = {1, 5, 9, 13, 21};
  for (int mode = COmniLight::ShadowMap1; mode <= COmniLight::ShadowMap21; ++mode) {
    useShadowMap(mode);
    Util::CSmartPtr<CMaterial> material = litMaterial();
    SL::CShader* shader = litShader(material, false, true, true);
    const std::vector<std::pair<uint32_t, uint32_t>> slot = {{0x1A0u, uint32_t(mode)}};
    EXPECT_EQ(LitTest::filledSlots(*material), slot);
    const std::string what = "mode " + std::to_string(mode);
    expectShadowed(drawQuad(shader), taps[mode - COmniLight::ShadowMap1], what.c_str());
  }
  // Pixel shaders 1.4 take the centre tap alone, whatever the map mode asked.
  context.setPixelShaderModel(CSceneRenderContext::PixelShader14);
  lighting.ps14 = true;
  useShadowMap(COmniLight::ShadowMap21);
  Util::CSmartPtr<CMaterial> material = litMaterial();
  expectShadowed(drawQuad(litShader(material, false, true, true)), 1, "ps 1.4", 8.0f);
}

TEST_F(LitShadowMapTest, HardwareSwitchNeedsDepthTextures) {
  if (driver->getCaps().depthTextures) GTEST_SKIP() << "the device has depth textures";
  // Switched on, but the device cannot compare depths: the colour-packed map is read.
  context.setHardwareShadowMaps(true);
  // The expected five taps below belong to this mode, so the two numbers must change together.
  useShadowMap(5);
  Util::CSmartPtr<CMaterial> material = litMaterial();
  expectShadowed(drawQuad(litShader(material, false, true, true)), 5, "hardware switch on");
}

TEST_F(LitShadowMapTest, MultiPassFallBackDrawsTheCombinedResult) {
  useShadowMap(COmniLight::ShadowMap21);
  // Diffuse × the ambient set two lines below: 0.2, 0.15, 0.2. The two must be kept in step.
  lighting.base = CVector(0.8f * 0.25f, 0.6f * 0.25f, 0.4f * 0.5f);
  Util::CSmartPtr<CMaterial> material = litMaterial();
  material->desc.ambient = SL::constantNode(0.25f, 0.25f, 0.5f, 1.0f);
  SL::CShader* combined = litShader(material, true, true, true);
  // The reference has to be a true one-pass shader; if it were split already, the comparison would
  // prove nothing.
  ASSERT_FALSE(combined->hasSingleVariant());
  const std::vector<uint32_t> want = drawQuad(combined);

  Engine::setLitTreeCompiler(shadowedBuildsFail);
  // A second material is needed because the first already holds the combined shader in its slot
  // and would return it without building.
  Util::CSmartPtr<CMaterial> twin = litMaterial();
  twin->desc.ambient = material->desc.ambient;
  auto* multiPass = dynamic_cast<SL::CShaderShadeTree*>(litShader(twin, true, true, true));
  ASSERT_NE(multiPass, nullptr);
  ASSERT_TRUE(multiPass->hasSingleVariant());
  ASSERT_TRUE(multiPass->hasAlternateVariants());
  // 8 is the alpha bit alone, so the shadow sweep leaves the base colour already drawn untouched.
  EXPECT_EQ(multiPass->variants[Engine::LitShadowVariant].stateBlock.colorWriteMask, 8u);
  for (int variant : {int(Engine::LitShadowVariant), int(Engine::LitBaseVariantFogged),
                      int(Engine::LitBaseVariantUnfogged), int(SL::CShaderShadeTree::Fogged)}) {
    const Driver3D::CStateBlock& block = multiPass->variants[variant].stateBlock;
    EXPECT_EQ(block.cullMode, Driver3D::CullCounterClockwise) << variant;
    // The sweeps draw the same triangles over one another, so none of them needs to write depth
    // again.
    EXPECT_FALSE(block.hasFlag(Driver3D::CStateBlock::FlagZWrite)) << variant;
  }

  // The light pass's three sweeps: base terms, the shadow term into destination alpha, then
  // the light weighted by it.
  beginFrame();
  // The frame is drawn by hand, not through drawQuad, so the light and shadow values must be set
  // here.
  setLightValues();
  setShadowValues();
  multiPass->enableAlternateVariants();
  drawWith(multiPass);
  multiPass->disableAlternateVariants();
  // Comes after the base terms and before the light, which reads the share this sweep leaves in
  // destination alpha.
  multiPass->enableSingleVariant();
  drawWith(multiPass);
  multiPass->disableSingleVariant();
  // Both the fogged and the unfogged block are changed, so the blend holds whichever one the draw
  // uses. The result is light × alpha + what is there: with 8 of 21 taps lit, base + 0.38 × light.
  for (bool unfogged : {false, true}) {
    Driver3D::CStateBlock& block = multiPass->getStateBlock(unfogged);
    block.setBlend(true);
    block.setBlendFactors(Driver3D::BlendDestAlpha, Driver3D::BlendOne);
  }
  drawWith(multiPass);
  const std::vector<uint32_t> got = endFrame();
  const int py = Driver3DTest::FixtureHeight / 2;
  // Covers the full row, lit side, boundary and shadow. The share passes through 8-bit alpha here,
  // so a small difference from the one-pass result is allowed.
  for (int px = 0; px < Driver3DTest::FixtureWidth; ++px) {
    const CVector a = channels(at(got, px, py)), b = channels(at(want, px, py));
    EXPECT_NEAR(a.x, b.x, 2.0f) << px;
    EXPECT_NEAR(a.y, b.y, 2.0f) << px;
    EXPECT_NEAR(a.z, b.z, 2.0f) << px;
  }
  // The combined result itself: the base terms everywhere, the light where the map lets it.
  expectShadowed(want, 21, "combined");
}

TEST_F(LitShadowMapTest, FallBackKeepsTheEntryUnlessEveryPartCompiled) {
  Engine::setLitTreeCompiler(everyBuildFails);
  for (int mode : {int(COmniLight::ShadowStencil), int(COmniLight::ShadowMap1)}) {
    useShadowMap(mode);
    Util::CSmartPtr<CMaterial> material = litMaterial();
    SL::CShader* shader = litShader(material, true, true, true);
    ASSERT_NE(shader, nullptr);
    // When the parts fail as well, the shader must not claim a single variant, or it would be
    // drawn in sweeps that were never built.
    EXPECT_FALSE(shader->hasSingleVariant()) << mode;
    // Looked up, not built again.
    EXPECT_EQ(litShader(material, true, true, true), shader);
  }
}

TEST_F(LitMaterialTest, PenumbraWedgeBufferDecodes) {
  light->setShadowMode(COmniLight::ShadowPenumbraWedges);
  // Checked first, because a mode that resolved to something else would leave the buffer unread
  // and make the comparison below meaningless.
  ASSERT_EQ(light->resolveShadowMode(context), COmniLight::ShadowPenumbraWedges);
  // (200 - 128) / 255 + 4 (140 - 128) / 255 of light.
  Util::CSmartPtr<Driver3D::CTexture> buffer = LitTest::makeTexture(
      4, 4, [](uint32_t, uint32_t) { return Util::CRGBA(200, 140, 128, 128); });
  driver->uploadTexture(buffer);
  // Captures the local buffer by reference, so this hook may run only while the test body does.
  // The back buffer size goes with it, since the buffer covers the screen.
  beforeDraw = [&] {
    SL::CShadingContext& sc = context.getShadingContext();
    sc.VBuffer = buffer.get();
    sc.BackBufferWidth = Driver3DTest::FixtureWidth;
    sc.BackBufferHeight = Driver3DTest::FixtureHeight;
  };
  // (72 + 48) / 255 is about 0.47. The buffer is uniform, so one factor holds for the whole quad
  // and expectLit can check it.
  const float share = (72 + 4 * 12) / 255.0f;
  lighting.factor = CVector(share, share, share);
  Util::CSmartPtr<CMaterial> material = litMaterial();
  expectLit(drawQuad(litShader(material, false, true, true)), 2.5f, "penumbra wedges");
  // The buffer goes with this scope, so the context must let go of it first.
  context.getShadingContext().VBuffer = nullptr;
}

}  // namespace
