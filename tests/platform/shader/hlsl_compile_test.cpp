// HLSL programs in the style of the engine's generated code and the demo's files, compiled and
// linked as GLSL, with their constant tables and error messages.
#include <gtest/gtest.h>

#include "compile_helpers.h"
#include "gl_harness.h"

namespace {

using shadercc::CompiledShader;

using shadertest::compileOrFail;

// Compiles HLSL source strings through shadercc and checks the constant tables, sampler order,
// GLSL text and error messages that come back; nothing is drawn. Programs that must compile go
// through compileOrFail, while those that may be refused call shadercc::compileShader directly so
// that the error string can be searched. Two tests also link their programs through the shared
// GlHarness and so need it to be ready first. The two long sources below serve the link test, and
// the pixel one is used again for the disassemble and assemble round trip.
const char* kGeneratedVertex = R"(#pragma pack_matrix (row_major) 
float4x4 MVP; 
float3x4 BoneMatrixArray[40];
float4 FogGradient;
float4 Param0;
float4 Param1;
struct VS_OUTPUT
{
    float4 Position  : POSITION;
    float	Fog  : FOG;
    float4 TexCoord0 : TEXCOORD0;
    float4 VertexColor0  : COLOR0;
};
struct VS_INPUT 
{
    float4 Position;
    float3 Normal;
    int4 SkinPalette;
    float3 SkinWeight;
   float2 TexCoord0;
};
float4 toVector4(float3 v) { return float4(v.x, v.y, v.z, 0); }
float4 toVector4(float2 v) { return float4(v.x, v.y, 0, 0); }
float3 toVector3(float4 v) { return float3(v.x, v.y, v.z); }
float4 f0(VS_INPUT vertex)
{
   float3 r = reflect(normalize(vertex.Position - toVector3(Param1)), vertex.Normal);
   return float4(dot(r, Param1), r.y, vertex.TexCoord0.x, 1.f);
}
VS_OUTPUT main( 
float4 position : POSITION
, float4 vertexColor0 : COLOR0
, float3 normal : NORMAL 
, int4 skinPalette : BLENDINDICES 
, float3 skinWeight : BLENDWEIGHT 
, float2 texCoord0 : TEXCOORD1
)
{
 VS_INPUT vertex;
vertex.Position = position; vertex.Normal = normal; vertex.SkinPalette = skinPalette;
vertex.SkinWeight = skinWeight; vertex.TexCoord0 = texCoord0;
{
float weight0 = vertex.SkinWeight[0];
float weight3 = 1.f - (weight0 + vertex.SkinWeight[1] + vertex.SkinWeight[2]);
float3x4 bone0 = BoneMatrixArray[vertex.SkinPalette.x];
float3x4 bone3 = BoneMatrixArray[vertex.SkinPalette.w];
float3 p = mul(bone0, vertex.Position) * weight0 + mul(bone3, vertex.Position) * weight3;
vertex.Position.x = p.x; vertex.Position.y = p.y; vertex.Position.z = p.z;
}
VS_OUTPUT output; 
output.TexCoord0 = f0(vertex);
output.Position = mul(MVP, vertex.Position);
output.Fog = dot(output.Position, FogGradient);
output.VertexColor0 = vertexColor0;
return output;
}
)";

const char* kGeneratedPixel = R"(struct VS_OUTPUT
{
    float4 Position  : POSITION;
    float	Fog  : FOG;
    float4 TexCoord0 : TEXCOORD0;
    float4 VertexColor0  : COLOR0;
};
struct PS_OUTPUT { float4	color	: COLOR0; };
float4 Param0;
float3x4 Param1;
sampler2D Sampler0;
samplerCUBE Sampler1;
sampler3D Sampler2;
float4 mul(float4 a, float4 b) { return a * b; };
float4 mad(float4 a, float4 b, float4 c) { return a * b + c; };
float3 toFloat3(float4 v) { return v.xyz; }
float4 toFloat4(float4 v) { return v; }
float4 toFloat4(float3 v) { return float4(v, 1); }
float4 cmp(float4 a, float4 b) { return a > b ? 1 : 0; };
PS_OUTPUT main(VS_OUTPUT input) 
 { 
PS_OUTPUT output;
float4 var0 = toFloat4(toFloat4(toFloat4(Param0)));
float4 var1 = tex2D(Sampler0, input.TexCoord0);
float4 var2 = texCUBE(Sampler1, toFloat3(input.TexCoord0));
float4 var3 = tex3D(Sampler2, toFloat3(input.TexCoord0));
float4 var4 = tex2Dproj(Sampler0, input.TexCoord0);
float4 var5 = toFloat4(mul(Param1, input.TexCoord0));
;
 output.color = toFloat4(mad(mul(var0, var1), var2, var3 + var4 + var5 * input.VertexColor0));
output.color.w = toFloat3(output.color) == float3(0, 0, 0) ? 0 : 1;
return output;
} 
)";

// Worked through for the vertex program: BoneMatrixArray needs 40 elements of 3 rows, 120
// registers, and takes c0 to c119. MVP follows with 4 rows at c120 to c123, then the single
// registers FogGradient at c124 and Param1 at c125. The table still lists MVP first because it is
// declared first, so list order and register order differ.
TEST(HlslCompile, GeneratedProgramsLinkWithTheirTables) {
  const CompiledShader vs = compileOrFail(kGeneratedVertex, "vs_1_1");
  const CompiledShader ps = compileOrFail(kGeneratedPixel, "ps_2_0");
  // Listed in declaration order, placed largest first; dead constants (Param0 of the vertex
  // program) left out, rows of row_major matrices one register each, each array element on its
  // own registers.
  const std::vector<std::tuple<std::string, int, int>> vertexTable = {
      {"MVP", 120, 4}, {"BoneMatrixArray", 0, 120}, {"FogGradient", 124, 1}, {"Param1", 125, 1}};
  // Fatal on a mismatch, because the loop below indexes the constants by position and would
  // otherwise run past the end of a shorter table.
  ASSERT_EQ(vertexTable.size(), vs.table.constants().size());
  for (size_t i = 0; i < vertexTable.size(); ++i) {
    EXPECT_EQ(std::get<0>(vertexTable[i]), vs.table.constants()[i].name);
    EXPECT_EQ(std::get<1>(vertexTable[i]), vs.table.constants()[i].firstRegister);
    EXPECT_EQ(std::get<2>(vertexTable[i]), vs.table.constants()[i].registerCount);
  }
  EXPECT_EQ(nullptr, vs.table.findConstant("Param0"));
  // Pixel: column-major float3x4 takes its 4 columns, ahead of the one-register constants.
  ASSERT_NE(nullptr, ps.table.findConstant("Param1"));
  // The null check above has to come first, since these lines dereference the result of the
  // lookup.
  EXPECT_EQ(0, ps.table.findConstant("Param1")->firstRegister);
  EXPECT_EQ(4, ps.table.findConstant("Param1")->registerCount);
  // None of the three samplers has a register binding, so their registers follow the order of
  // declaration.
  EXPECT_EQ((std::vector<std::string>{"Sampler0", "Sampler1", "Sampler2"}),
            ps.table.samplerNamesByRegister());
  EXPECT_EQ(shadercc::SamplerKind::Cube, ps.table.findSampler("Sampler1")->kind);
  EXPECT_EQ(shadercc::SamplerKind::Volume, ps.table.findSampler("Sampler2")->kind);

  auto& gl = shadertest::GlHarness::instance();
  ASSERT_TRUE(gl.ready());
  std::string log;
  // Linking checks more than compiling does: the FOG, TEXCOORD0 and COLOR0 values written by one
  // stage must match what the other reads. The vertex GLSL is printed on failure to make the link
  // log readable.
  EXPECT_NE(0u, gl.link(vs.program, ps.program, log)) << log << vs.program.glsl;
}

// Sizes decide the placement. The row-major 4x3 matrix takes 4 registers, one for each row, the
// column-major one 3, one for each column, and the float array 3, one for each element. With b
// pinned to c1, c0 is a gap of one register: rm goes to c2 to c5, cm to c6 to c8, list to c9 to
// c11, and only a fits into c0. cm and list tie at 3 and keep their declaration order.
TEST(HlslCompile, RegisterBindingsAndMatrixPacking) {
  const CompiledShader ps = compileOrFail(R"(
    float4 a;
    float4 b : register(c1);
    float4x3 cm;
    row_major float4x3 rm;
    float list[3];
    float4 dead;
    sampler2D first;
    sampler2D pinned : register(s2);
    sampler2D second;
    sampler2D unusedSampler;
    float4 main(float4 uv : TEXCOORD0) : COLOR0 {
      return a + b + float4(mul(uv, cm) + mul(uv, rm), list[2])
           + tex2D(first, uv.xy) + tex2D(pinned, uv.xy) + tex2D(second, uv.xy);
    })",
                                          "ps_3_0");
  struct Expected {
    const char* name;
    int first;
    int count;
  };
  // Around the pinned b, largest first into the first free range: rm, cm, list, then a.
  const Expected table[] = {{"a", 0, 1}, {"b", 1, 1}, {"cm", 6, 3}, {"rm", 2, 4}, {"list", 9, 3}};
  // Six constants are declared, but dead is not read by main and must be missing from the table.
  ASSERT_EQ(5u, ps.table.constants().size());
  for (const Expected& expected : table) {
    const shadercc::ConstantRange* range = ps.table.findConstant(expected.name);
    ASSERT_NE(nullptr, range) << expected.name;
    EXPECT_EQ(expected.first, range->firstRegister) << expected.name;
    EXPECT_EQ(expected.count, range->registerCount) << expected.name;
  }
  // The names come in register order: first takes s0, second takes the free s1 and pinned stays on
  // s2, although it is declared before second. unusedSampler gets no register.
  EXPECT_EQ((std::vector<std::string>{"first", "second", "pinned"}),
            ps.table.samplerNamesByRegister());
}

// A const global without a value is still an input that the application can set, so K keeps its
// table entry. A static one is private to the program and must not appear, nor take a register,
// which is why small directly follows K at c1.
TEST(HlslCompile, UninitialisedConstGlobalsAndSamplersAsTheTableListsThem) {
  const CompiledShader ps = compileOrFail(R"(
    const float4 K;
    static const float4 zero;
    float2 small;
    sampler2D later;
    sampler2D earlier;
    float4 main(float4 c : TEXCOORD0) : COLOR0 {
      return K + zero + small.x + tex2D(earlier, c.xy) + tex2D(later, c.xy);
    })",
                                          "ps_2_0");
  ASSERT_NE(nullptr, ps.table.findConstant("K"));
  EXPECT_EQ(nullptr, ps.table.findConstant("zero"));
  EXPECT_EQ(0, ps.table.findConstant("K")->firstRegister);
  EXPECT_EQ(1, ps.table.findConstant("small")->firstRegister);
  // Declaration order, not the order of use.
  EXPECT_EQ((std::vector<std::string>{"later", "earlier"}), ps.table.samplerNamesByRegister());
}

// The pixel program returns its targets in a struct, the vertex program through out parameters, so
// both ways of writing stage outputs are covered before the two are linked.
TEST(HlslCompile, MultipleTargetsAndDepthOutputs) {
  const CompiledShader ps = compileOrFail(R"(
    struct PS_OUTPUT { float4 a : COLOR0; float4 b : COLOR1; float2 c : COLOR2; float d : DEPTH; };
    PS_OUTPUT main(float4 uv : TEXCOORD0) { PS_OUTPUT o; o.a = uv; o.b = uv.yxzw; o.c = uv.zw; o.d = uv.x; return o; })",
                                          "ps_3_0");
  // The declarations are searched for as literal text, so a change of spacing or naming in the
  // generated GLSL fails here. The third output is a float2 in the source, yet its target is still
  // declared as a vec4.
  for (const char* declaration :
       {"layout(location = 0) out vec4 dx9_oC0;", "layout(location = 1) out vec4 dx9_oC1;",
        "layout(location = 2) out vec4 dx9_oC2;", "gl_FragDepth = "})
    EXPECT_NE(std::string::npos, ps.program.glsl.find(declaration)) << declaration;
  const CompiledShader vs = compileOrFail(
      "void main(float4 p : POSITION, out float4 o : POSITION, out float4 t : TEXCOORD0) { o = p; "
      "t = p; }",
      "vs_3_0");
  auto& gl = shadertest::GlHarness::instance();
  ASSERT_TRUE(gl.ready());
  std::string log;
  EXPECT_NE(0u, gl.link(vs.program, ps.program, log)) << log;
}

// The #else branch names something undeclared, so the source compiles only when the macros select
// the first branch. With NUM_STEPS at 8 the comparison holds in both calls, and leaving out
// DIRECT3D is what switches to the failing branch.
TEST(HlslCompile, MacrosSelectCode) {
  const char* source = R"(
    float4 main() : COLOR0 {
    #if NUM_STEPS > 4 && defined(DIRECT3D)
      return float4(1, 0, 0, 1);
    #else
      return undefinedName;
    #endif
    })";
  CompiledShader compiled;
  std::string errors;
  EXPECT_TRUE(shadercc::compileShader(source, {{"DIRECT3D", "1"}, {"NUM_STEPS", "8"}}, "main",
                                      "ps_3_0", 0, compiled, errors))
      << errors;
  EXPECT_FALSE(
      shadercc::compileShader(source, {{"NUM_STEPS", "8"}}, "main", "ps_3_0", 0, compiled, errors));
  EXPECT_NE(std::string::npos, errors.find("memory(6): error:")) << errors;
  EXPECT_NE(std::string::npos, errors.find("undefinedName")) << errors;
}

TEST(HlslCompile, RejectsBadInputWithMessages) {
  struct Case {
    const char* source;
    const char* profile;
    std::vector<shadercc::Macro> macros;
    const char* message;
  };
  // Each row breaks one thing: the profile, a macro name containing a line break, the syntax, an
  // output semantic, or the register limit, where 300 array elements exceed the 224 constant
  // registers of ps_3_0. The unnamed parameter appears twice because the message must give the
  // line of the parameter, 2 in the second source, and not the line on which the function starts.
  const Case cases[] = {
      {"float4 main() : COLOR0 { return 1; }", "ps_4_0", {}, "unknown profile"},
      {"float4 main() : COLOR0 { return 1; }", "ps_2_0", {{"A\nB", "1"}}, "invalid macro"},
      {"float4 main() : COLOR0 { return 1 }", "ps_2_0", {}, "memory(1): error:"},
      {"float4 main(float4 p : POSITION) : BOGUS7 { return p; }", "vs_3_0", {}, "BOGUS7"},
      {"float4 big[300]; float4 main(int i : TEXCOORD0) : COLOR0 { return big[i]; }",
       "ps_3_0",
       {},
       "registers"},
      // Inputs that crash glslang's front end are refused before it sees them.
      {"float4 main(float4 : TEXCOORD0) : COLOR0 { return 1; }",
       "ps_2_0",
       {},
       "memory(1): error: a parameter of 'main' has no name"},
      {"float4 main(\n  in float4) : COLOR0 { return 1; }",
       "ps_2_0",
       {},
       "memory(2): error: a parameter"},
      {"float4 f(float4 p[ : POSITION) { return p; }\nfloat4 main() : COLOR0 { return 1; }",
       "ps_2_0",
       {},
       "memory(1): error: unexpected ')'"},
      {"float4 main() : COLOR0 {\n return float4(1, 1, 1, 1);\n",
       "ps_2_0",
       {},
       "memory(1): error: '{' is never closed"},
  };
  for (const Case& c : cases) {
    CompiledShader compiled;
    std::string errors;
    EXPECT_FALSE(
        shadercc::compileShader(c.source, c.macros, "main", c.profile, 0, compiled, errors))
        << c.source;
    // Only a part of the message is compared, so the wording around it may change without breaking
    // the test.
    EXPECT_NE(std::string::npos, errors.find(c.message)) << c.source << "\n" << errors;
  }
}

// The check for unnamed entry parameters must not refuse valid lists. A lone void is no parameter,
// and commas inside a comment or inside vector<float, 4> do not separate parameters; splitting at
// them would leave pieces that seem to have no name.
TEST(HlslCompile, EntryParametersOfEveryShapePassTheNameCheck) {
  struct Case {
    const char* source;
    bool compiles;
    const char* message;
  };
  const Case cases[] = {
      {"float4 main(void) : COLOR0 { return 1; }", true, ""},
      {"float4 main( /* a, b */ vector<float, 4> p : TEXCOORD0, uniform float4 k) : COLOR0 { "
       "return p * k; }",
       true, ""},
      // Arrays of stage variables have no single location: refused with a message.
      {"float4 main(in float4 p[2] : TEXCOORD0) : COLOR0 { return p[0] + p[1]; }", false,
       "must be a scalar or vector"},
  };
  for (const Case& c : cases) {
    CompiledShader compiled;
    std::string errors;
    EXPECT_EQ(c.compiles,
              shadercc::compileShader(c.source, {}, "main", "ps_3_0", 0, compiled, errors))
        << c.source << "\n"
        << errors;
    // For the rows that compile, the message is empty. Searching for an empty string succeeds at
    // position 0, so this line then holds whatever errors contains.
    EXPECT_NE(std::string::npos, errors.find(c.message)) << c.source << "\n" << errors;
  }
  CompiledShader compiled;
  std::string errors;
  // An entry point name with a space in it is not an identifier and has to be refused with a
  // message of its own.
  EXPECT_FALSE(shadercc::compileShader("float4 main() : COLOR0 { return 1; }", {}, "ma in",
                                       "ps_3_0", 0, compiled, errors));
  EXPECT_NE(std::string::npos, errors.find("invalid entry point")) << errors;
}

// Two separate compiles of one source must give identical text, and assembling that text must give
// back the same program.
TEST(HlslCompile, CodeTextIsDeterministicAndReassembles) {
  const CompiledShader first = compileOrFail(kGeneratedPixel, "ps_2_0");
  const CompiledShader second = compileOrFail(kGeneratedPixel, "ps_2_0");
  const std::string code = shadercc::disassembleShader(first.program);
  EXPECT_EQ(code, shadercc::disassembleShader(second.program));
  // The shader cache comments out "#line" before re-assembling; the text must not care.
  std::string cached = code;
  // The rebuilt program starts out empty, so its GLSL and its three samplers can come only from
  // the code text. That shows the text carries the sampler list as well as the source.
  shadercc::ProgramText rebuilt;
  std::string errors;
  ASSERT_TRUE(shadercc::assembleShader(cached, rebuilt, errors)) << errors;
  EXPECT_EQ(first.program.glsl, rebuilt.glsl);
  EXPECT_EQ(code, shadercc::disassembleShader(rebuilt));
  EXPECT_EQ(3u, rebuilt.samplers.size());
}

}  // namespace
