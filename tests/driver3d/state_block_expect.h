/*
 * Builds a fresh state block and compares the given one with it through non-fatal gtest
 * expectations, so a single call reports each field that differs.
 */
#pragma once
// Whether a render-state block holds the state of a new block, field by field.
#include <gtest/gtest.h>

#include <string>

#include "driver3d/state_block.h"

namespace Driver3DTest {

// The name is streamed into each failure message, so a caller that checks several blocks can tell
// which one differs.
inline void expectDefaultStates(const Driver3D::CStateBlock& block, const std::string& name) {
  // Expected values come from the constructor, so a changed default needs no edit here;
  // StartsFromItsDefaults is the test that pins literal values.
  const Driver3D::CStateBlock fresh;
  EXPECT_EQ(fresh.flags, block.flags) << name;
  EXPECT_EQ(fresh.depthBias, block.depthBias) << name;
  EXPECT_EQ(fresh.alphaRef, block.alphaRef) << name;
  EXPECT_EQ(fresh.zFunc, block.zFunc) << name;
  EXPECT_EQ(fresh.alphaFunc, block.alphaFunc) << name;
  EXPECT_EQ(fresh.cullMode, block.cullMode) << name;
  // The shader and texture references are compared with null directly, so a block that still holds
  // a resource fails here.
  EXPECT_EQ(nullptr, block.pixelShader.get()) << name;
  for (uint32_t sampler = 0; sampler < Driver3D::CStateBlock::NumSamplers; ++sampler)
    EXPECT_EQ(nullptr, block.textures[sampler].get()) << name << " sampler " << sampler;
  // Each stage is one packed word, so a mismatch shows the whole word and not which operation or
  // argument differs.
  for (uint32_t stage = 0; stage < Driver3D::CStateBlock::NumStages; ++stage)
    EXPECT_EQ(fresh.stages[stage], block.stages[stage]) << name << " stage " << stage;
  EXPECT_EQ(fresh.textureFactor, block.textureFactor) << name;
  EXPECT_EQ(fresh.blend, block.blend) << name;
  EXPECT_EQ(fresh.diffuse, block.diffuse) << name;
  EXPECT_EQ(fresh.specular, block.specular) << name;
  EXPECT_EQ(fresh.ambient, block.ambient) << name;
  EXPECT_EQ(fresh.emissive, block.emissive) << name;
  EXPECT_EQ(fresh.specularPower, block.specularPower) << name;
  EXPECT_EQ(fresh.colorWriteMask, block.colorWriteMask) << name;
  EXPECT_EQ(fresh.stencilFailOp, block.stencilFailOp) << name;
  EXPECT_EQ(fresh.stencilZFailOp, block.stencilZFailOp) << name;
  EXPECT_EQ(fresh.stencilPassOp, block.stencilPassOp) << name;
  EXPECT_EQ(fresh.stencilFunc, block.stencilFunc) << name;
  EXPECT_EQ(fresh.stencilRef, block.stencilRef) << name;
  EXPECT_EQ(fresh.stencilMask, block.stencilMask) << name;
  EXPECT_EQ(fresh.stencilWriteMask, block.stencilWriteMask) << name;
  EXPECT_EQ(fresh.fillMode, block.fillMode) << name;
}

}  // namespace Driver3DTest
