/*
 * Checks the state block on its own, with no driver or device: its defaults, the packing of stage
 * and blend settings into words, the index checks and the sharing of resources between copies. The
 * tests change a block through its setters and read it back through getStageField, the blend
 * getters or the raw words. Where a setter could damage a neighbouring field, that neighbour is
 * checked too. Each test builds its own blocks, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "driver3d/shader.h"
#include "driver3d/state_block.h"
#include "driver3d/texture.h"
#include "driver3d/texture_bitmap.h"

namespace Driver3DTest {
namespace {

using namespace Driver3D;

// The shift picks the field within the stage word and is one of the block's own Shift constants.
int field(const CStateBlock& block, uint32_t stage, uint32_t shift) {
  return block.getStageField(stage, shift);
}

TEST(StateBlockTest, StartsFromItsDefaults) {
  const CStateBlock block;
  EXPECT_EQ(block.flags, CStateBlock::FlagZWrite | CStateBlock::FlagZTest);
  EXPECT_EQ(block.alphaRef, 127);
  EXPECT_EQ(block.zFunc, CompareLessEqual);
  EXPECT_EQ(block.alphaFunc, CompareLessEqual);
  EXPECT_EQ(block.cullMode, CullCounterClockwise);
  EXPECT_EQ(block.textureFactor, Util::CRGBA(255, 255, 255, 255));
  EXPECT_FALSE(block.getBlend());
  EXPECT_EQ(block.getSrcBlend(), BlendSrcColor);
  EXPECT_EQ(block.getDstBlend(), BlendZero);
  EXPECT_EQ(block.getBlendOp(), BlendOpAdd);
  EXPECT_EQ(block.colorWriteMask, 15u);
  EXPECT_EQ(block.stencilFunc, CompareAlways);
  EXPECT_EQ(block.stencilMask, 255);
  EXPECT_EQ(block.fillMode, FillSolid);
  EXPECT_EQ(block.stages[0],
            CStateBlock::packStage(TextureArgTexture, TextureArgDiffuse, TextureOpModulate,
                                   TextureArgTexture, TextureArgDiffuse, TextureOpModulate));
  // Stage 0 modulates texture with diffuse; the later stages start disabled but still have defined
  // arguments, so enabling one by its operation alone gives a known result.
  for (uint32_t stage = 1; stage < CStateBlock::NumStages; ++stage) {
    EXPECT_EQ(field(block, stage, CStateBlock::ColorOpShift), TextureOpDisable);
    EXPECT_EQ(field(block, stage, CStateBlock::AlphaOpShift), TextureOpDisable);
    EXPECT_EQ(field(block, stage, CStateBlock::ColorArg1Shift), TextureArgCurrent);
    EXPECT_EQ(field(block, stage, CStateBlock::ColorArg2Shift), TextureArgDiffuse);
  }
}

TEST(StateBlockTest, StageSettersChangeOnlyTheirField) {
  CStateBlock block;
  const uint32_t before = block.stages[3];
  block.setAlphaArg2(3, TextureArgTemp);
  // XOR with the old word leaves just the bits that changed. They must be the difference between
  // the old argument, diffuse, and the new one, moved to the field's place; a stray change
  // elsewhere in the word would show up here.
  EXPECT_EQ(block.stages[3] ^ before, uint32_t(TextureArgTemp ^ TextureArgDiffuse)
                                          << CStateBlock::AlphaArg2Shift);
  block.setColorStage(2, TextureArgTexture, TextureArgFactor, TextureOpLerp);
  EXPECT_EQ(field(block, 2, CStateBlock::ColorArg1Shift), TextureArgTexture);
  EXPECT_EQ(field(block, 2, CStateBlock::ColorArg2Shift), TextureArgFactor);
  EXPECT_EQ(field(block, 2, CStateBlock::ColorOpShift), TextureOpLerp);
  // The colour setter must leave the alpha half of the stage word at its default.
  EXPECT_EQ(field(block, 2, CStateBlock::AlphaOpShift), TextureOpDisable);
  block.setAlphaOp(7, TextureOpBumpEnvMap);
  // Reads the raw word: >> binds tighter than &, so the field is shifted down first and then cut
  // to five bits.
  EXPECT_EQ(block.stages[7] >> CStateBlock::AlphaOpShift & 0x1F, uint32_t(TextureOpBumpEnvMap));
}

TEST(StateBlockTest, BlendSettersPackTheWord) {
  CStateBlock block;
  // The operation is set first to show that setAdditiveBlend replaces the factors and the enable
  // bit but keeps the operation.
  block.setBlendOp(BlendOpMax);
  block.setAdditiveBlend();
  EXPECT_TRUE(block.getBlend());
  EXPECT_EQ(block.getSrcBlend(), BlendOne);
  EXPECT_EQ(block.getDstBlend(), BlendOne);
  EXPECT_EQ(block.getBlendOp(), BlendOpMax);
  block.setBlendFactors(BlendInvDestAlpha, BlendSrcAlpha);
  // Layout of the blend word: the enable bit is bit 0, the source factor starts at bit 1, the
  // destination factor at bit 5 and the operation at bit 9.
  EXPECT_EQ(block.blend, 1 | BlendInvDestAlpha << 1 | BlendSrcAlpha << 5 | BlendOpMax << 9);
  // Switching blending off clears the enable bit but keeps the factors for when it is switched on
  // again.
  block.setBlend(false);
  EXPECT_EQ(block.getSrcBlend(), BlendInvDestAlpha);
  EXPECT_FALSE(block.getBlend());
}

TEST(StateBlockTest, ConstantColourSetters) {
  CStateBlock block;
  // Set beforehand to show that setConstantColor leaves the lighting flag alone.
  block.flags |= CStateBlock::FlagLighting;
  block.setConstantColor(Util::CRGBA(1, 2, 3, 4));
  EXPECT_EQ(field(block, 0, CStateBlock::ColorArg1Shift), TextureArgFactor);
  EXPECT_EQ(field(block, 0, CStateBlock::AlphaArg1Shift), TextureArgFactor);
  EXPECT_EQ(field(block, 0, CStateBlock::ColorOpShift), TextureOpSelectArg1);
  EXPECT_EQ(field(block, 0, CStateBlock::AlphaOpShift), TextureOpSelectArg1);
  EXPECT_EQ(field(block, 0, CStateBlock::ColorArg2Shift), TextureArgDiffuse);
  EXPECT_EQ(block.textureFactor, Util::CRGBA(1, 2, 3, 4));
  EXPECT_TRUE(block.hasFlag(CStateBlock::FlagLighting));

  CStateBlock a, b;
  a.setModulatedConstantColor(0, Util::CRGBA(9, 8, 7, 6));
  // The first argument differs wildly from the call above, yet the stage word and texture factor
  // must come out the same.
  b.setModulatedConstantColor(-12345, Util::CRGBA(9, 8, 7, 6));
  EXPECT_EQ(a.stages[0], b.stages[0]);
  EXPECT_EQ(a.stages[0],
            CStateBlock::packStage(TextureArgTexture, TextureArgFactor, TextureOpModulate,
                                   TextureArgTexture, TextureArgFactor, TextureOpModulate));
  EXPECT_FALSE(a.hasFlag(CStateBlock::FlagLighting));
  EXPECT_EQ(a.textureFactor, b.textureFactor);
}

TEST(StateBlockTest, IndicesOutOfRangeThrow) {
  CStateBlock block;
  // Sampler 16 and stage 8 are one past the end, while sampler 15 below is the last valid one. The
  // largest uint32_t catches a check that adds to the index and wraps round.
  EXPECT_THROW(block.setTexture(16, nullptr), std::out_of_range);
  EXPECT_THROW(block.getTexture(16), std::out_of_range);
  EXPECT_THROW(block.setColorOp(8, TextureOpAdd), std::out_of_range);
  EXPECT_THROW(block.setColorStage(0xFFFFFFFFu, 0, 0, 0), std::out_of_range);
  EXPECT_NO_THROW(block.setTexture(15, nullptr));
  // Field values wider than their bits are cut to the field, never spill into the next.
  block.setColorArg1(1, 0xFF);
  EXPECT_EQ(field(block, 1, CStateBlock::ColorArg2Shift), TextureArgDiffuse);
}

TEST(StateBlockTest, CopiesShareTexturesAndShaderByReference) {
  Util::CSmartPtr<CTexture> texture = new CTexture2DBitmap;
  Util::CSmartPtr<CPixelShader> shader = new CPixelShader;
  {
    CStateBlock block;
    block.setTexture(4, texture);
    block.setPixelShader(shader);
    CStateBlock copy = block;
    CStateBlock assigned;
    assigned = copy;
    EXPECT_EQ(assigned.getTexture(4), texture.get());
    // Four owners: the local pointer, block, copy and assigned. When the inner scope ends the
    // three blocks release theirs, which leaves one.
    EXPECT_EQ(texture->getRefCount(), 4);
    EXPECT_EQ(shader->getRefCount(), 4);
  }
  EXPECT_EQ(texture->getRefCount(), 1);
  EXPECT_EQ(shader->getRefCount(), 1);
}

}  // namespace
}  // namespace Driver3DTest
