// Programs written the way the demo's occlusion passes are: model 3 files steered by macros with
// values, dynamic loops over a float count, loop and branch hints, static tables, several
// declarators per line, and constants and samplers that macros switch off falling out of the
// table.
#include <gtest/gtest.h>

#include <algorithm>

#include "compile_helpers.h"
#include "gl_harness.h"

namespace {

using shadertest::Attribute;
using shadertest::compileOrFail;
using shadertest::GlHarness;

// The half-texel term is multiplied by 0, so uv passes through unchanged while both render target
// sizes are still read and expected in the table.
const char* kQuadVertex = R"(
float RenderTargetWidth; float RenderTargetHeight;
float invNear;
float fruLeft, fruRight, fruTop, fruBottom;
struct VS_OUTPUT { float4 Position : POSITION; float2 uv : TEXCOORD0; float3 ray : TEXCOORD1; };
VS_OUTPUT main(float4 position : POSITION, float2 uv : TEXCOORD0)
{
  VS_OUTPUT o;
  o.Position = position;
  o.uv = uv + 0.5 / float2(RenderTargetWidth, RenderTargetHeight) * 0;
  o.ray = float3(lerp(fruLeft, fruRight, uv.x), lerp(fruTop, fruBottom, uv.y), 1) * invNear;
  return o;
})";

// Terms multiplied by 0 keep noiseSampler, normalSampler, invNear and fruNear in use without
// changing the result. The unrolled loop makes weight 0.5 + 0.5 = 1, so neither hinted branch is
// taken for the ray counts drawn below, and red is sum / 8.
const char* kOcclusionPixel = R"(
#ifndef SAMPLE_ACTION
#define SAMPLE_ACTION 1
#endif
float invNear, fruLeft, fruRight, fruTop, fruBottom, fruNear, fruFar;
float aoExtent;
float rayCount;
sampler2D noiseSampler;
sampler2D normalSampler;
sampler2D depthSampler;
#ifdef NORMAL_MAPPED
sampler2D tangentSampler;
#endif
#if DIFFUSE_BLEEDING
sampler2D diffuseSampler;
#endif
static const float2 kDirections[4] = { float2(1, 0), float2(0, 1), float2(-1, 0), float2(0, -1) };
struct PS_OUTPUT
{
  float4 occlusion : COLOR0;
#if defined(NORMAL_MAPPED) && DIFFUSE_BLEEDING
  float4 bleedGreen : COLOR1;
  float4 bleedBlue : COLOR2;
#endif
};
float sampleDepth(float2 uv) { return tex2Dlod(depthSampler, float4(uv, 0, 0)).r; }
PS_OUTPUT main(float2 uv : TEXCOORD0, float3 ray : TEXCOORD1)
{
  PS_OUTPUT o;
  float3 normal = tex2D(normalSampler, uv).xyz * 2 - 1;
  float jitter = tex2D(noiseSampler, uv * 4).x * 0;
  float sum = 0;
  [loop] for (int i = 0; i < (int)rayCount; ++i)
  {
    float2 offset = kDirections[i % 4] * aoExtent * (1 + jitter);
#if USE_ZDELTA
    sum += sampleDepth(uv + offset) * 0.5;
#else
    sum += sampleDepth(uv + offset);
#endif
  }
  float weight = 0;
  [unroll] for (int k = 0; k < 2; ++k) weight += 0.5;
  [branch] if (rayCount < 0) sum = 100;
  [flatten] if (weight > 2) sum = 200;
  o.occlusion = float4(sum / 8 * weight, normal.z * 0 + invNear * fruNear * 0, 0, 1);
#if defined(NORMAL_MAPPED) && DIFFUSE_BLEEDING
  o.bleedGreen = tex2D(diffuseSampler, uv) * tex2D(tangentSampler, uv);
  o.bleedBlue = o.bleedGreen;
#endif
#if SAMPLE_ACTION
  clip(-1);
#endif
  return o;
})";

// The source tests NORMAL_MAPPED with #ifdef, where even the value 0 would switch it on, so it is
// left out when not wanted. The others are tested by value. SAMPLE_ACTION has to be passed as 0,
// because the source defaults it to 1 and clip(-1) would then discard every pixel.
std::vector<shadercc::Macro> occlusionMacros(bool normalMapped, bool bleeding, const char* zDelta) {
  std::vector<shadercc::Macro> macros;
  if (normalMapped) macros.push_back({"NORMAL_MAPPED", "1"});
  macros.push_back({"DIFFUSE_BLEEDING", bleeding ? "1" : "0"});
  macros.push_back({"USE_ZDELTA", zDelta});
  macros.push_back({"SAMPLE_ACTION", "0"});
  return macros;
}

// Constants and samplers are merged and sorted, so comparisons do not depend on register order.
// Expected lists must follow std::string order, in which capitals come before small letters.
std::vector<std::string> names(const shadercc::ConstantTable& table) {
  std::vector<std::string> result;
  for (const auto& constant : table.constants()) result.push_back(constant.name);
  for (const auto& sampler : table.samplers()) result.push_back(sampler.name);
  std::sort(result.begin(), result.end());
  return result;
}

TEST(OcclusionPrograms, MacrosDecideWhatTheTableAsksFor) {
  // The frame sets every name it finds in the table and fails on any it did not set, so the
  // table holds exactly what the chosen variant reads.
  const auto vs = compileOrFail(kQuadVertex, "vs_3_0", {});
  // The outer parentheses keep the preprocessor from splitting the macro's arguments at the commas
  // inside the braces.
  EXPECT_EQ((std::vector<std::string>{"RenderTargetHeight", "RenderTargetWidth", "fruBottom",
                                      "fruLeft", "fruRight", "fruTop", "invNear"}),
            names(vs.table));
  // Each of these is a single float and must take one register of its own, including the four
  // declared in one statement.
  for (const auto& constant : vs.table.constants())
    EXPECT_EQ(1, constant.registerCount) << constant.name;

  // fruLeft, fruRight, fruTop, fruBottom and fruFar are missing because the pixel program declares
  // them but never reads them.
  const std::vector<std::string> common = {"aoExtent",     "depthSampler",  "fruNear", "invNear",
                                           "noiseSampler", "normalSampler", "rayCount"};
  std::vector<std::string> everything = common;
  everything.insert(everything.end(), {"diffuseSampler", "tangentSampler"});
  // Appending breaks the order, and names() returns a sorted list, so this one is sorted again
  // before the comparison.
  std::sort(everything.begin(), everything.end());
  EXPECT_EQ(
      common,
      names(compileOrFail(kOcclusionPixel, "ps_3_0", occlusionMacros(false, false, "0")).table));
  // NORMAL_MAPPED alone declares tangentSampler, but the code reading it also needs
  // DIFFUSE_BLEEDING, so the list stays the common one.
  EXPECT_EQ(
      common,
      names(compileOrFail(kOcclusionPixel, "ps_3_0", occlusionMacros(true, false, "1")).table));
  const auto full = compileOrFail(kOcclusionPixel, "ps_3_0", occlusionMacros(true, true, "1"));
  EXPECT_EQ(everything, names(full.table));
  // With both macros on, the output struct gains COLOR1 and COLOR2, so all three targets must be
  // named in the GLSL.
  for (const char* target : {"dx9_oC0", "dx9_oC1", "dx9_oC2"})
    EXPECT_NE(std::string::npos, full.program.glsl.find(target)) << target;
}

// Draws one quad per case and reads back a pixel, which shows that the float rayCount steers the
// loop at run time while USE_ZDELTA acts at compile time.
TEST(OcclusionPrograms, LoopCountAndMacroValuesReachThePixels) {
  GlHarness& gl = GlHarness::instance();
  ASSERT_TRUE(gl.ready());
  const auto vs = compileOrFail(kQuadVertex, "vs_3_0", {});
  struct Case {
    float rays;
    const char* zDelta;
    // Expected red byte. Four rays give 4 / 8 = 0.5, or 127.5 of 255, so the tolerance of 1 allows
    // rounding either way. With no rays the loop body never runs and red stays 0.
    int red;
  };
  // Each ray adds the white depth (1), halved with USE_ZDELTA; the sum is divided by 8.
  const Case cases[] = {{4, "0", 128}, {8, "0", 255}, {8, "1", 128}, {0, "0", 0}};
  for (const Case& c : cases) {
    const auto ps =
        compileOrFail(kOcclusionPixel, "ps_3_0", occlusionMacros(false, false, c.zDelta));
    std::string log;
    const unsigned program = gl.link(vs.program, ps.program, log);
    ASSERT_NE(0u, program) << log;
    // The harness is one shared instance, so the reset comes before this case's registers and
    // textures are set.
    gl.reset();
    // Ones also keep the render target sizes from being zero: the vertex program divides by them,
    // and infinity times 0 would not give 0.
    for (const auto& constant : vs.table.constants())
      gl.setVertexRegister(constant.firstRegister, {1, 1, 1, 1});
    // Registers are assigned by the compiler and can differ between variants, so they are looked
    // up by name.
    gl.setPixelRegister(ps.table.findConstant("rayCount")->firstRegister, {c.rays, 0, 0, 0});
    gl.setPixelRegister(ps.table.findConstant("aoExtent")->firstRegister, {0.1f, 0, 0, 0});
    // Four texels of four bytes, all 255. Every texel holds the same depth, so the direction of a
    // ray's offset does not change what it reads within the texture.
    const std::vector<unsigned char> white(4 * 4, 255);
    for (const auto& sampler : ps.table.samplers()) gl.bindTexture2D(sampler.unit, 2, 2, white);
    // Two values for each of six vertices, which form the two triangles of the quad.
    const Attribute uv = {6, 2, {0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 0, 1}};
    const auto pixels = gl.draw(program, {shadertest::fullScreenPositions(), uv}, 6);
    // ASSERT leaves the test on a wrong size, so pixel 27 is indexed only when it exists.
    ASSERT_EQ(64u, pixels.size());
    EXPECT_NEAR(c.red, pixels[27].r, 1) << c.rays << " rays, USE_ZDELTA " << c.zDelta;
  }
}

}  // namespace
