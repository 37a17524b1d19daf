/*
 * Checks the numbers that shader parameters write into registers for a given shading context. Many
 * checks are rows of one table: a case builds a parameter, fills a fresh context with the fields
 * it needs and names the rows it expects, and one test walks the table and compares. Separate
 * tests cover what does not fit that shape, such as arrays of bones, indices out of range, the
 * text of vertex expressions and two free helpers. Matrices are compared row by row, with the
 * translation in the fourth component.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "sl/shader_params.h"
#include "sl/shading_context.h"
#include "sl_test_util.h"
#include "util/math/matrix3.h"

using namespace SL;
using SLTest::expectNear;
using Util::CMatrix3;
using Util::CMatrix34;
using Util::CVector;
using Util::CVector4;

namespace {

// One row of the table. The length of expected doubles as the row count the parameter must report,
// so a 3x4 matrix needs exactly three vectors here.
struct ParamCase {
  const char* name;
  // Hands out a raw pointer that the test loop puts into a smart pointer, so each call has to
  // return a new object.
  std::function<CShaderParam*()> make;
  // Runs on a newly constructed context before any value is read; fields it leaves alone keep
  // their defaults.
  std::function<void(CShadingContext&)> fill;
  std::vector<CVector4> expected;
};

// The offset ends up in the w of each row: translation(1, 2, 3) has the rows (1, 0, 0, 1), (0, 1,
// 0, 2) and (0, 0, 1, 3).
CMatrix34 translation(float x, float y, float z) {
  return CMatrix34(CMatrix3::Identity, CVector(x, y, z));
}

CMatrix34 scaling(float x, float y, float z) {
  CMatrix34 m;
  m.setScale(x, y, z);
  return m;
}

// The 3x4 matrix supplies three rows, so the fourth is completed as (0, 0, 0, 1). The refresh
// comes last because it has to see the new rows; calling it earlier would leave the context
// working from old ones.
void setModelRows(CShadingContext& ctx, const CMatrix34& m) {
  m.getRows(ctx.ModelRows[0], ctx.ModelRows[1], ctx.ModelRows[2]);
  ctx.ModelRows[3] = CVector4(0, 0, 0, 1);
  ctx.refreshModelMatrix();
}

// The two colours differ in x, y and also w, so a blend that skipped the fourth component would
// fail.
const CVector4 Red(1, 0, 0, 1);
const CVector4 Green(0, 1, 0, 0);

// The time mode is the last argument and defaults to false, in which case the blend follows Time;
// true makes it follow LocalTime.
CShaderParam* blender(bool pingPong, bool loop, bool local = false) {
  return new CShaderParamColorBlender(1, Red, Green, pingPong, loop, local);
}

// The lambda takes t by value because it is stored in the case and runs long after this function
// has returned.
auto atTime(double t) {
  return [t](CShadingContext& ctx) { ctx.Time = t; };
}
auto atLocalTime(double t) {
  return [t](CShadingContext& ctx) { ctx.LocalTime = t; };
}
void nothing(CShadingContext&) {}

std::vector<ParamCase> paramCases() {
  const CVector4 Mid(0.5f, 0.5f, 0, 0.5f);
  // Blend cases run from Red at 0 to Green at 1. With ping-pong and loop the colour is back at Red
  // at 2; without loop it stays Green at 3. Plain looping at 1.25 keeps the fraction 0.25, hence x
  // = 0.75. Without either, time is not clamped: -0.5 gives x = 1 + 0.5 = 1.5 and y = -0.5. The
  // in-out cases fade over 0.25 at each end, so 0.125 and 0.875 are both halfway through a fade.
  std::vector<ParamCase> cases = {
      {"constant", [] { return new CShaderParamConstant(1, 2, 3, 4); }, nothing, {{1, 2, 3, 4}}},
      {"ping-pong loop t0", [] { return blender(true, true); }, atTime(0), {Red}},
      {"ping-pong loop t0.5", [] { return blender(true, true); }, atTime(0.5), {Mid}},
      {"ping-pong loop t1", [] { return blender(true, true); }, atTime(1), {Green}},
      {"ping-pong loop t2", [] { return blender(true, true); }, atTime(2), {Red}},
      {"ping-pong no loop t3", [] { return blender(true, false); }, atTime(3), {Green}},
      {"loop t1.25", [] { return blender(false, true); }, atTime(1.25), {{0.75f, 0.25f, 0, 0.75f}}},
      {"no loop negative time extrapolates",
       [] { return blender(false, false); },
       atTime(-0.5),
       {{1.5f, -0.5f, 0, 1.5f}}},
      {"local time",
       [] { return blender(false, false, true); },
       [](CShadingContext& ctx) {
         // The two clocks disagree, so reading the wrong one shows: an unclamped blend at 100
         // would be far from the midpoint that 0.5 gives.
         ctx.Time = 100;
         ctx.LocalTime = 0.5;
       },
       {Mid}},
      {"in-out fading in",
       [] { return new CShaderParamColorBlenderInOut(Red, Green, .25f, .25f); },
       atLocalTime(0.125),
       {Mid}},
      {"in-out middle",
       [] { return new CShaderParamColorBlenderInOut(Red, Green, .25f, .25f); },
       atLocalTime(0.5),
       {Green}},
      {"in-out fading out",
       [] { return new CShaderParamColorBlenderInOut(Red, Green, .25f, .25f); },
       atLocalTime(0.875),
       {Mid}},
      {"local viewer",
       [] { return new CShaderParamLocalViewer; },
       [](CShadingContext& ctx) { ctx.LocalViewer = CVector(1, 2, 3); },
       {{1, 2, 3, 1}}},
      {"MVP row 2",
       [] { return new CShaderParamMVPRow(2); },
       [](CShadingContext& ctx) { ctx.MVPRows[2] = CVector4(5, 6, 7, 8); },
       {{5, 6, 7, 8}}},
      {"by index 1",
       [] { return new CShaderParamByIndex(1); },
       [](CShadingContext& ctx) {
         // The two entries differ, so an index that is off by one cannot pass unnoticed.
         ctx.IndexedValues = {{1, 1, 1, 1}, {2, 3, 4, 5}};
       },
       {{2, 3, 4, 5}}},
      {"light position",
       [] { return new CShaderParamLightPos; },
       [](CShadingContext& ctx) { ctx.LocalLight = CVector(4, 5, 6); },
       {{4, 5, 6, 1}}},
      {"light attenuation",
       [] { return new CShaderParamLightAtten; },
       [](CShadingContext& ctx) {
         // Each component is the model scale on that axis over the radius: 2/10, 4/10 and 8/10.
         // The case after this one leaves the radius unset and expects zeros instead of the result
         // of a division.
         ctx.LightRadius = 10;
         ctx.ModelMatrix = scaling(2, 4, 8);
       },
       {{0.2f, 0.4f, 0.8f, 0}}},
      {"light attenuation, zero radius",
       [] { return new CShaderParamLightAtten; },
       [](CShadingContext& ctx) { ctx.ModelMatrix = scaling(2, 4, 8); },
       {{0, 0, 0, 0}}},
      {"normal row 0 of scale 2",
       [] { return new CShaderParamNormalModelRow(0); },
       [](CShadingContext& ctx) { setModelRows(ctx, scaling(2, 2, 2)); },
       {{0.5f, 0, 0, 0}}},
      {"normal row 3",
       [] { return new CShaderParamNormalModelRow(3); },
       [](CShadingContext& ctx) { setModelRows(ctx, scaling(2, 2, 2)); },
       {{0, 0, 0, 1}}},
      {"view-space normal row 0",
       [] { return new CShaderParamNormalModelViewRow(0); },
       [](CShadingContext& ctx) {
         // Normals use the inverse scale, so a scale of 2 becomes 0.5. The quarter turn of the
         // view about z has (0, -1, 0) as its first row, which gives (0, -0.5, 0).
         setModelRows(ctx, scaling(2, 2, 2));
         ctx.ViewMatrix.setRot(Util::zRotation3(float(M_PI / 2)));
       },
       {{0, -0.5f, 0, 0}}},
      {"model-view 3x4",
       [] { return new CShaderParamModelView3x4; },
       [](CShadingContext& ctx) {
         // Four distinct rows go in but three are expected out, so the last one must be dropped.
         for (int i = 0; i < 4; ++i) ctx.ModelViewRows[i] = CVector4(float(i), 0, 0, 0);
       },
       {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}}},
      {"matrix multiply",
       [] {
         // The vector weights the rows and the results are added: 1*(1, 0, 0, 0) + 2*(0, 1, 0, 0)
         // + 3*(0, 0, 1, 1) = (1, 2, 3, 3). The viewer supplies the third row with w = 1, and the
         // zero weight keeps the row of nines out.
         return new CShaderParamMatrixMultiply(
             CVector4(1, 2, 3, 0), new CShaderParamConstant(1, 0, 0, 0),
             new CShaderParamConstant(0, 1, 0, 0), new CShaderParamLocalViewer,
             new CShaderParamConstant(9, 9, 9, 9));
       },
       [](CShadingContext& ctx) { ctx.LocalViewer = CVector(0, 0, 1); },
       {{1, 2, 3, 3}}},
      {"multiply",
       [] {
         // This product is taken component by component, unlike the weighted sum in the case
         // before. In the panner cases that follow, speed times 3 gives 1.5 and -0.75, wrapped to
         // 0.5 and 0.25; the scaled panner does not wrap and keeps 1.5 and 0.75.
         return new CShaderParamMultiply(new CShaderParamConstant(1, 2, 3, 4),
                                         new CShaderParamConstant(2, 2, 2, 2));
       },
       nothing,
       {{2, 4, 6, 8}}},
      {"wrapped panner, negative speed",
       [] { return new CShaderParamTexPanner(0.5f, -0.25f, true); },
       atTime(3),
       {{1, 0, 0, 0.5f}, {0, 1, 0, 0.25f}, {0, 0, 1, 1}}},
      {"scaled panner",
       [] { return new CShaderParamTexPannerScaled(0.5f, 0.25f, 2, 3, false); },
       atTime(3),
       {{2, 0, 0, 1.5f}, {0, 3, 0, 0.75f}, {0, 0, 1, 1}}},
      {"scaler",
       [] { return new CShaderParamTexScaler(CVector(2, 3, 4)); },
       nothing,
       {{2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 4, 0}}},
      {"local light matrix",
       [] { return new CShaderParamLocalLightMatrix; },
       [](CShadingContext& ctx) {
         // The light matrix is inverted and applied after the model matrix, so its offset of 1
         // appears as -1 while the model's 2 keeps its sign.
         ctx.LightMatrix = translation(1, 0, 0);
         ctx.ModelMatrix = translation(0, 2, 0);
       },
       {{1, 0, 0, -1}, {0, 1, 0, 2}, {0, 0, 1, 0}}},
      {"light spinner",
       [] { return new CShaderParamLightSpinnerY(float(M_PI / 2)); },
       [](CShadingContext& ctx) {
         // One second at this speed is a quarter turn about y, which sends z to x and x to -z. The
         // model position (1, 2, 3) becomes (3, 2, -1), and the whole result is scaled by 0.01.
         ctx.Time = 1;
         ctx.ModelMatrix = translation(1, 2, 3);
       },
       {{0, 0, 0.01f, 0.03f}, {0, 0.01f, 0, 0.02f}, {-0.01f, 0, 0, -0.01f}}},
      {"sine light colour",
       [] { return new CShaderParamSinusLightColor(1, 1, 3, 0); },
       [](CShadingContext& ctx) {
         // The factor swings between 1 and 3 and is at its midpoint, 2, at this time. It
         // multiplies all four components of the light colour, w included.
         ctx.LocalTime = 0.5;
         ctx.LightColor = CVector4(1, 0.5f, 0.25f, 1);
       },
       {{2, 1, 0.5f, 2}}},
      {"pulse light colour, high",
       [] { return new CShaderParamPulseLightColor(1, 1, 3, 0.25f); },
       [](CShadingContext& ctx) {
         // The pulse jumps between its two factors with nothing in between: 3 at this time and 1
         // at 0.1 in the next case.
         ctx.LocalTime = 0.5;
         ctx.LightColor = CVector4(1, 0.5f, 0.25f, 1);
       },
       {{3, 1.5f, 0.75f, 3}}},
      {"pulse light colour, low",
       [] { return new CShaderParamPulseLightColor(1, 1, 3, 0.25f); },
       [](CShadingContext& ctx) {
         ctx.LocalTime = 0.1;
         ctx.LightColor = CVector4(1, 0.5f, 0.25f, 1);
       },
       {{1, 0.5f, 0.25f, 1}}},
      {"pulse colour, full",
       [] {
         // The expected values are 254/255 here and 126/255 in the half case, not 1 and 0.5. The
         // difference from an exact blend, about 0.004 at the top, is well above the comparison
         // tolerance of 1e-4, so rounding in the blend matters.
         return new CShaderParamPulseColor(Util::CRGBA(0, 0, 0, 0), Util::CRGBA(255, 255, 255, 255),
                                           1);
       },
       atLocalTime(0.5),
       {CVector4(254, 254, 254, 254) * (1 / 255.0f)}},
      {"pulse colour, half",
       [] {
         return new CShaderParamPulseColor(Util::CRGBA(0, 0, 0, 0), Util::CRGBA(255, 255, 255, 255),
                                           1);
       },
       atLocalTime(0),
       {CVector4(126, 126, 126, 126) * (1 / 255.0f)}},
      {"hardware shadow map",
       [] { return new CShaderParamLocalToSpotShadowMapHW; },
       [](CShadingContext& ctx) {
         // The texture matrix applies after the model matrix: the first row gives 0.5*1 + 0.5 = 1
         // in w. The offset 0.5 must not be scaled again.
         ctx.ShadowTextureMatrix[0] = CVector4(0.5f, 0, 0, 0.5f);
         ctx.ShadowTextureMatrix[1] = CVector4(0, 1, 0, 0);
         ctx.ShadowTextureMatrix[2] = CVector4(0, 0, 1, 0);
         ctx.ShadowTextureMatrix[3] = CVector4(0, 0, 0, 1);
         ctx.ModelMatrix = translation(1, 2, 3);
       },
       {{0.5f, 0, 0, 1}, {0, 1, 0, 2}, {0, 0, 1, 3}, {0, 0, 0, 1}}},
      {"spot cube map",
       [] { return new CShaderParamLocalToSpotCubeMap; },
       [](CShadingContext& ctx) {
         // The order of the product is visible in the offsets: scaling after the move turns (1, 2,
         // 3) into (2, 4, 6), while the reverse order would leave it unscaled.
         ctx.SpotMatrix = scaling(2, 2, 2);
         ctx.ModelMatrix = translation(1, 2, 3);
       },
       {{2, 0, 0, 2}, {0, 2, 0, 4}, {0, 0, 2, 6}}},
      {"biased projection",
       [] { return new CShaderParamBiasedProjection; },
       [](CShadingContext& ctx) {
         ctx.BackBufferWidth = 100;
         ctx.BackBufferHeight = 50;
       },
       {{2, 1, 1.009f, 1.018f}}},
      {"volume fog gradient",
       [] { return new CShaderParamLocalVolumeFogGradient; },
       [](CShadingContext& ctx) {
         // The plane y - 2 is carried into model space. World y is local x + 3 under this rotation
         // and offset, so the plane becomes x + 1, or (1, 0, 0, 1).
         ctx.VolumeFogGradient = CVector4(0, 1, 0, -2);
         ctx.ModelMatrix = CMatrix34(Util::zRotation3(float(M_PI / 2)), CVector(0, 3, 0));
       },
       {{1, 0, 0, 1}}},
      {"inverse spot far plane",
       [] { return new CShaderParamInvSpotFarPlaneDist; },
       [](CShadingContext& ctx) { ctx.InvSpotFarPlaneDist = 0.01f; },
       {{0.01f, 0, 0, 0}}},
      {"screen projection scale",
       [] { return new CShaderParamScreenProjectionScale; },
       [](CShadingContext& ctx) { ctx.ScreenProjectionScale = CVector4(1, 2, 3, 4); },
       {{1, 2, 3, 4}}},
      {"indirect light factor",
       [] { return new CShaderParamIndirectLightFactor; },
       [](CShadingContext& ctx) { ctx.IndirectLightFactor = CVector4(7, 7, 7, 7); },
       {{7, 7, 7, 7}}},
  };
  // Each slot holds its own index in x, which pins every direction class to its slot: +X, -X, +Y,
  // -Y, +Z, -Z are 0 to 5.
  auto indirect = [](CShadingContext& ctx) {
    for (int i = 0; i < 6; ++i) ctx.IndirectLight[i] = CVector4(float(i), 0, 0, 0);
  };
  cases.push_back(
      {"indirect +X", [] { return new CShaderParamIndirectLightXPos; }, indirect, {{0, 0, 0, 0}}});
  cases.push_back(
      {"indirect -X", [] { return new CShaderParamIndirectLightXNeg; }, indirect, {{1, 0, 0, 0}}});
  cases.push_back(
      {"indirect +Y", [] { return new CShaderParamIndirectLightYPos; }, indirect, {{2, 0, 0, 0}}});
  cases.push_back(
      {"indirect -Y", [] { return new CShaderParamIndirectLightYNeg; }, indirect, {{3, 0, 0, 0}}});
  cases.push_back(
      {"indirect +Z", [] { return new CShaderParamIndirectLightZPos; }, indirect, {{4, 0, 0, 0}}});
  cases.push_back(
      {"indirect -Z", [] { return new CShaderParamIndirectLightZNeg; }, indirect, {{5, 0, 0, 0}}});
  return cases;
}

}  // namespace

TEST(ShaderParamValues, EachClassComputesItsRowsFromTheContext) {
  for (const ParamCase& c : paramCases()) {
    CShadingContext ctx;
    c.fill(ctx);
    Util::CSmartPtr<CShaderParam> param = c.make();
    // Both checks come before getValue because the output buffer is sized from expected; a
    // parameter with more rows would write past its end. A failed ASSERT ends the whole test, so
    // later cases do not run.
    ASSERT_EQ(size_t(param->getNumRows()), c.expected.size()) << c.name;
    ASSERT_EQ(param->getUsedSize(ctx), 1) << c.name;
    // The filler of -99 matches no expected value, so a row the parameter forgets to write fails
    // the comparison.
    std::vector<CVector4> out(c.expected.size(), CVector4(-99, -99, -99, -99));
    param->getValue(ctx, out.data());
    for (size_t i = 0; i < out.size(); ++i)
      expectNear(out[i], c.expected[i], std::string(c.name) + " row " + std::to_string(i), 1e-4f);
  }
}

// The array declares 40 bones of 3 rows, hence 120 registers, but just the 10 bones present are
// written. Bone b starts at register 3*b, so bone 9 ends at 29 and register 30 must keep its
// filler.
TEST(ShaderParamValues, BoneArrayWritesThreeRowsPerBone) {
  CShadingContext ctx;
  ctx.BoneMatrices.assign(10, CMatrix34::Identity);
  ctx.BoneMatrices[1] = translation(1, 2, 3);
  CShaderParamBoneArray bones;
  EXPECT_EQ(bones.getArraySize(), 40);
  EXPECT_EQ(bones.getNumRows(), 3);
  EXPECT_EQ(bones.getUsedSize(ctx), 10);
  std::vector<CVector4> out(120, CVector4(-1, -1, -1, -1));
  bones.getValue(ctx, out.data());
  expectNear(out[3], CVector4(1, 0, 0, 1), "bone 1 row 0");
  expectNear(out[5], CVector4(0, 0, 1, 3), "bone 1 row 2");
  expectNear(out[29], CVector4(0, 0, 1, 0), "bone 9 row 2");
  expectNear(out[30], CVector4(-1, -1, -1, -1), "untouched register 30");
}

// With 50 bones in the context the count is cut to 40. The buffer has one register more than 40*3
// = 120, and that extra one shows an overrun.
TEST(ShaderParamValues, BoneArrayNeverWritesBeyondItsDeclaredSize) {
  CShadingContext ctx;
  ctx.BoneMatrices.assign(50, CMatrix34::Identity);
  CShaderParamBoneArray bones;
  EXPECT_EQ(bones.getUsedSize(ctx), 40);
  std::vector<CVector4> out(121, CVector4(-1, -1, -1, -1));
  bones.getValue(ctx, out.data());
  expectNear(out[120], CVector4(-1, -1, -1, -1), "register after the array");
}

TEST(ShaderParamValues, ByIndexAndRowParametersRefuseWhatTheContextDoesNotHold) {
  CShadingContext ctx;
  // One value makes index 0 the only valid one, so 1 is the first index past the end. The row
  // parameters accept 0 to 3 and throw on either side of that.
  ctx.IndexedValues = {CVector4(1, 1, 1, 1)};
  CVector4 out[4];
  EXPECT_THROW(CShaderParamByIndex(1).getValue(ctx, out), std::out_of_range);
  EXPECT_THROW(CShaderParamByIndex(-1).getValue(ctx, out), std::out_of_range);
  EXPECT_THROW(CShaderParamMVPRow(4).getValue(ctx, out), std::out_of_range);
  EXPECT_THROW(CShaderParamMVPRow(-1).getValue(ctx, out), std::out_of_range);
  EXPECT_THROW(CShaderParamNormalModelRow(4).getValue(ctx, out), std::out_of_range);
  EXPECT_THROW(CShaderParamNormalModelViewRow(-2).getValue(ctx, out), std::out_of_range);
}

TEST(ShaderParamValues, LightParametersBecomeVertexExpressionsWithPerVertexLight) {
  CVertexLightInput light;
  // Starts out non-empty so that text left over from before would show up in a result, in
  // particular where a constant has to yield an empty string.
  std::string text = "old";
  CShaderParamLightPos pos;
  CShaderParamLightAtten atten;
  EXPECT_FALSE(pos.isVertexExpression(light));
  EXPECT_FALSE(CShaderParamLocalViewer().isVertexExpression(light));
  light.enabled = true;
  light.texCoordSet = 3;
  EXPECT_TRUE(pos.isVertexExpression(light));
  EXPECT_TRUE(atten.isVertexExpression(light));
  EXPECT_FALSE(CShaderParamConstant().isVertexExpression(light));
  // With coordinate set 3 and a last argument of 1, both expressions read TexCoord2. They share
  // that one coordinate: the position takes xyz and the attenuation repeats w.
  EXPECT_EQ(pos.getVertexExpression(text, light, 1),
            "float4(vertex.TexCoord2.x, vertex.TexCoord2.y, vertex.TexCoord2.z, 1.f)");
  EXPECT_EQ(atten.getVertexExpression(text, light, 1), "float4(vertex.TexCoord2.www, 0.f)");
  EXPECT_EQ(CShaderParamConstant().getVertexExpression(text, light, 1), "");
}

// Counts outside 1 to 4 give an empty string and not a null pointer, which EXPECT_STREQ would tell
// apart.
TEST(ShaderParamTypes, TypeNameFollowsTheRowCount) {
  EXPECT_STREQ(paramTypeName(1), "float4");
  EXPECT_STREQ(paramTypeName(2), "float2x4");
  EXPECT_STREQ(paramTypeName(3), "float3x4");
  EXPECT_STREQ(paramTypeName(4), "float4x4");
  EXPECT_STREQ(paramTypeName(0), "");
  EXPECT_STREQ(paramTypeName(5), "");
}

// A negative value is lifted by the range, -0.25 + 1 = 0.75, where a plain remainder would stay
// negative.
TEST(ShaderParamWrap, RepeatsIntoTheRange) {
  EXPECT_DOUBLE_EQ(wrapValue(2.5, 2), 0.5);
  EXPECT_DOUBLE_EQ(wrapValue(-0.25, 1), 0.75);
  EXPECT_DOUBLE_EQ(wrapValue(-2, 1), 1);  // a negative whole multiple gives m itself
}
