// Program texts that once crashed the compiler, and valid programs whose translation the GL
// driver once rejected: each is refused with a located message or compiles into valid GLSL.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "compile_helpers.h"
#include "gl_harness.h"

namespace {

// One program text, the profile it is compiled for, and a piece of the expected error. The piece
// only has to occur somewhere in the error text, so further messages around it do not fail a case.
struct Refused {
  const char* source;
  const char* profile;
  const char* message;
};

TEST(HlslRobustness, ConstructsThatCrashTheToolsAreRefusedWithTheirLine) {
  const Refused cases[] = {
      {"float f(float x, string s = \"abc\") { return x; }\n"
       "float4 main(float4 p : POSITION) : POSITION { return p * f(1); }",
       "vs_3_0", "memory(1): error: string parameters are not supported"},
      {"float4 main(float4 p : POSITION,\n uniform string s) : POSITION { return p; }", "vs_3_0",
       "memory(2): error: string parameters are not supported"},
      {"float4 main(float4 p : POSITION) : POSITION {\n int k = p.x; int j = p.y;\n"
       " switch (j) { case k: return 1; default: return p; } }",
       "vs_3_0", "memory(3): error: a case label must be a constant expression"},
      {"float4 main(float4 p : POSITION) : POSITION { int k = p.x;\n"
       " switch (k) { case k + 1: return 1; default: return p; } }",
       "vs_3_0", "memory(2): error: a case label must be a constant expression"},
      {"struct S { float4 a; float b; }; S g;\nfloat4 f(float4 x) g; () {}\n"
       "float4 main(float4 p : POSITION) : POSITION { return p; }",
       "vs_1_1", "memory(2): error: unexpected 'g'"},
      {"float4x4 M;\nfloat4 M; float4 main() : COLOR0 { return M; }", "ps_3_0",
       "memory(2): error: 'M' is already declared"},
      {"struct { float4 c; } light;\nfloat4 light {}", "ps_3_0",
       "memory(2): error: 'light' is already declared"},
      {"struct L { float4 c; };\nfloat1x3 L main() {}", "ps_2_0",
       "memory(2): error: unexpected 'main'"},
      {"const float2 k[for]\n{()}{}", "vs_3_0", "memory(2): error: unexpected '{'"},
      {"struct V { float4 P; };\nV main(float4 p : POSITION) { float4x4 o.P = p }", "vs_3_0",
       "memory(2): error: unexpected '.'"},
      {"float main;\nfloat4 main() : COLOR0 { return 1; }", "ps_3_0",
       "memory(2): error: 'main' is already declared"},
      {"const float2 k[determinant 4] = {(1)};\nfloat4 main() : COLOR0 { return 1; }", "ps_2_0",
       "memory(1): error: unexpected '4'"},
      {"float4 main() : COLOR0 {\n float k[4p] = {1, 2, 3, 4}; return k[0]; }", "ps_2_0",
       "memory(2): error: unexpected '4p'"},
      {"float4 main(float4 c : TEXCOORD0) : COLOR0 {\n return (c, c)++(); }", "ps_3_0",
       "memory(2): error: unexpected '('"},
      {"float4 main(float4 c : TEXCOORD0) : COLOR0 {\n return c.x ? 1 : unknown; }", "ps_3_0",
       "memory(2): error: 'unknown' is not declared"},
  };
  // Both outputs are new for each case, so a message left by an earlier program cannot satisfy the
  // search. The checks are EXPECT, which lets the remaining cases run after a failure, and the
  // streamed source tells which one failed.
  for (const Refused& c : cases) {
    shadercc::CompiledShader compiled;
    std::string errors;
    EXPECT_FALSE(shadercc::compileShader(c.source, {}, "main", c.profile, 0, compiled, errors))
        << c.source;
    EXPECT_NE(std::string::npos, errors.find(c.message)) << c.source << "\n" << errors;
  }
}

// Each round makes the compiler fail and then compiles a valid program. The second round shows
// that a failure is also survived after an earlier failure and a success, not just on the first
// call.
TEST(HlslRobustness, AProgramThatStopsTheCompilerFailsAloneAndTheNextCompiles) {
  // A member of a matrix assigned an unknown name stops glslang itself; no screen names it.
  shadercc::CompiledShader compiled;
  // This string outlives the rounds. The exact comparison below therefore also requires each call
  // to replace the old text: if it were appended to, round two would find the message twice.
  std::string errors;
  for (int round = 0; round < 2; ++round) {
    EXPECT_FALSE(shadercc::compileShader(
        "float4 main(float4 p : POSITION) : POSITION { matrix o; o.Position = Fog; return p; }", {},
        "main", "vs_3_0", 0, compiled, errors));
    // The whole text is compared, with its final line break. Unlike a refusal such as "memory(2):
    // error:", this message carries no line number.
    EXPECT_EQ("memory: error: the compiler failed on this program\n", errors);
    const shadercc::CompiledShader next =
        shadertest::compileOrFail("float4 k; float4 main() : COLOR0 { return k; }", "ps_2_0");
    ASSERT_NE(nullptr, next.table.findConstant("k"));
  }
}

// The source is opened by a relative name after the directory has changed, so names must be
// resolved against the directory current at the call, not one remembered from program start.
TEST(HlslRobustness, IncludesResolveAfterTheCallerChangesDirectory) {
  const std::string directory = ::testing::TempDir() + "/include_check";
  std::filesystem::create_directories(directory);
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the compiler opens it. Opening also truncates, so files left by an earlier run do no
  // harm.
  std::ofstream(directory + "/common.hlsl") << "float4 tint;\n";
  std::ofstream(directory + "/main.ps")
      << "#include \"common.hlsl\"\nfloat4 main() : COLOR0 { return tint; }\n";
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(directory);
  shadercc::CompiledShader compiled;
  std::string errors;
  // The result is stored, not checked on the spot, so that the directory is put back first. The
  // current directory belongs to the whole process, and later tests would otherwise run inside the
  // temporary one.
  const bool compiledOk =
      shadercc::compileShaderFromFile("main.ps", {}, "main", "ps_2_0", 0, compiled, errors);
  std::filesystem::current_path(before);
  EXPECT_TRUE(compiledOk) << errors;
  // Only common.hlsl declares tint, so finding it in the table proves that the include was read.
  EXPECT_NE(nullptr, compiled.table.findConstant("tint"));
}

// Two stages must accept each program: the translator, and then the GL driver, which gets the
// generated GLSL. Nothing is drawn, so this checks validity and not computed values.
TEST(HlslRobustness, AcceptedProgramsTranslateIntoGlslTheDriverTakes) {
  struct Accepted {
    const char* source;
    const char* profile;
  };
  // Several cases use forms GLSL lacks. Its sign and step take no matrices, and its matrix
  // constructors cannot mix a matrix with other arguments. Here four float2x2 supply the 16 values
  // of a float4x4, and one float2x2 plus five numbers the 9 of a float3x3. Element names also come
  // in two countings: _21 is one-based and means the same element as _m10.
  const Accepted cases[] = {
      {"float4 main(float4 c : TEXCOORD0) : COLOR0 { return any(c.x) ? 1 : 0; }", "ps_3_0"},
      {"float2x2 A; float3x3 B; float4x4 C;\n"
       "float4 main() : COLOR0 { return determinant(A) + determinant(B) + determinant(C); }",
       "ps_3_0"},
      {"float2x2 A; float4 main() : COLOR0 { float2x2 s = sign(A); float2x2 t = step(A, s);\n"
       " return s[0].x + t[1].y; }",
       "ps_3_0"},
      {"float4x4 M; float4 main() : COLOR0 { return M._21_31_11_12 + M._m00_m10_m20_m30; }",
       "ps_3_0"},
      {"float4x4 M; float4 main(float4 p : POSITION) : POSITION { return mul(p, mul(2.0, M)); }",
       "vs_3_0"},
      {"float4x4 M; float4 main(float4 p : POSITION) : POSITION { return mul(p, mul(M, 2.0)); }",
       "vs_3_0"},
      {"float2x2 A; float4 main(float4 p : POSITION) : POSITION {\n"
       " float4x4 m = float4x4(A, A, A, A); return mul(p, m); }",
       "vs_3_0"},
      {"float3x3 M; float4 main(float4 p : POSITION) : POSITION {\n"
       " float3x3 b = float3x3((float2x2)M, 1, 2, 3, 4, 5); return p * b[0].x; }",
       "vs_3_0"},
      {"float4 main(float4 c : TEXCOORD0) : COLOR0 { return lit(c.x, c.y, c.z); }", "ps_2_0"},
      {"sampler s; float4 main(float4 c : TEXCOORD0) : COLOR0 { return tex3D(s, c.xyz); }",
       "ps_2_0"},
      {"struct S { float4 a; float b; }; static S g;\n"
       "float4 main(float4 c : TEXCOORD0) : COLOR0 { static float4 x; x += c; return x + g.a; }",
       "ps_3_0"},
  };
  auto& gl = shadertest::GlHarness::instance();
  ASSERT_TRUE(gl.ready());
  for (const Accepted& c : cases) {
    const shadercc::CompiledShader compiled = shadertest::compileOrFail(c.source, c.profile);
    // Without GLSL there is nothing to hand to the driver, so the loop moves on and the other
    // cases still run.
    if (compiled.program.glsl.empty()) continue;
    // An empty string from compileStage counts as success; otherwise the comparison prints what it
    // returned, followed by the source and its GLSL.
    EXPECT_EQ("", gl.compileStage(compiled.program)) << c.source << "\n" << compiled.program.glsl;
  }
}

// Annotations, sampler states and the technique block surround ordinary declarations here. They
// must be skipped without losing the declarations they are attached to.
TEST(HlslRobustness, EffectPartsAreIgnoredAsTheShaderCompilerIgnoresThem) {
  const shadercc::CompiledShader compiled = shadertest::compileOrFail(
      "texture Diffuse < string name = \"a.dds\"; >;\n"
      "sampler2D s = sampler_state { Texture = <Diffuse>; MinFilter = Linear; };\n"
      "float4 tint < string UIName = \"Tint\"; > = {1, 1, 1, 1};\n"
      "float4 main(float4 c : TEXCOORD0) : COLOR0 { return tex2D(s, c.xy) * tint; }\n"
      "technique T < string group = \"x\"; > {\n"
      "  pass P { ZEnable = true; PixelShader = compile ps_2_0 main(); }\n"
      "}\n",
      "ps_2_0");
  // The list must hold s alone, so the texture object named in its sampler state does not appear
  // as a sampler.
  EXPECT_EQ((std::vector<std::string>{"s"}), compiled.table.samplerNamesByRegister());
  EXPECT_NE(nullptr, compiled.table.findConstant("tint"));
}

// Counterpart of the refused labels: these have values known at compile time. The first source
// yields 3, 4 (from the macro) and -1; the second yields 3 and 4 from a local const.
TEST(HlslRobustness, ConstantCaseLabelsStillCompile) {
  const char* sources[] = {
      "static const int K = 3;\n#define L (2 + 2)\n"
      "float4 main(float4 p : POSITION) : POSITION { int k = p.x; switch (k) {\n"
      " case K: return 1; case L: return 2; case -1: return 3; default: return p; } }",
      "float4 main(float4 p : POSITION) : POSITION { const int K = 3; int k = p.x;\n"
      " switch (k) { case K: case (K + 1): return 1; default: return p; } }",
  };
  for (const char* source : sources) shadertest::compileOrFail(source, "vs_3_0");
}

// STORAGE hides the storage words behind a macro, and S and s differ only in case, so the screen
// must cope with expanded text and compare names exactly.
TEST(HlslRobustness, GlobalDeclarationsOfEveryShapePassTheScreen) {
  const char* source =
      "#define STORAGE static const\n"
      "STORAGE float4 kOne = 1; uniform extern row_major float4x4 M; typedef float4 Colour;\n"
      "typedef struct { float4 a; } Pair; static const int kList[2] = {1, 2};\n"
      "struct S { float4 a; }; sampler2D s : register(s1);\n"
      "float4 f(float4 x) : COLOR0 { return x; }\n"
      "float4 main(float4 c : TEXCOORD0) : COLOR0 { Pair p; p.a = kOne; Colour k = p.a; S t;\n"
      " t.a = k; return f(t.a) + M[0] + kList[1] + tex2D(s, c.xy); }\n"
      "technique T < string name = \"t\"; > { pass P { PixelShader = compile ps_2_0 main(); } }";
  shadercc::CompiledShader compiled;
  std::string errors;
  // The returned flag is not used. The test looks only for the two messages that would mean a
  // declaration was misread.
  shadercc::compileShader(source, {}, "main", "ps_2_0", 0, compiled, errors);
  EXPECT_EQ(std::string::npos, errors.find("unexpected")) << errors;
  EXPECT_EQ(std::string::npos, errors.find("already declared")) << errors;
}

// Both annotations declare "name", and the inner block declares a v although a global v exists;
// neither is a clash. The spaced signs before (k2) must stay separate, since joined they would
// become increment and decrement operators.
TEST(HlslRobustness, AnnotationsAndLocalsDoNotCountAsRedeclarations) {
  shadertest::compileOrFail(
      "float4 A < string name = \"a\"; > = 1; float4 B < string name = \"b\"; > = 2;\n"
      "float4 k; vector<float, 3> v; static const float n[4] = {1.5f, .5, 2e-3, 0x1F};\n"
      "float4 main() : COLOR0 { float4 k2 = k; { float4 v = 1; k2 += v; }\n"
      " return k2 + v.x + A + B + +(k2) - -(k2); }",
      "ps_3_0");
}

}  // namespace
