// Shade-tree shaders: which pass variant a draw uses, what its setup uploads and in which
// order, and what compile touches.
#include <gtest/gtest.h>

#include <stdexcept>

#include "driver3d/driver_textures.h"
#include "fake_texture.h"
#include "program_fixture.h"
#include "sl/node.h"
#include "sl/shader.h"
#include "sl/shader_build_options.h"
#include "sl/shader_params.h"
#include "sl/sl_util.h"

using namespace SL;
using SLTest::CFakeShaderTexture;
using Util::CSmartPtr;

namespace {

// A constant that says it fills more registers than the setup's scratch holds.
class CHugeParam : public TShaderParam<CHugeParam, 0x5F1E0003, 0x5F1E0004> {
 public:
  static constexpr const char* StreamName = "CHugeParam";
  // The count alone has to make setup skip this parameter, since getValue writes nothing that a
  // test could look for.
  int getUsedSize(const CShadingContext&) const override { return 300; }
  bool sameData(const CHugeParam&) const { return true; }
  void getValue(const CShadingContext&, Util::CVector4*) const override { ++reads; }
  void serial(Util::IMStream&) override {}
  // Counts calls to getValue; mutable because that method is const.
  mutable int reads = 0;
};

// Keeps the node tree and its shader together for one test, so a test can build further variants
// from the same tree later on.
class ShaderShadeTreeTest : public SLTest::ProgramFixture {
 protected:
  // The returned reference points into the shader member and lasts until that is replaced. A false
  // expectSuccess covers builds that report failure yet still leave a shader behind, which is why
  // the cast happens in both cases.
  CShaderShadeTree& build(CNode* tree, bool expectSuccess = true) {
    root = tree;
    EXPECT_EQ(expectSuccess, root->buildShader(shader, *driver, CShaderBuildOptions()));
    return static_cast<CShaderShadeTree&>(*shader);
  }
  // Fills the variants a light would.
  void buildLightVariants(CShaderShadeTree& s) {
    // buildShader fills just the first two variants. Of these three, only the unfogged alternate
    // is built without fog; the single variant gets it.
    for (int v : {CShaderShadeTree::Single, CShaderShadeTree::AlternateFogged,
                  CShaderShadeTree::AlternateUnfogged})
      EXPECT_TRUE(root->buildProgram(
          s.variants[v], *driver, v != CShaderShadeTree::AlternateUnfogged, CShaderBuildOptions()));
  }
  // Identifies the variant by the address of the bound vertex shader, and gives -1 when the bound
  // one belongs to none of them.
  int boundVariant(CShaderShadeTree& s) {
    for (int v = 0; v < CShaderShadeTree::NumVariants; ++v)
      if (programs().boundVertexShader == &s.variants[v].vertexShader) return v;
    return -1;
  }

  // Held here because buildLightVariants needs the tree after build has returned.
  CSmartPtr<CNode> root;
  CSmartPtr<CShader> shader;
};

// A fog register of -1 marks a variant that takes no fog vector. The single and alternate queries
// turn true only once those variants have been built.
TEST_F(ShaderShadeTreeTest, BuildFillsTheFoggedAndUnfoggedVariants) {
  CShaderShadeTree& s = build(constantNode(1));
  EXPECT_TRUE(s.variants[CShaderShadeTree::Fogged].isBuilt());
  EXPECT_TRUE(s.variants[CShaderShadeTree::Unfogged].isBuilt());
  EXPECT_GE(s.variants[CShaderShadeTree::Fogged].fogGradientRegister, 0);
  EXPECT_EQ(-1, s.variants[CShaderShadeTree::Unfogged].fogGradientRegister);
  EXPECT_FALSE(s.hasSingleVariant());
  EXPECT_FALSE(s.hasAlternateVariants());
  buildLightVariants(s);
  EXPECT_TRUE(s.hasSingleVariant());
  EXPECT_TRUE(s.hasAlternateVariants());
}

TEST_F(ShaderShadeTreeTest, SetupChoosesTheVariantBySwitchesAndFog) {
  CShaderShadeTree& s = build(constantNode(1));
  buildLightVariants(s);
  struct Case {
    bool single, alternate, fog;
    int variant;
  };
  // The single switch wins over both the alternate switch and fog, as the fourth case shows.
  // Otherwise the alternate switch moves the choice from 0 or 1 to 3 or 4, and fog picks the lower
  // of the pair.
  for (const Case& c :
       {Case{false, false, true, 0}, Case{false, false, false, 1}, Case{true, false, true, 2},
        Case{true, true, false, 2}, Case{false, true, true, 3}, Case{false, true, false, 4}}) {
    // Both switches are set in every round because the shader is shared and keeps them from the
    // case before.
    c.single ? s.enableSingleVariant() : s.disableSingleVariant();
    c.alternate ? s.enableAlternateVariants() : s.disableAlternateVariants();
    driver->enableFog(c.fog);
    s.setup(*driver, context);
    EXPECT_EQ(c.variant, boundVariant(s)) << c.single << c.alternate << c.fog;
    EXPECT_EQ(&s.variants[c.variant].stateBlock, programs().appliedBlock);
  }
}

// The argument runs opposite to fog: false gives the fogged block and true the unfogged one. The
// base block is that of variant 2, whatever the alternate switch says.
TEST_F(ShaderShadeTreeTest, StateBlocksFollowTheAlternateSwitch) {
  CShaderShadeTree& s = build(constantNode(1));
  EXPECT_EQ(&s.variants[0].stateBlock, &s.getStateBlock(false));
  EXPECT_EQ(&s.variants[1].stateBlock, &s.getStateBlock(true));
  s.enableAlternateVariants();
  EXPECT_EQ(&s.variants[3].stateBlock, &s.getStateBlock(false));
  EXPECT_EQ(&s.variants[4].stateBlock, &s.getStateBlock(true));
  EXPECT_EQ(&s.variants[2].stateBlock, &s.getBaseStateBlock());
}

// Mended: the choice is not checked against what was built, and an empty variant has no
// registers to upload to.
TEST_F(ShaderShadeTreeTest, SetupOfAnUnbuiltVariantIsAnError) {
  CShaderShadeTree& s = build(constantNode(1));
  s.enableAlternateVariants();
  // Cleared so that the check below sees only what setup uploads; the error must come before the
  // first register is written.
  programs().rows.clear();
  EXPECT_THROW(s.setup(*driver, context), std::logic_error);
  EXPECT_TRUE(programs().rows.empty());
}

TEST_F(ShaderShadeTreeTest, SetupUploadsInOrder) {
  // A pixel constant, a vertex constant (the generator's), then the matrix and the fog vector.
  CNode* offset = generatorNode(1, KindInterpolant, TypeFloat3, nullptr, 13, 0,
                                {new CShaderParamConstant(5, 6, 7, 8)});
  // The two constants end in 4 and 8, the matrix rows start with 10 to 13 and the fog vector ends
  // in 9, so one component is enough to recognise each upload.
  CShaderShadeTree& s = build(mul(constantNode(1, 2, 3, 4), offset));
  for (int i = 0; i < 4; ++i) context.MVPRows[i] = Util::CVector4(10.f + i, 0, 0, 0);
  context.FogVector = Util::CVector4(0, 0, 0.5f, 9);
  for (bool fog : {true, false}) {
    SCOPED_TRACE(fog);
    driver->enableFog(fog);
    programs().rows.clear();
    s.setup(*driver, context);
    const CShaderPass& pass = s.variants[fog ? 0 : 1];
    const auto& rows = programs().rows;
    // One pixel constant, one vertex constant and four matrix rows make 6, and fog adds a seventh.
    // This is an ASSERT because the lines below index into the rows.
    ASSERT_EQ(fog ? 7u : 6u, rows.size());
    EXPECT_TRUE(rows[0].pixel);
    EXPECT_EQ(uint32_t(pass.psBindings[0].reg), rows[0].reg);
    EXPECT_EQ(4.f, rows[0].values[3]);
    EXPECT_FALSE(rows[1].pixel);
    EXPECT_EQ(uint32_t(pass.vsBindings[0].reg), rows[1].reg);
    EXPECT_EQ(8.f, rows[1].values[3]);
    for (int j = 0; j < 4; ++j) {
      EXPECT_EQ(uint32_t(pass.mvpRegister + j), rows[std::size_t(2 + j)].reg);
      EXPECT_EQ(10.f + j, rows[std::size_t(2 + j)].values[0]);
    }
    if (fog) {
      EXPECT_EQ(uint32_t(pass.fogGradientRegister), rows[6].reg);
      EXPECT_EQ(9.f, rows[6].values[3]);
    }
  }
}

TEST_F(ShaderShadeTreeTest, SamplersTakeTheirContextTextures) {
  // The local smart pointer keeps the texture alive, as the context is given only the raw pointer.
  CSmartPtr<Driver3D::CTexture> reflection = Driver3D::fresnelCubeMap(4);
  context.ReflectionTexture = reflection.get();
  CShaderShadeTree& s =
      build(dependentTexLookup(constantNode(1), new CShaderTextureReflect(TextureTypeCube)));
  s.setup(*driver, context);
  // The context reaches the shader through setup and not through build, so it is setup that places
  // the texture in the state block.
  EXPECT_EQ(reflection.get(), s.variants[1].stateBlock.textures[0].get());
}

TEST_F(ShaderShadeTreeTest, OversizedParameterIsNotWrittenPastTheScratch) {
  auto* huge = new CHugeParam;
  CShaderShadeTree& s = build(paramNode(huge));
  programs().rows.clear();
  s.setup(*driver, context);
  // The parameter claims 300 registers, so it must be skipped before its value is read. It is the
  // only pixel constant in the tree, so no pixel row may appear, while vertex rows still can.
  EXPECT_EQ(0, huge->reads);
  for (const auto& row : programs().rows) EXPECT_FALSE(row.pixel);
}

TEST_F(ShaderShadeTreeTest, CompileTouchesOnlyBuiltVariants) {
  auto* texture = new CFakeShaderTexture(TextureType2D);
  // Holds a reference of its own, so the counter can be read whatever the tree does with the
  // texture.
  CSmartPtr<CShaderTexture> keep = texture;
  CShaderShadeTree& s = build(texLookup(texture, 0));
  s.compile(*driver);
  // Once for each of the two variants that build fills.
  EXPECT_EQ(2, texture->prepared);
  EXPECT_TRUE(s.variants[0].vertexShader.hasDrvInfo());
  EXPECT_TRUE(s.variants[1].stateBlock.pixelShader->hasDrvInfo());
  EXPECT_FALSE(s.variants[2].vertexShader.hasDrvInfo());
}

TEST_F(ShaderShadeTreeTest, ResourceFailureStillGivesAShader) {
  // Has to be set before build, which is when the pixel program is compiled. The build then
  // reports failure, but both variants are filled and setup can still use them.
  programs().pixelFailure = "memory(40): error X5608: too many arithmetic instructions";
  CShaderShadeTree& s = build(constantNode(1), false);
  EXPECT_TRUE(s.variants[CShaderShadeTree::Unfogged].isBuilt());
  EXPECT_TRUE(s.variants[CShaderShadeTree::Fogged].isBuilt());
  driver->enableFog(false);
  EXPECT_NO_THROW(s.setup(*driver, context));
}

}  // namespace
