// HLSL programs drawn through GL with pixels read back: matrices, every sampler kind and lookup,
// Direct3D 9 semantics (VPOS, COLOR clamping, one-component coordinates, integer indices) and the
// fixed steps around the pixel stage (alpha test, fog).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "compile_helpers.h"
#include "gl_harness.h"

namespace {

using shadertest::Attribute;
using shadertest::compileOrFail;
using shadertest::GlHarness;
using shadertest::Pixel;

// Compiles HLSL vertex and pixel programs, draws them over an 8 by 8 target through the shared
// GlHarness and compares the pixels read back with values worked out by hand. Tests that need
// 8-bit pixels mostly use drawPair, which compiles, links, resets, applies the test's setup and
// draws; tests that need unclamped values follow the same steps themselves and end in drawFloat.
// In both paths reset() comes before registers, textures, fog or alpha test are set, and the pixel
// count is checked before a pixel is indexed. Pixels are stored row by row, so index y * 8 + x
// selects one.
Attribute uvs() { return {6, 2, {0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 0, 1}}; }

// The coordinate is widened to (u, v, 0, 1). The program writes neither a colour nor a fog output,
// and the cases about unwritten outputs further down depend on that.
const char* kPassVertex = R"(
  struct VS_OUTPUT { float4 Position : POSITION; float4 uv : TEXCOORD0; };
  VS_OUTPUT main(float4 p : POSITION, float2 uv : TEXCOORD0) {
    VS_OUTPUT o; o.Position = p; o.uv = float4(uv, 0, 1); return o;
  })";

// Returns no pixels when the harness is not ready or the link fails, so callers must assert the
// size of 64 before they index the result. The attributes are taken by value because the positions
// and coordinates are appended to the test's own.
std::vector<Pixel> drawPair(const std::string& vertexSource, const std::string& vertexProfile,
                            const std::string& pixelSource, const std::string& pixelProfile,
                            const std::function<void(GlHarness&)>& setup,
                            std::vector<Attribute> attributes = {}) {
  GlHarness& gl = GlHarness::instance();
  // A fatal gtest assertion can't be used in a function that returns a value, so failures here
  // leave through an empty vector and stop the test at the caller's size check.
  if (!gl.ready()) return {};
  const shadercc::ProgramText vertex = compileOrFail(vertexSource, vertexProfile).program;
  const shadercc::ProgramText pixel = compileOrFail(pixelSource, pixelProfile).program;
  std::string log;
  const unsigned program = gl.link(vertex, pixel, log);
  EXPECT_NE(0u, program) << log;
  if (!program) return {};
  // The order matters: setup runs after the reset, so what it binds or sets is still in place for
  // the draw.
  gl.reset();
  setup(gl);
  attributes.push_back(shadertest::fullScreenPositions());
  attributes.push_back(uvs());
  return gl.draw(program, attributes, 6);
}

// Four RGBA texels in two rows: red and green, then blue and white.
const std::vector<unsigned char> kQuadrants = {255, 0, 0,   255, 0,   255, 0,   255,
                                               0,   0, 255, 255, 255, 255, 255, 255};

// Top-left red, top-right green, bottom-left blue, bottom-right white.
void expectQuadrants(const std::vector<Pixel>& pixels, const std::string& context) {
  // A fatal failure leaves only this function, not the calling test, but it keeps the indexing
  // below within range.
  ASSERT_EQ(64u, pixels.size()) << context;
  // Columns 1 and 6 have their centres at 1.5 / 8 = 0.1875 and 6.5 / 8 = 0.8125, well to either
  // side of the texel border at 0.5. The rows are chosen the same way.
  const Pixel& tl = pixels[1 * 8 + 1];
  const Pixel& tr = pixels[1 * 8 + 6];
  const Pixel& bl = pixels[6 * 8 + 1];
  const Pixel& br = pixels[6 * 8 + 6];
  EXPECT_TRUE(tl.r == 255 && tl.g == 0 && tl.b == 0) << context;
  EXPECT_TRUE(tr.r == 0 && tr.g == 255 && tr.b == 0) << context;
  EXPECT_TRUE(bl.r == 0 && bl.g == 0 && bl.b == 255) << context;
  EXPECT_TRUE(br.r == 255 && br.g == 255 && br.b == 255) << context;
}

// The four programs must all show the same picture. The projected lookup doubles uv and divides by
// a w of 2, which gives uv again, and the explicit lookup asks for level 0.
TEST(HlslDraw, TwoDimensionalLookupsSampleTheSameTexels) {
  const char* lookups[] = {
      "sampler2D s; float4 main(float4 uv : TEXCOORD0) : COLOR0 { return tex2D(s, uv.xy); }",
      "sampler2D s; float4 main(float4 uv : TEXCOORD0) : COLOR0 { return tex2Dproj(s, float4(uv.xy "
      "* 2, 0, 2)); }",
      "sampler2D s; float4 main(float4 uv : TEXCOORD0) : COLOR0 { return tex2Dlod(s, float4(uv.xy, "
      "0, 0)); }",
      "sampler s : register(s3); float4 main(float4 uv : TEXCOORD0) : COLOR0 { return tex2D(s, "
      "uv.xy); }",
  };
  for (const char* source : lookups) {
    const auto pixels = drawPair(kPassVertex, "vs_3_0", source, "ps_3_0", [&](GlHarness& gl) {
      // The last source pins its sampler to s3, so the texture goes to unit 3 for it and to unit 0
      // for the others. A binding that the compiler ignored would sample the wrong unit.
      gl.bindTexture2D(std::string(source).find("s3") != std::string::npos ? 3 : 0, 2, 2,
                       kQuadrants);
    });
    expectQuadrants(pixels, source);
  }
}

// first takes register 0 and pair takes 1 and 2, its name appearing once for each register it
// covers.
TEST(HlslDraw, SamplerArraysTakeConsecutiveRegisters) {
  const char* source =
      "sampler2D first; sampler2D pair[2];\n"
      "float4 main(float4 uv : TEXCOORD0) : COLOR0 {\n"
      " return tex2D(pair[0], uv.xy) * 0.5 + tex2D(pair[1], uv.xy) * 0.25 + tex2D(first, uv.xy); }";
  const shadercc::CompiledShader compiled = compileOrFail(source, "ps_3_0");
  EXPECT_EQ((std::vector<std::string>{"first", "pair", "pair"}),
            compiled.table.samplerNamesByRegister());
  const auto pixels = drawPair(kPassVertex, "vs_3_0", source, "ps_3_0", [](GlHarness& gl) {
    gl.bindTexture2D(0, 1, 1, {0, 0, 0, 255});
    gl.bindTexture2D(1, 1, 1, {255, 0, 0, 255});
    gl.bindTexture2D(2, 1, 1, {0, 255, 0, 255});
  });
  ASSERT_EQ(64u, pixels.size());
  // pair[0] is red at half weight, 127.5, and pair[1] is green at a quarter, 63.75, while the
  // black first adds nothing. The unequal weights would reveal swapped array elements.
  EXPECT_NEAR(128, pixels[27].r, 1);
  EXPECT_NEAR(64, pixels[27].g, 1);
}

TEST(HlslDraw, CubeAndVolumeSamplers) {
  // The faces are in the order +X, -X, +Y, -Y, +Z, -Z, each with its own red value so that a
  // result names the face it came from.
  const std::array<std::array<unsigned char, 4>, 6> faces = {{{10, 0, 0, 255},
                                                              {20, 0, 0, 255},
                                                              {30, 0, 0, 255},
                                                              {40, 0, 0, 255},
                                                              {50, 0, 0, 255},
                                                              {60, 0, 0, 255}}};
  struct Case {
    const char* source;
    int expectedRed;
  };
  // The component of largest magnitude picks the face: -1 in y selects the fourth face, red 40,
  // and -1 in z the sixth, red 60. The volume lookup at z 0.75 hits the centre of the second
  // slice, red 200.
  const Case cases[] = {
      {"samplerCUBE c; float4 main() : COLOR0 { return texCUBE(c, float3(1, 0.1, 0.1)); }", 10},
      {"samplerCUBE c; float4 main() : COLOR0 { return texCUBE(c, float3(0.1, -1, 0.1)); }", 40},
      {"samplerCUBE c; float4 main() : COLOR0 { return texCUBE(c, float3(0.1, 0.1, -1)); }", 60},
      {"sampler3D v; float4 main() : COLOR0 { return tex3D(v, float3(0.25, 0.25, 0.75)); }", 200},
  };
  std::vector<unsigned char> volume(2 * 2 * 2 * 4, 0);
  // Texels 0 to 3 form the first slice and 4 to 7 the second. Only the red byte is set, hence the
  // step of 4.
  for (int i = 0; i < 8; ++i) volume[i * 4] = i < 4 ? 100 : 200;
  for (const Case& c : cases) {
    // The volume is bound to unit 1 here while the program's sampler reads unit 0, so this loop
    // checks only the size for the volume program. Its colour is checked in the loop below, with
    // the texture on unit 0.
    const auto pixels = drawPair(kPassVertex, "vs_3_0", c.source, "ps_3_0", [&](GlHarness& gl) {
      gl.bindTextureCube(0, faces);
      gl.bindTexture3D(1, 2, volume);
    });
    ASSERT_EQ(64u, pixels.size());
    // The only sampler of each program sits on register 0.
    if (std::string(c.source).find("sampler3D") != std::string::npos) continue;
    EXPECT_EQ(c.expectedRed, pixels[27].r) << c.source;
  }
  // The same through an untyped sampler, which the lookup makes a volume sampler.
  for (const char* source :
       {cases[3].source,
        "sampler v; float4 main() : COLOR0 { return tex3D(v, float3(0.25, 0.25, 0.75)); }"}) {
    EXPECT_EQ(shadercc::SamplerKind::Volume,
              compileOrFail(source, "ps_3_0").table.findSampler("v")->kind);
    const auto pixels = drawPair(kPassVertex, "vs_3_0", source, "ps_3_0",
                                 [&](GlHarness& gl) { gl.bindTexture3D(0, 2, volume); });
    ASSERT_EQ(64u, pixels.size());
    EXPECT_EQ(200, pixels[27].r) << source;
  }
}

// With rows in registers, mul(MVP, p) takes the dot product of each register with p. With columns
// in registers, mul(p, M) does exactly the same, so both programs must give one picture from the
// same register values.
TEST(HlslDraw, MatricesTakeTheirRegistersRowOrColumnWise) {
  // Both programs squeeze x into the left half with the same four registers.
  const char* rowMajor = R"(#pragma pack_matrix (row_major)
    float4x4 MVP;
    struct VS_OUTPUT { float4 Position : POSITION; };
    VS_OUTPUT main(float4 p : POSITION) { VS_OUTPUT o; o.Position = mul(MVP, p); return o; })";
  const char* columnMajor = R"(
    float4x4 M;
    float4 main(float4 p : POSITION) : POSITION { return mul(p, M); })";
  for (const char* source : {rowMajor, columnMajor}) {
    const auto pixels = drawPair(source, "vs_1_1", "float4 main() : COLOR0 { return 1; }", "ps_2_0",
                                 [](GlHarness& gl) {
                                   // x becomes 0.5 * x - 0.5 * w, which maps the range -1 to 1
                                   // onto -1 to 0. Columns 0 to 3 are therefore covered and
                                   // columns 4 to 7 are left black.
                                   gl.setVertexRegister(0, {0.5f, 0, 0, -0.5f});
                                   gl.setVertexRegister(1, {0, 1, 0, 0});
                                   gl.setVertexRegister(2, {0, 0, 1, 0});
                                   gl.setVertexRegister(3, {0, 0, 0, 1});
                                 });
    ASSERT_EQ(64u, pixels.size());
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(x < 4 ? 255 : 0, pixels[4 * 8 + x].r) << source << " x " << x;
  }
}

// Each case reads the one pixel at x, y and compares all four channels, with a tolerance of 1 for
// rounding to 8 bits.
TEST(HlslDraw, Direct3D9Semantics) {
  struct Case {
    const char* name;
    const char* vertex;
    const char* vertexProfile;
    const char* pixel;
    std::vector<Attribute> attributes;
    int x, y;
    std::array<int, 4> expected;
  };
  // The colour leaves the vertex stage as (2, 0.5, -1, 1), out of range on both sides. Clamped, it
  // is (1, 0.5, 0, 1), and halfColour turns that into (0.5, 0.25, 0.5, 0.5), or 128, 64, 128, 128.
  // Unclamped, the result is (1, 0.25, 0, 0.5), or 255, 64, 0, 128. The scale and offset keep both
  // results visible in an 8-bit target.
  const char* colourVertex = R"(
    void main(float4 p : POSITION, out float4 o : POSITION, out float4 c : COLOR0) { o = p; c = float4(2, 0.5, -1, 1); })";
  const char* halfColour =
      "float4 main(float4 c : COLOR0) : COLOR0 { return c * 0.5 + float4(0, 0, 0.5, 0); }";
  // Some expected values need working out. VPOS at column 3 gives 30, where a position at the
  // pixel centre would give 35. The coordinate at column 4 is 4.5 / 8 = 0.5625, or 143. The
  // program's own mul gives 0.25, 0.5 and 0.1, or 64, 128 and 26, while the intrinsic would give a
  // single dot product. In the last case the index attribute holds 2 in its second component for
  // all six vertices, so k[2] is read.
  const Case cases[] = {
      {"vpos is the pixel's integer position",
       kPassVertex,
       "vs_3_0",
       "float4 main(float2 p : VPOS) : COLOR0 { return float4(p.x * 10, p.y * 10, 0, 255) / 255; }",
       {},
       3,
       5,
       {30, 50, 0, 255}},
      {"colours below model 3 clamp",
       colourVertex,
       "vs_2_0",
       halfColour,
       {},
       2,
       2,
       {128, 64, 128, 128}},
      {"model 3 colours do not", colourVertex, "vs_3_0", halfColour, {}, 2, 2, {255, 64, 0, 128}},
      {"one-component coordinates widen with 0, 0, 1",
       "void main(float4 p : POSITION, out float4 o : POSITION, out float t : TEXCOORD2) { o = p; "
       "t = 0.5; }",
       "vs_3_0",
       "float4 main(float4 t : TEXCOORD2) : COLOR0 { return t; }",
       {},
       1,
       1,
       {128, 0, 0, 255}},
      {"one-component inputs read the attribute's first component",
       "void main(float4 p : POSITION, float1 t : TEXCOORD0, out float4 o : POSITION, out float4 c "
       ": COLOR0) { o = p; c = float4(t, 0, 0, 1); }",
       "vs_3_0",
       "float4 main(float4 c : COLOR0) : COLOR0 { return c; }",
       {},
       4,
       4,
       {143, 0, 0, 255}},
      {"a program's own mul(float4, float4) wins over the intrinsic",
       kPassVertex,
       "vs_3_0",
       "float4 mul(float4 a, float4 b) { return a * b; };\n"
       "float4 main() : COLOR0 { return mul(float4(0.5, 0.5, 0.5, 1), float4(0.5, 1, 0.2, 1)); }",
       {},
       4,
       4,
       {64, 128, 26, 255}},
      {"struct member arrays take consecutive semantics",
       "struct VOUT { float4 p : POSITION; float4 t[2] : TEXCOORD0; };\n"
       "VOUT main(float4 p : POSITION) { VOUT o; o.p = p; o.t[0] = float4(1, 0, 0, 1); o.t[1] = "
       "float4(0, 1, 0, 1); return o; }",
       "vs_3_0",
       "float4 main(float4 a : TEXCOORD1) : COLOR0 { return a; }",
       {},
       4,
       4,
       {0, 255, 0, 255}},
      {"integer indices pick array constants",
       "float4 k[4]; void main(float4 p : POSITION, int4 i : BLENDINDICES, out float4 o : "
       "POSITION, out float4 c : COLOR0) { o = p; c = k[i.y]; }",
       "vs_3_0",
       "float4 main(float4 c : COLOR0) : COLOR0 { return c; }",
       {{2, 4, {0, 2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0}}},
       4,
       4,
       {0, 255, 0, 255}},
  };
  for (const Case& c : cases) {
    // The pixel profile stays at ps_3_0 for every case, so the vertex profile alone decides
    // whether colours are clamped.
    const auto pixels = drawPair(
        c.vertex, c.vertexProfile, c.pixel, "ps_3_0",
        [](GlHarness& gl) {
          // This is k[2] of the array case, green. The other vertex programs declare no constants,
          // so setting it for them changes nothing.
          gl.setVertexRegister(2, {0, 1, 0, 1});
        },
        c.attributes);
    ASSERT_EQ(64u, pixels.size()) << c.name;
    const Pixel& p = pixels[c.y * 8 + c.x];
    EXPECT_NEAR(c.expected[0], p.r, 1) << c.name;
    EXPECT_NEAR(c.expected[1], p.g, 1) << c.name;
    EXPECT_NEAR(c.expected[2], p.b, 1) << c.name;
    EXPECT_NEAR(c.expected[3], p.a, 1) << c.name;
  }
}

TEST(HlslDraw, PixelResultsClampOnlyInModel1) {
  // A float target shows what the program wrote: model 2 and 3 results reach it unclamped.
  GlHarness& gl = GlHarness::instance();
  ASSERT_TRUE(gl.ready());
  const shadercc::ProgramText vertex = compileOrFail(kPassVertex, "vs_3_0").program;
  // Each pair holds a profile and the red value expected from 1.5. The green expectation below
  // follows from it: where red was clamped to 1, the written -0.5 must have become 0.
  const std::pair<const char*, float> cases[] = {
      {"ps_1_4", 1.0f}, {"ps_2_0", 1.5f}, {"ps_3_0", 1.5f}};
  for (const auto& c : cases) {
    const shadercc::ProgramText pixel =
        compileOrFail("float4 main() : COLOR0 { return float4(1.5, -0.5, 0.25, 1); }", c.first)
            .program;
    std::string log;
    const unsigned program = gl.link(vertex, pixel, log);
    ASSERT_NE(0u, program) << log;
    gl.reset();
    // The result is read as floats because an 8-bit target would clamp by itself and hide the
    // difference between the models.
    const auto pixels = gl.drawFloat(program, {shadertest::fullScreenPositions(), uvs()}, 6);
    ASSERT_EQ(64u, pixels.size());
    EXPECT_FLOAT_EQ(c.second, pixels[9][0]) << c.first;
    EXPECT_FLOAT_EQ(c.second == 1.0f ? 0.0f : -0.5f, pixels[9][1]) << c.first;
  }
}

// The program writes white with alpha 0.5, and a pixel that fails the alpha test leaves the target
// at 0. The fog colour is blue, so red and green show how much of the program's colour is left.
TEST(HlslDraw, AlphaTestAndFogFollowTheProgram) {
  const char* pixel = "float4 main() : COLOR0 { return float4(1, 1, 1, 0.5); }";
  struct Case {
    const char* name;
    std::array<float, 2> alphaTest;
    std::array<float, 4> fog;
    std::array<int, 3> expected;
  };
  // In the equal case, alpha 0.5 rounds to 128 of 255, which is about 0.502. Compared as plain
  // floats the two would differ, so the test passes only if alpha is rounded to 8 bits first. In
  // the last row the fog ends at 0.25, before the depth of 0.5, so only fog colour remains.
  const Case cases[] = {
      {"greater than 0.6 fails", {5, 0.6f}, {0, 0, 0, 0}, {0, 0, 0}},
      {"greater than 0.4 passes", {5, 0.4f}, {0, 0, 0, 0}, {255, 255, 255}},
      {"equal compares 8-bit values", {3, 128.0f / 255}, {0, 0, 0, 0}, {255, 255, 255}},
      {"never", {1, 0}, {0, 0, 0, 0}, {0, 0, 0}},
      // Depth 0.5 halfway between start 0 and end 1: half fog colour (0, 0, 1).
      {"linear fog on depth", {8, 0}, {1, 0, 1, 0}, {128, 128, 255}},
      {"fog ends before the depth", {8, 0}, {1, 0, 0.25f, 0}, {0, 0, 255}},
  };
  for (const Case& c : cases) {
    const auto pixels = drawPair(kPassVertex, "vs_2_0", pixel, "ps_2_0", [&](GlHarness& gl) {
      gl.setAlphaTest(c.alphaTest[0], c.alphaTest[1]);
      gl.setFog(c.fog, {0, 0, 1, 1});
    });
    ASSERT_EQ(64u, pixels.size()) << c.name;
    EXPECT_NEAR(c.expected[0], pixels[20].r, 1) << c.name;
    EXPECT_NEAR(c.expected[1], pixels[20].g, 1) << c.name;
    EXPECT_NEAR(c.expected[2], pixels[20].b, 1) << c.name;
  }
  // Model 3 pixel programs do their own fog: the fixed blend leaves them alone.
  const auto pixels = drawPair(kPassVertex, "vs_3_0", pixel, "ps_3_0", [&](GlHarness& gl) {
    gl.setFog({1, 0, 1, 0}, {0, 0, 1, 1});
  });
  ASSERT_EQ(64u, pixels.size());
  // The same fog settings brought red down to 128 with the ps_2_0 program above.
  EXPECT_EQ(255, pixels[20].r);
}

// All cases use blue fog, and the programs' own colour is white, so red and green equal the fog
// factor times 255.
TEST(HlslDraw, VertexFogAndUnwrittenColours) {
  // The vertex program writes the fog factor 0.25: vertex fog shows a quarter of the colour.
  const char* fogVertex = R"(
    struct VS_OUTPUT { float4 Position : POSITION; float Fog : FOG; };
    VS_OUTPUT main(float4 p : POSITION) { VS_OUTPUT o; o.Position = p; o.Fog = 0.25; return o; })";
  const char* white = "float4 main() : COLOR0 { return 1; }";
  const char* colours =
      "float4 main(float4 a : COLOR0, float4 b : COLOR1) : COLOR0 { return a * b; }";
  struct Case {
    const char* name;
    const char* vertex;
    const char* pixel;
    std::array<float, 4> fog;
    std::array<int, 3> expected;
  };
  // A factor of 0.25 leaves 64 in red and green. Table fog works from the depth instead and gives
  // 128 with the same vertex program. kPassVertex writes no fog, which has to count as a factor of
  // 1, and no colours, which must read as 1 so that their product stays white.
  const Case cases[] = {
      {"vertex fog takes the program's factor", fogVertex, white, {2, 0, 1, 1}, {64, 64, 255}},
      {"table fog ignores it", fogVertex, white, {1, 0, 1, 0}, {128, 128, 255}},
      {"an unwritten fog output means no fog", kPassVertex, white, {2, 0, 1, 1}, {255, 255, 255}},
      {"unwritten colours read white", kPassVertex, colours, {0, 0, 0, 0}, {255, 255, 255}},
  };
  for (const Case& c : cases) {
    const auto pixels = drawPair(c.vertex, "vs_2_0", c.pixel, "ps_2_0", [&](GlHarness& gl) {
      gl.setFog(c.fog, {0, 0, 1, 1});
    });
    ASSERT_EQ(64u, pixels.size()) << c.name;
    EXPECT_NEAR(c.expected[0], pixels[20].r, 1) << c.name;
    EXPECT_NEAR(c.expected[1], pixels[20].g, 1) << c.name;
    EXPECT_NEAR(c.expected[2], pixels[20].b, 1) << c.name;
  }
}

// Both cases run the same linked program and the same comparison; only the flag passed to
// setAlphaTest changes.
TEST(HlslDraw, AlphaTestOnFloatTargetsComparesTheUnclampedAlpha) {
  GlHarness& gl = GlHarness::instance();
  ASSERT_TRUE(gl.ready());
  const shadercc::ProgramText vertex = compileOrFail(kPassVertex, "vs_2_0").program;
  const shadercc::ProgramText pixel =
      compileOrFail("float4 main() : COLOR0 { return float4(1, 1, 1, 1.5); }", "ps_2_0").program;
  std::string log;
  const unsigned program = gl.link(vertex, pixel, log);
  ASSERT_NE(0u, program) << log;
  // Greater than 1.0: an 8-bit target sees alpha 255, not greater; a float target sees 1.5.
  const std::pair<bool, float> cases[] = {{false, 0.0f}, {true, 1.0f}};
  for (const auto& c : cases) {
    gl.reset();
    // The flag says whether the target counts as a float one. Both rounds are read back through
    // drawFloat, so without it the two cases would look alike.
    gl.setAlphaTest(5, 1.0f, c.first);
    const auto pixels = gl.drawFloat(program, {shadertest::fullScreenPositions(), uvs()}, 6);
    ASSERT_EQ(64u, pixels.size());
    // Red is 0 where the pixel was rejected and 1 where it was drawn.
    EXPECT_FLOAT_EQ(c.second, pixels[9][0]) << (c.first ? "float target" : "8-bit target");
  }
}

// HLSL remainders take the sign of the dividend, whereas GLSL's mod rounds the quotient down.
// fmod(-0.5, 6.5) must give -0.5, where mod would give 6, and -7.5 % 2 must give -1.5, where mod
// would give 0.5. The operands come from registers, so the results can't be worked out at compile
// time.
TEST(HlslDraw, RemaindersAndIntegerDivisionTruncateAsFloatArithmetic) {
  GlHarness& gl = GlHarness::instance();
  ASSERT_TRUE(gl.ready());
  const shadercc::ProgramText vertex = compileOrFail(kPassVertex, "vs_3_0").program;
  const shadercc::ProgramText pixel =
      compileOrFail(
          "float4 k : register(c0); float4 j : register(c1);\n"
          "float4 main() : COLOR0 { int a = (int)j.x; int b = (int)j.y;\n"
          "  return float4(fmod(k.x, k.y), k.z % k.w, a / b, a % b); }",
          "ps_3_0")
          .program;
  std::string log;
  const unsigned program = gl.link(vertex, pixel, log);
  ASSERT_NE(0u, program) << log;
  struct Case {
    std::array<float, 4> k, j;
    std::array<float, 4> expected;  // NaN: any value, the draw must only survive
  };
  const float any = std::numeric_limits<float>::quiet_NaN();
  // The integers are -7 and 2 in the first row: the quotient -3.5 truncates to -3 and leaves a
  // remainder of -1. In the second, 7 and -2 give -3 and 1. In the last row the quotient would be
  // 2147483648, one more than an int can hold.
  const Case cases[] = {
      {{-0.5f, 6.5f, -7.5f, 2}, {-7, 2, 0, 0}, {-0.5f, -1.5f, -3, -1}},
      {{7.5f, -2, 1, 1}, {7, -2, 0, 0}, {1.5f, 0, -3, 1}},
      // Integer division by zero and of the lowest integer by -1 trap in integer hardware.
      {{1, 1, 1, 1}, {5, 0, 0, 0}, {0, 0, any, any}},
      {{1, 1, 1, 1}, {-2147483648.0f, -1, 0, 0}, {0, 0, any, any}},
  };
  for (const Case& c : cases) {
    gl.reset();
    gl.setPixelRegister(0, c.k);
    gl.setPixelRegister(1, c.j);
    const auto pixels = gl.drawFloat(program, {shadertest::fullScreenPositions(), uvs()}, 6);
    ASSERT_EQ(64u, pixels.size());
    for (int i = 0; i < 4; ++i) {
      // NaN compares unequal to everything, so these components have to be skipped rather than
      // compared.
      if (std::isnan(c.expected[i])) continue;
      EXPECT_FLOAT_EQ(c.expected[i], pixels[9][i]) << i;
    }
  }
}

// Constants named k are left unset and are expected to read as 0 after the reset. They keep the
// compiler from seeing the operand as a literal.
TEST(HlslDraw, IntrinsicsInitialisersAndStaticsGiveDirect3D9Values) {
  GlHarness& gl = GlHarness::instance();
  ASSERT_TRUE(gl.ready());
  const shadercc::ProgramText vertex = compileOrFail(kPassVertex, "vs_3_0").program;
  struct Case {
    const char* name;
    const char* source;
    std::array<float, 4> expected;
  };
  // Worked values: the swizzle mixes one-based _21, _31 and _11 with zero-based _m03 and picks 5,
  // 9, 1 and 4. For atan2, a negative zero over -1 must give plus pi, where IEEE arithmetic gives
  // minus pi, and zero over zero must give 0. The three lit calls return (1, 0.5, 0.25, 1), (1, 0,
  // 0, 1) and (1, 0.5, 0, 1); the weights 1, 10 and 100 keep them apart in the sum 111, 50.5,
  // 0.25, 111.
  const Case cases[] = {
      {"array initialisers flatten",
       "float4 main() : COLOR0 { float4 a[2] = {1, 2, 3, 4, 5, 6, 7, 8}; return a[1]; }",
       {5, 6, 7, 8}},
      {"struct initialisers flatten",
       "struct S { float2 a; float b; float c[1]; };\n"
       "float4 main() : COLOR0 { S s = {1, 2, 3, 4}; return float4(s.a, s.b, s.c[0]); }",
       {1, 2, 3, 4}},
      {"matrix swizzles of several elements",
       "static const float4x4 M = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};\n"
       "float4 main() : COLOR0 { return M._21_31_11_m03; }",
       {5, 9, 1, 4}},
      {"sign and max of a matrix",
       "float4 main() : COLOR0 { float2x2 m = {-2, 0, 3, -1}; float2x2 s = sign(m);\n"
       " float2x2 x = max(m, float2x2(0, 1, 1, 0)); return float4(s[0], x[1]); }",
       {-1, 0, 3, 0}},
      {"atan2 of signed zeros",
       "float4 k; float4 main() : COLOR0 {\n"
       " return float4(atan2(-k.x, -1), atan2(k.x, -1), atan2(k.x, k.x), atan2(-k.x, k.x)); }",
       {3.14159265f, 3.14159265f, 0, 0}},
      {"lit raises n.h to the power where both dot products are positive",
       "float4 main() : COLOR0 {\n"
       " return lit(0.5, 0.5, 2) + lit(-0.5, 0.5, 2) * 10 + lit(0.5, -0.5, 2) * 100; }",
       {111, 50.5f, 0.25f, 111}},
      {"statics start at zero",
       "struct S { float4 a; float b; }; static S g;\n"
       "float4 main() : COLOR0 { static float4 x; x += 1; return x + g.a + g.b; }",
       {1, 1, 1, 1}},
      {"normalize of one component",
       "float4 k; float4 main() : COLOR0 {\n"
       " float1 a = normalize(float1(k.x - 2)); return float4(a, normalize(k.x + 3), 0, 1); }",
       {-1, 1, 0, 1}},
      {"unsigned int and any of a scalar",
       "float4 k; float4 main() : COLOR0 { unsigned int u = 3;\n"
       " return float4(u, any(k.x + 0.5), any(k.x), 1); }",
       {3, 1, 0, 1}},
  };
  for (const Case& c : cases) {
    const shadercc::ProgramText pixel = compileOrFail(c.source, "ps_3_0").program;
    std::string log;
    const unsigned program = gl.link(vertex, pixel, log);
    ASSERT_NE(0u, program) << c.name << "\n" << log;
    gl.reset();
    const auto pixels = gl.drawFloat(program, {shadertest::fullScreenPositions(), uvs()}, 6);
    ASSERT_EQ(64u, pixels.size());
    // The tolerance allows for the rounding of pi and of the intrinsics, whose results need not be
    // exact.
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(c.expected[i], pixels[9][i], 1e-5f) << c.name << " " << i;
  }
}

TEST(HlslDraw, MatrixPackingFollowsThePragmaInForceAndTheTypedef) {
  GlHarness& gl = GlHarness::instance();
  ASSERT_TRUE(gl.ready());
  const shadercc::ProgramText vertex = compileOrFail(kPassVertex, "vs_3_0").program;
  // Register r holds (4r, 4r + 1, 4r + 2, 4r + 3); A takes c0 to c3 and B c4 to c7. Row 0 of
  // a row_major matrix is its first register, of a column_major one the x of its four.
  struct Case {
    const char* name;
    const char* source;
    std::array<float, 4> expected;  // A[0] + B[0] * 100
  };
  // In the first row A is column-major, so A[0] is 0, 4, 8, 12, and B is row-major, so B[0] is c4,
  // or 16, 17, 18, 19. Times 100 and added, that gives 1600, 1704, 1808, 1912. In the second row
  // the packings swap: A[0] is 0, 1, 2, 3 and B[0] is 16, 20, 24, 28. The factor keeps both rows
  // readable in one number.
  const Case cases[] = {
      {"a pragma packs only what follows it",
       "float4x4 A;\n#pragma pack_matrix(row_major)\nfloat4x4 B;\n"
       "float4 main() : COLOR0 { return A[0] + B[0] * 100; }",
       {1600, 1704, 1808, 1912}},
      {"a typedef keeps the packing it was declared with",
       "#pragma pack_matrix(row_major)\ntypedef float4x4 RM;\n"
       "#pragma pack_matrix(column_major)\nRM A; float4x4 B;\n"
       "float4 main() : COLOR0 { return A[0] + B[0] * 100; }",
       {1600, 2001, 2402, 2803}},
  };
  for (const Case& c : cases) {
    const shadercc::ProgramText pixel = compileOrFail(c.source, "ps_3_0").program;
    std::string log;
    const unsigned program = gl.link(vertex, pixel, log);
    ASSERT_NE(0u, program) << c.name << "\n" << log;
    gl.reset();
    // Eight registers cover both matrices, and every component gets a different value, so a wrong
    // register or component changes the result.
    for (int r = 0; r < 8; ++r) {
      const float base = 4.0f * r;
      gl.setPixelRegister(r, {base, base + 1, base + 2, base + 3});
    }
    const auto pixels = gl.drawFloat(program, {shadertest::fullScreenPositions(), uvs()}, 6);
    ASSERT_EQ(64u, pixels.size());
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(c.expected[i], pixels[9][i]) << c.name << " " << i;
  }
}

// The weights 10, 100 and 1000 give each member its own digits in the sum, so a wrong value points
// to the member that was misplaced.
TEST(HlslDraw, StructConstantsTakeARegisterPerMember) {
  GlHarness& gl = GlHarness::instance();
  ASSERT_TRUE(gl.ready());
  const shadercc::ProgramText vertex = compileOrFail(kPassVertex, "vs_3_0").program;
  const shadercc::CompiledShader pixel = compileOrFail(
      "struct Light { float4 colour; float3x4 m; float2 k[2]; };\n"
      "Light light; float4 tint;\n"
      "float4 main() : COLOR0 {\n"
      " return light.colour + light.m[1] * 10 + light.k[1].xyxy * 100 + tint * 1000; }",
      "ps_3_0");
  // colour c0, the matrix's four columns c1 to c4, k c5 and c6; then tint.
  ASSERT_NE(nullptr, pixel.table.findConstant("light"));
  EXPECT_EQ(0, pixel.table.findConstant("light")->firstRegister);
  EXPECT_EQ(7, pixel.table.findConstant("light")->registerCount);
  ASSERT_NE(nullptr, pixel.table.findConstant("tint"));
  EXPECT_EQ(7, pixel.table.findConstant("tint")->firstRegister);
  std::string log;
  const unsigned program = gl.link(vertex, pixel.program, log);
  ASSERT_NE(0u, program) << log;
  gl.reset();
  for (int r = 0; r < 8; ++r) {
    const float base = 4.0f * r;
    gl.setPixelRegister(r, {base, base + 1, base + 2, base + 3});
  }
  const auto pixels = gl.drawFloat(program, {shadertest::fullScreenPositions(), uvs()}, 6);
  ASSERT_EQ(64u, pixels.size());
  // For x: colour.x is 0, m[1] starts with the y of c1, 5, k[1] is c6 and starts with 24, and
  // tint.x is 28. That makes 0 + 50 + 2400 + 28000 = 30450. For w the parts are 3, 17, 25 and 31,
  // which make 33673.
  const std::array<float, 4> expected = {30450, 31591, 32532, 33673};
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(expected[i], pixels[9][i]) << i;
}

// Both stages go through code text and back, then the original pair and the rebuilt pair are drawn
// with the same texture and tint and compared pixel by pixel.
TEST(HlslDraw, ReassembledCodeTextDrawsTheSamePixels) {
  GlHarness& gl = GlHarness::instance();
  ASSERT_TRUE(gl.ready());
  const shadercc::ProgramText vertex = compileOrFail(kPassVertex, "vs_2_0").program;
  const shadercc::ProgramText pixel = compileOrFail(
                                          "sampler2D s; float4 tint; float4 main(float4 uv : "
                                          "TEXCOORD0) : COLOR0 { return tex2D(s, uv.xy) * tint; }",
                                          "ps_2_0")
                                          .program;
  shadercc::ProgramText vertexAgain, pixelAgain;
  std::string errors;
  ASSERT_TRUE(shadercc::assembleShader(shadercc::disassembleShader(vertex), vertexAgain, errors))
      << errors;
  ASSERT_TRUE(shadercc::assembleShader(shadercc::disassembleShader(pixel), pixelAgain, errors))
      << errors;
  std::vector<std::vector<Pixel>> results;
  const std::pair<const shadercc::ProgramText*, const shadercc::ProgramText*> pairs[] = {
      {&vertex, &pixel}, {&vertexAgain, &pixelAgain}};
  for (const auto& pair : pairs) {
    std::string log;
    const unsigned program = gl.link(*pair.first, *pair.second, log);
    ASSERT_NE(0u, program) << log;
    gl.reset();
    gl.bindTexture2D(0, 2, 2, kQuadrants);
    // tint is the only constant of the pixel program and so sits in c0. Halving red shows that the
    // rebuilt program still reads its register.
    gl.setPixelRegister(0, {0.5f, 1, 1, 1});
    results.push_back(gl.draw(program, {shadertest::fullScreenPositions(), uvs()}, 6));
  }
  // Index 9 lies in the red quadrant, where 255 * 0.5 rounds to 128. This fixed value is needed
  // because two equally blank pictures would also pass the comparison below.
  EXPECT_EQ(128, results[0][9].r);
  for (size_t i = 0; i < results[0].size(); ++i) {
    EXPECT_EQ(results[0][i].r, results[1][i].r);
    EXPECT_EQ(results[0][i].g, results[1][i].g);
    EXPECT_EQ(results[0][i].b, results[1][i].b);
  }
}

}  // namespace
