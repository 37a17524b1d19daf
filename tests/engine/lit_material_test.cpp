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

int compiledTrees = 0;

bool countingCompiler(SL::CNode& root, Util::CSmartPtr<SL::CShader>& entry,
                      Driver3D::IDriver& driver, const SL::CShaderBuildOptions& options,
                      const Engine::CLitMaterialBuild& build) {
  ++compiledTrees;
  return Engine::compileLitTree(root, entry, driver, options, build);
}

class LitMaterialTest : public LitTest::LitMaterialFixture {
 protected:
  void SetUp() override {
    LitMaterialFixture::SetUp();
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
  std::function<void(CMaterialDesc& desc, COmniLight& light, LitTest::CLighting& lighting,
                     uint32_t& flags, bool& basePass)>
      change;
};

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
       desc.specular_on = true;
       flags = 4;
     }},
    {"normal map",
     [](CMaterialDesc& desc, COmniLight&, LitTest::CLighting& lighting, uint32_t&, bool&) {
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
       lighting.base = CVector(0.8f * 0.25f, 0.6f * 0.25f + 0.1f, 0.4f * 0.5f);
     }},
    {"render flags 0x10 drop the base terms",
     [](CMaterialDesc& desc, COmniLight&, LitTest::CLighting&, uint32_t& flags, bool& basePass) {
       desc.ambient = SL::constantNode(0.25f, 0.25f, 0.5f, 1.0f);
       desc.emissive = SL::constantNode(0.0f, 0.1f, 0.0f, 1.0f);
       basePass = true;
       flags = 0x10;
     }},
    {"spot with gobo",
     [](CMaterialDesc&, COmniLight& light, LitTest::CLighting& lighting, uint32_t&, bool&) {
       light.setSpotMode(COmniLight::SpotOn);
       light.setSpotTexture(new Driver3D::CCubicTextureProc(
           new LitTest::CFlatCube(Util::CRGBA(255, 128, 64, 255)), 8, "lit test gobo"));
       lighting.factor = CVector(1.0f, 128 / 255.0f, 64 / 255.0f);
     }},
    {"spot without gobo", [](CMaterialDesc&, COmniLight& light, LitTest::CLighting&, uint32_t&,
                             bool&) { light.setSpotMode(COmniLight::SpotOn); }},
    {"light material without colour",
     [](CMaterialDesc&, COmniLight& light, LitTest::CLighting& lighting, uint32_t&, bool&) {
       light.setLightMaterial(
           new Engine::CLightMaterial(SL::constantNode(0.5f, 1.0f, 0.75f, 1.0f), false, true));
       lighting.factor = CVector(0.5f, 1.0f, 0.75f);
       lighting.colourOn = false;
     }},
};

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
      light = std::make_unique<COmniLight>();
      lighting = LitTest::CLighting();
      lighting.ps14 = ps.model == CSceneRenderContext::PixelShader14;
      Util::CSmartPtr<CMaterial> material = litMaterial();
      uint32_t flags = 0;
      bool basePass = false;
      litCase.change(material->desc, *light, lighting, flags, basePass);
      setRenderFlags(flags);
      SL::CShadingContext& sc = context.getShadingContext();
      sc.SpotTexture = light->getProjectedTexture();
      sc.SpotMatrix = Util::CMatrix34::Identity;

      compiledTrees = 0;
      SL::CShader* shader = litShader(material, basePass);
      ASSERT_NE(shader, nullptr) << what;
      EXPECT_EQ(compiledTrees, 1) << what;
      expectLit(drawQuad(shader), ps.tolerance, what.c_str());
      // The next frame finds it.
      EXPECT_EQ(litShader(material, basePass), shader) << what;
      EXPECT_EQ(compiledTrees, 1) << what;
      sc.SpotTexture = nullptr;
    }
  }
}

// Each case lights with a fresh material; the key its shader is cached under.
struct CKeyCase {
  const char* name;
  std::function<void(COmniLight& light, uint32_t& flags, bool& basePass, bool& indirect)> change;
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
    light->getLitMaterial(material, context, basePass, true, true, false, indirect, quad.get(), 0);
    const std::vector<std::pair<uint32_t, uint32_t>> want = {{keyCase.key, 0u}};
    EXPECT_EQ(LitTest::filledSlots(*material), want) << keyCase.name;
  }
}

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
  SL::CShader* skinned =
      light->getLitMaterial(material, context, false, true, true, false, false, quad.get(), 1);
  EXPECT_NE(first, second);
  EXPECT_NE(first, skinned);
  ASSERT_EQ(material->litMaterials[0].size(), 2u);
  ASSERT_EQ(material->litMaterials[1].size(), 1u);
  EXPECT_EQ(material->litMaterials[0][0]->light.get(), light.get());
  EXPECT_EQ(material->litMaterials[0][1]->light.get(), other.get());
  EXPECT_EQ(material->litMaterials[1][0]->light.get(), light.get());

  // A light that went leaves a record that no light matches.
  other.reset();
  EXPECT_EQ(material->litMaterials[0][1]->light.get(), nullptr);
  auto third = std::make_unique<COmniLight>();
  third->getLitMaterial(material, context, false, true, true, false, false, quad.get(), 0);
  EXPECT_EQ(material->litMaterials[0].size(), 3u);
  EXPECT_EQ(litShader(material), first);
}

TEST_F(LitMaterialTest, WithoutLightPassTheBasePassOfThePart) {
  CMaterialDesc desc;
  desc.diffuse = SL::constantNode(0.5f);
  desc.ambient = SL::constantNode(0.5f);
  Util::CSmartPtr<CMaterial> material = new CMaterial(desc);
  EXPECT_EQ(
      light->getLitMaterial(material, context, true, false, true, false, false, quad.get(), 0),
      material->getAmbientPass(context, LitTest::QuadFormat, 0));
  EXPECT_EQ(light->getLitMaterial(material, context, true, false, true, false, true, quad.get(), 1),
            material->getIndirectLitPass(context, LitTest::QuadFormat, 1, true, true));
  EXPECT_TRUE(LitTest::filledSlots(*material).empty());
}

TEST_F(LitMaterialTest, AnisotropicTableWithoutTangentSpaceLightsLikePlainDiffuse) {
  for (const CPixelModel& ps : {CPixelModel{CSceneRenderContext::PixelShader20, 2.5f},
                                CPixelModel{CSceneRenderContext::PixelShader14, 8.0f}}) {
    context.setPixelShaderModel(ps.model);
    light = std::make_unique<COmniLight>();
    lighting = LitTest::CLighting();
    Util::CSmartPtr<CMaterial> material = litMaterial();
    material->desc.aniso_tex =
        LitTest::makeTexture(4, 4, [](uint32_t, uint32_t) { return Util::CRGBA(9, 9, 9, 255); });
    SL::CShader* shader = litShader(material, false, false);
    expectLit(drawQuad(shader), ps.tolerance, "anisotropic table without tangent space");
  }
}

}  // namespace
