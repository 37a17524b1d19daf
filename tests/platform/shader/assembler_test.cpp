// The engine's own vs.1.1 and ps.1.4 texts, assembled and drawn.
#include <gtest/gtest.h>

#include <cmath>

#include "compile_helpers.h"
#include "gl_harness.h"

namespace {

using shadertest::assembleOrFail;
using shadertest::Attribute;
using shadertest::compileOrFail;
using shadertest::GlHarness;
using shadertest::Pixel;

int toByte(double value) {
  return static_cast<int>(std::lround(std::min(1.0, std::max(0.0, value)) * 255));
}

// One step of tolerance absorbs rounding: 0.3 falls at 76.5 of 255, where 76 and 77 are both fair
// results.
void expectPixel(const Pixel& pixel, std::array<int, 4> expected, const std::string& context) {
  EXPECT_NEAR(expected[0], pixel.r, 1) << context;
  EXPECT_NEAR(expected[1], pixel.g, 1) << context;
  EXPECT_NEAR(expected[2], pixel.b, 1) << context;
  EXPECT_NEAR(expected[3], pixel.a, 1) << context;
}

Attribute constantAttribute(int location, std::array<float, 4> value) {
  Attribute attribute{location, 4, {}};
  // Six vertices make the two triangles of the full-screen quad. With the same value at each of
  // them, interpolation gives that value at every pixel.
  for (int v = 0; v < 6; ++v)
    attribute.values.insert(attribute.values.end(), value.begin(), value.end());
  return attribute;
}

// Shows the vertex stage's COLOR0, TEXCOORD0 or TEXCOORD1, chosen by c0.
const char* kShowVaryings = R"(
  float4 Select : register(c0);
  float4 main(float4 c : COLOR0, float4 t0 : TEXCOORD0, float4 t1 : TEXCOORD1) : COLOR0 {
    return Select.x * c + Select.y * t0 + Select.z * t1;
  })";

// One component of select is 1 and the others are 0. It becomes c0 of the pixel stage, so a single
// varying reaches the target unmixed.
struct VertexCase {
  const char* text;
  std::array<float, 3> select;  // which varying the pixel stage shows
  std::array<int, 4> expected;
};

TEST(Assembler, EngineVertexShadersDraw) {
  const std::array<float, 4> c4{0.2f, 0.4f, 0.6f, 0.8f};
  // The channels differ so that a lost swizzle shows: c4.zyxw is (0.6, 0.4, 0.2, 0.8) and the
  // product (0.3, 0.4, 0.05, 0.8), while plain c4 would give (0.1, 0.4, 0.15, 0.8).
  const std::array<float, 4> colour{0.5f, 1.0f, 0.25f, 1.0f};
  // The two sets have no value in common, so a shader that swaps oT0 and oT1, as some cases do on
  // purpose, cannot pass for one that does not.
  const std::array<float, 4> set0{0.1f, 0.2f, 0.3f, 0.4f};
  const std::array<float, 4> set1{0.9f, 0.8f, 0.7f, 0.6f};
  const std::array<int, 4> c4Bytes{51, 102, 153, 204};
  const std::array<int, 4> set0Bytes{toByte(0.1), toByte(0.2), toByte(0.3), toByte(0.4)};
  const std::array<int, 4> set1Bytes{toByte(0.9), toByte(0.8), toByte(0.7), toByte(0.6)};
  // zyxw of c4 times the vertex colour.
  const std::array<int, 4> tinted{toByte(0.6 * 0.5), toByte(0.4 * 1.0), toByte(0.2 * 0.25),
                                  toByte(0.8)};
  // The last case writes only oT0.x and oT0.y. At the centre y is 0.6 * 0.5 + 0.8 = 1.1, which
  // clamps to 255. The components it leaves out are expected as 0 for z and 1 for w, hence the 0
  // and 255.
  const VertexCase cases[] = {
      {"vs.1.1  dcl_position v0   m4x4   oPos, v0, c[0]  mov    oD0, c[4]", {1, 0, 0}, c4Bytes},
      {"vs.1.1  dcl_position v0   dcl_texcoord0 v7   m4x4   oPos, v0, c[0]  mov    oT0, v7  mov    "
       "oD0, c[4]",
       {0, 1, 0},
       set0Bytes},
      {"vs.1.1  dcl_position v0   dcl_texcoord0 v7   dcl_texcoord1 v8   m4x4   oPos, v0, c[0]  mov "
       "   oT0, v7  mov    oT1, v8  mov    oD0, c[4]",
       {0, 0, 1},
       set1Bytes},
      {"vs.1.1  dcl_position v0   dcl_texcoord0 v7   dcl_texcoord1 v8   m4x4   oPos, v0, c[0]  mov "
       "   oT1, v7  mov    oT0, v8  mov    oD0, c[4]",
       {0, 1, 0},
       set1Bytes},
      {"vs.1.1  dcl_position v0   dcl_color0 v5   m4x4   oPos, v0, c[0]  mul    oD0, c[4].zyxw, v5",
       {1, 0, 0},
       tinted},
      {"vs.1.1  dcl_position v0   dcl_texcoord0 v7   dcl_color0 v5   m4x4   oPos, v0, c[0]  mov    "
       "oT0, v7  mul    oD0, c[4].zyxw, v5",
       {0, 1, 0},
       set0Bytes},
      {"vs.1.1  dcl_position v0   dcl_texcoord0 v7   dcl_texcoord1 v8   dcl_color0 v5   m4x4   "
       "oPos, v0, c[0]  mov    oT0, v7  mov    oT1, v8  mul    oD0, c[4].zyxw, v5",
       {1, 0, 0},
       tinted},
      {"vs.1.1  dcl_position v0   dcl_texcoord0 v7   dcl_texcoord1 v8   dcl_color0 v5   m4x4   "
       "oPos, v0, c[0]  mov    oT1, v7  mov    oT0, v8  mul    oD0, c[4].zyxw, v5",
       {0, 0, 1},
       set0Bytes},
      // Position with a depth coordinate: u = c5.x, v = dot(c4, position).
      {"vs.1.1\ndcl_position v0\nm4x4   oPos, v0, c[0]\nmov    oT0.x, c[5].x\ndp4    oT0.y, c[4], "
       "v0\n",
       {0, 1, 0},
       {toByte(0.75), toByte(0.2 * 0 + 0.4 * 0 + 0.6 * 0.5 + 0.8), 0, 255}},
  };
  GlHarness& gl = GlHarness::instance();
  ASSERT_TRUE(gl.ready());
  const shadercc::ProgramText pixel = compileOrFail(kShowVaryings, "ps_3_0").program;
  for (const VertexCase& c : cases) {
    const shadercc::ProgramText vertex = assembleOrFail(c.text);
    std::string log;
    const unsigned program = gl.link(vertex, pixel, log);
    ASSERT_NE(0u, program) << log << vertex.glsl;
    // The harness is one shared instance, so registers from the previous case have to be cleared
    // before this one sets its own.
    gl.reset();
    // Fills c0 to c3, the four rows m4x4 reads, with the identity, so positions pass through
    // unchanged and the quad covers the target.
    gl.setVertexIdentity(0);
    gl.setVertexRegister(4, c4);
    // Only the last case reads c5, for its u of 0.75.
    gl.setVertexRegister(5, {0.75f, 0, 0, 0});
    gl.setPixelRegister(0, {c.select[0], c.select[1], c.select[2], 0});
    // The device offers every declared stream; the centre pixel is the position (0, 0, 0.5).
    const auto pixels = gl.draw(program,
                                {shadertest::fullScreenPositions(), constantAttribute(4, colour),
                                 constantAttribute(6, set0), constantAttribute(7, set1)},
                                6);
    // Row 4, column 4 of a target 8 pixels wide.
    expectPixel(pixels[4 * 8 + 4], c.expected, c.text);
  }
}

TEST(Assembler, PositionOnlyTransformsUseTheirRegisters) {
  const char* shadowVolume =
      "vs.1.1\t\t\t\t\t\t\t  \ndcl_position v0                   \ndcl_blendindices v7             "
      "  \n"
      "mov a0.x, v7.x\t\t\t\t\t  \ndp4   r1.x, v0, c[a0.x + 0]       \ndp4   r1.y, v0, c[a0.x + 1] "
      "      \n"
      "dp4   r1.z, v0, c[a0.x + 2]       \ndp4   r1.w, v0, c[a0.x + 3]       \nmov oPos, r1        "
      "              \n";
  // The engine's static transform, also drawn by the shadow-volume sides and caps.
  const char* staticTransform = "vs.1.1\ndcl_position v0\nm4x4   oPos, v0, c[0]\n";
  // The blend index picks registers 8..11; the static transform always reads 0..3.
  const std::pair<const char*, int> cases[] = {{shadowVolume, 8}, {staticTransform, 0}};
  GlHarness& gl = GlHarness::instance();
  ASSERT_TRUE(gl.ready());
  const shadercc::ProgramText pixel =
      compileOrFail("float4 main() : COLOR0 { return 1; }", "ps_2_0").program;
  for (const auto& c : cases) {
    const shadercc::ProgramText vertex = assembleOrFail(c.first);
    std::string log;
    const unsigned program = gl.link(vertex, pixel, log);
    ASSERT_NE(0u, program) << log;
    gl.reset();
    // The chosen four registers squeeze x into the left half; the others would cover everything.
    for (int base : {0, 8}) {
      const bool squeeze = base == c.second;
      // As the x row this gives x' = 0.5x - 0.5 for w = 1, taking -1..1 to -1..0. The other base
      // gets a plain identity, so a shader reading the wrong four registers fills the whole width.
      gl.setVertexRegister(base, {squeeze ? 0.5f : 1, 0, 0, squeeze ? -0.5f : 0});
      gl.setVertexRegister(base + 1, {0, 1, 0, 0});
      gl.setVertexRegister(base + 2, {0, 0, 1, 0});
      gl.setVertexRegister(base + 3, {0, 0, 0, 1});
    }
    // Attribute 2 carries the blend index, 8 at each vertex, which the shadow-volume text loads
    // into a0.x to reach c8 to c11. The static transform does not declare it.
    const auto pixels = gl.draw(
        program, {shadertest::fullScreenPositions(), constantAttribute(2, {8, 0, 0, 0})}, 6);
    // One row is enough, as the squeeze acts only on x: columns 0 to 3 are drawn white and 4 to 7
    // keep the background's 0.
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(x < 4 ? 255 : 0, pixels[3 * 8 + x].r) << c.first << " x " << x;
  }
}

// Five 1x1 textures, tap k = (20(k+1), 10, 0, 40) / 255.
std::array<double, 4> tap(int k) { return {20.0 * (k + 1) / 255, 10.0 / 255, 0, 40.0 / 255}; }

TEST(Assembler, EnginePixelShadersDraw) {
  // Adds the five taps and only then multiplies by c0. Red adds up to 300/255, above 1, and must
  // stay unclamped until the halving brings it to 150; clamped early, it would end near 128.
  const char* sum =
      "ps.1.4\t\t\t\t\t\t \n texld   r0, t0              \n texld   r1, t1              \n texld   "
      "r2, t2              \n"
      " texld   r3, t3              \n texld   r4, t4              \n add     r0, r1, r0          "
      "\n add     r0, r2, r0          \n"
      " add     r0, r3, r0          \n add     r0, r4, r0          \n mul     r0, c0, r0          "
      "\n";
  // Scales, offsets and saturates each tap before adding. The +mov writes only alpha, alongside
  // the colour instruction before it, so alpha is c1.z and does not pass through c0.
  const char* scaled =
      "ps.1.4\t\t\t\t\t\t \n texld   r0, t0              \n texld   r1, t1              \n texld   "
      "r2, t2              \n"
      " texld   r3, t3              \n texld   r4, t4              \n mad_x8_sat\t r0.rgb, r0, "
      "c1.x, c1.y  \n"
      " mad_x8_sat\t r1.rgb, r1, c1.x, c1.y  \n mad_x8_sat\t r2.rgb, r2, c1.x, c1.y  \n "
      "mad_x8_sat\t r3.rgb, r3, c1.x, c1.y  \n"
      " mad_x8_sat\t r4.rgb, r4, c1.x, c1.y  \n phase\t\t\t\t\t\t\t \n add     r0.rgb, r1, r0      "
      "    \n add     r0.rgb, r2, r0          \n"
      " add     r0.rgb, r3, r0          \n add     r0.rgb, r4, r0          \n mul     r0.rgb, c0, "
      "r0          \n +mov\t r0.a, c1.z\t\t\t\t \n";
  // Colour is 4 * (c0.x * tap + c0.y) and alpha is c0.z. For red of the first tap that is 4 * (0.2
  // * 20/255 + 0.01), about 0.10.
  const char* bloom =
      "ps.1.4\ntexld  r0, t0\nmad_x4\t   r0.rgb, c0.x, r0, c0.y\n+mov\t   r0.a, c0.z\n";
  // Has to match the float c0 given to the first two cases below, since the expected values are
  // worked out from this copy.
  const std::array<double, 4> c0{0.5, 1, 1, 1};
  const double c1x = 0.25, c1y = -0.01, c1z = 0.7;
  std::array<double, 4> sumExpected{0, 0, 0, 0};
  std::array<double, 4> scaledExpected{0, 0, 0, c1z};
  for (int k = 0; k < 5; ++k) {
    for (int i = 0; i < 4; ++i) sumExpected[i] += tap(k)[i];
    // The clamp belongs inside the sum, once per tap. Green is 10/255 * 0.25 - 0.01, just below
    // zero, so each tap adds 0 instead of pulling the sum down. Red adds up to about 1.95 and is
    // halved to 0.98.
    for (int i = 0; i < 3; ++i)
      scaledExpected[i] += std::min(1.0, std::max(0.0, 8 * (tap(k)[i] * c1x + c1y)));
  }
  // Here alpha is scaled too, by 1, because this shader multiplies all of r0. The scaled shader
  // multiplies only rgb, so the next loop stops at 3.
  for (int i = 0; i < 4; ++i) sumExpected[i] *= c0[i];
  for (int i = 0; i < 3; ++i) scaledExpected[i] *= c0[i];
  struct PixelCase {
    const char* text;
    std::array<double, 4> expected;
    std::array<float, 4> c0;
  };
  const PixelCase cases[] = {
      {sum, sumExpected, {0.5f, 1, 1, 1}},
      {scaled, scaledExpected, {0.5f, 1, 1, 1}},
      {bloom,
       {4 * (0.2 * tap(0)[0] + 0.01), 4 * (0.2 * tap(0)[1] + 0.01), 4 * 0.01, 0.3},
       {0.2f, 0.01f, 0.3f, 0}},
  };
  GlHarness& gl = GlHarness::instance();
  ASSERT_TRUE(gl.ready());
  // Writes only TEXCOORD0 and TEXCOORD4, while two of the pixel shaders also read t1 to t3, so the
  // link has to succeed with those unmatched. The values do not matter to the result, as a
  // one-texel texture gives the same colour at any coordinate.
  const shadercc::ProgramText vertex =
      compileOrFail(
          "void main(float4 p : POSITION, out float4 o : POSITION, out float4 t0 : TEXCOORD0,"
          " out float4 t4 : TEXCOORD4) { o = p; t0 = 0.5; t4 = 0.5; }",
          "vs_3_0")
          .program;
  for (const PixelCase& c : cases) {
    const shadercc::ProgramText pixel = assembleOrFail(c.text);
    std::string log;
    const unsigned program = gl.link(vertex, pixel, log);
    ASSERT_NE(0u, program) << log << pixel.glsl;
    gl.reset();
    // These bytes are the ones tap() describes as fractions of 255; change both together or the
    // expected colours no longer fit.
    for (int k = 0; k < 5; ++k)
      gl.bindTexture2D(k, 1, 1, {static_cast<unsigned char>(20 * (k + 1)), 10, 0, 40});
    gl.setPixelRegister(0, c.c0);
    // Only the scaled shader reads c1, but setting it in each case does no harm to the others.
    gl.setPixelRegister(
        1, {static_cast<float>(c1x), static_cast<float>(c1y), static_cast<float>(c1z), 0});
    const auto pixels = gl.draw(program, {shadertest::fullScreenPositions()}, 6);
    // The whole quad has one colour, so the first pixel stands for all of them.
    expectPixel(pixels[0],
                {toByte(c.expected[0]), toByte(c.expected[1]), toByte(c.expected[2]),
                 toByte(c.expected[3])},
                c.text);
  }
}

TEST(Assembler, ReportsTheLineOfBadInput) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The number in memory(n) is the line of the text, counted from 1: foo stands on the third line,
  // hence memory(3). Entries without that prefix check only the wording, not the line.
  const Case cases[] = {
      {"vs.2.0\nmov oPos, v0\n", "memory(1): error: unsupported shader version"},
      {"vs.1.1\ndcl_position v0\nfoo oPos, v0\n",
       "memory(3): error: unsupported instruction 'foo'"},
      {"vs.1.1\nmov oPos, v3\n", "memory(2): error: input v3 is not declared"},
      {"vs.1.1\ndcl_position v0\nmov oPos, c[300]\n", "constant register out of range"},
      {"vs.1.1\ndcl_position v0\nmov oPos, c[a0.x + zz]\n", "bad relative index"},
      {"vs.1.1\ndcl_position v0\nmov oPos, v0.xq\n", "bad swizzle"},
      {"ps.1.4\ntexld r0, t0\nmul r0, r0\n", "'mul' takes 3 operands"},
      {"ps.1.4\ntexld r0, t9\n", "out of range"},
      {"//#line 3 \"x\"\nps.1.4\nmov r1, c0\n", "r0 is never written"},
      {"", "empty shader"},
      {"//! qarvel-program 1\n//! stage pixel\n", "header ends without an end line"},
  };
  for (const Case& c : cases) {
    shadercc::ProgramText program;
    std::string errors;
    EXPECT_FALSE(shadercc::assembleShader(c.text, program, errors)) << c.text;
    // Looks for the message anywhere in the log, so text around it may change without breaking the
    // test.
    EXPECT_NE(std::string::npos, errors.find(c.message)) << c.text << "\n" << errors;
  }
}

}  // namespace
