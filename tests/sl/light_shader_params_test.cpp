// The values the lit shaders' parameters read from the shading context, and the specular cube
// maps they share.
#include <gtest/gtest.h>

#include <functional>

#include "sl/light_shader_params.h"
#include "sl/shader_params.h"
#include "sl/shader_texture.h"
#include "sl/shading_context.h"
#include "util/base/smart_ptr.h"

using namespace SL;
using Util::CSmartPtr;
using Util::CVector4;

namespace {

// There is room for a single row, so a parameter that writes more than one would overrun the
// array. The table test below checks that its parameters report a size of 1.
CVector4 valueOf(const CShaderParam& param, const CShadingContext& ctx) {
  CVector4 out[1];
  param.getValue(ctx, out);
  return out[0];
}

TEST(LightShaderParams, ValuesComeFromTheShadingContext) {
  CShadingContext ctx;
  // The rows differ in x alone, so a parameter that reads the wrong row is caught by its first
  // component.
  for (int row = 0; row < 4; ++row) ctx.ModelViewRows[row] = CVector4(float(row), 1, 2, 3);
  ctx.SpotDepthRow = CVector4(0.25f, 0.5f, 0.75f, 1);
  ctx.Specularity = 0.375f;
  ctx.LocalLight = Util::CVector(4, 5, 6);
  ctx.LightColor = CVector4(0.1f, 0.2f, 0.3f, 1);
  struct Case {
    const char* what;
    CSmartPtr<CShaderParam> param;
    CVector4 expected;
  };
  const Case cases[] = {
      {"model-view row 0", new CShaderParamModelViewRow0, CVector4(0, 1, 2, 3)},
      {"model-view row 1", new CShaderParamModelViewRow1, CVector4(1, 1, 2, 3)},
      {"model-view row 2", new CShaderParamModelViewRow2, CVector4(2, 1, 2, 3)},
      {"spot depth row", new CShadowMapViewSpaceGradient, CVector4(0.25f, 0.5f, 0.75f, 1)},
      {"specularity", new CShaderParamSpecularity, CVector4(0.375f, 0.375f, 0.375f, 0.375f)},
      {"local light", new CShaderParamLocalLight, CVector4(4, 5, 6, 1)},
      {"light colour", new CShaderParamLightColor, CVector4(0.1f, 0.2f, 0.3f, 1)},
  };
  // Specularity is expected in all four components, and the local light, a three-component vector
  // in the context, gains a w of 1.
  for (const Case& c : cases) {
    EXPECT_EQ(valueOf(*c.param, ctx), c.expected) << c.what;
    EXPECT_EQ(c.param->getNumRows(), 1) << c.what;
    EXPECT_EQ(c.param->getArraySize(), 1) << c.what;
    EXPECT_EQ(c.param->getUsedSize(ctx), 1) << c.what;
  }
}

TEST(LightShaderParams, BiasedProjectionOnA1024By768BackBuffer) {
  CShadingContext ctx;
  ctx.BackBufferWidth = 1024;
  ctx.BackBufferHeight = 768;
  const CVector4 value = valueOf(CShaderParamBiasedProjection(), ctx);
  EXPECT_EQ(value.x, 2.0f);
  EXPECT_EQ(value.y, 1.0f);
  // The expected values agree with 1 + 0.9 / 1024 = 1.000879 for the width and 1 + 0.9 / 768 =
  // 1.001172 for the height.
  EXPECT_NEAR(value.z, 1.000879f, 1e-6f);
  EXPECT_NEAR(value.w, 1.001172f, 1e-6f);
}

// The slots fit specularity times 15, rounded down: 0.5 gives 7.5 and 0.53 gives 7.95, both slot
// 7, while 0.99 gives 14.85, slot 14. Slot 15 is therefore left empty until specularity reaches 1.
TEST(LightShaderTextures, NearSpecularitiesShareOneCubeMap) {
  CShadingContext ctx;
  ctx.Specularity = 0.5f;
  // The texture object is a temporary; the cube map outlives it because the context keeps it in
  // SpecularCubeMaps, which is what makes comparing the pointers meaningful.
  Driver3D::CTexture* first = CShaderTextureSpecularCubeMap().getTexture(ctx);
  ctx.Specularity = 0.53f;
  EXPECT_EQ(CShaderTextureSpecularCubeMap().getTexture(ctx), first);
  ctx.Specularity = 0.99f;
  CShaderTextureSpecularCubeMap().getTexture(ctx);
  EXPECT_NE(ctx.SpecularCubeMaps[14], nullptr);
  EXPECT_EQ(ctx.SpecularCubeMaps[15], nullptr);
  ctx.Specularity = 1.0f;
  CShaderTextureSpecularCubeMap().getTexture(ctx);
  EXPECT_NE(ctx.SpecularCubeMaps[15], nullptr);
  // Textures that come from the context: none set, none returned.
  EXPECT_EQ(CShaderTextureShadowMap().getTexture(ctx), nullptr);
  EXPECT_EQ(CShaderTextureSpot().getTexture(ctx), nullptr);
}

}  // namespace
