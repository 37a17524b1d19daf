// A generated-style shader pair compiled from HLSL, against rebuilding it from its code text
// (what the compiled-shader cache does on every hit).
#include <benchmark/benchmark.h>

#include <stdexcept>

#include "platform/shader/shader_compiler.h"

namespace {

// Two fixed HLSL texts, one vertex and one pixel shader, are the input of both benchmarks. One
// compiles the pair in every iteration; the other compiles it once, turns the programs into code
// text before its loop, and then times only the assembly of that text. Each iteration handles the
// whole pair in both, so the two figures can be compared directly.
const char* kVertex = R"(#pragma pack_matrix (row_major) 
float4x4 MVP; 
float4 FogGradient;
float4 Param0;
struct VS_OUTPUT
{
    float4 Position  : POSITION;
    float	Fog  : FOG;
    float4 TexCoord0 : TEXCOORD0;
    float4 TexCoord1 : TEXCOORD1;
};
struct VS_INPUT { float4 Position; float3 Normal; float2 TexCoord0; };
float3 toVector3(float4 v) { return float3(v.x, v.y, v.z); }
float4 f0(VS_INPUT vertex) { return float4(vertex.TexCoord0, 0.f, 1.f); }
float4 f1(VS_INPUT vertex)
{
   float3 r = reflect(normalize(vertex.Position.xyz - toVector3(Param0)), vertex.Normal);
   return float4(r, 0.f);
}
VS_OUTPUT main(float4 position : POSITION, float3 normal : NORMAL, float2 texCoord0 : TEXCOORD0)
{
 VS_INPUT vertex;
 vertex.Position = position; vertex.Normal = normal; vertex.TexCoord0 = texCoord0;
 VS_OUTPUT output; 
 output.TexCoord0 = f0(vertex);
 output.TexCoord1 = f1(vertex);
 output.Position = mul(MVP, vertex.Position);
 output.Fog = dot(output.Position, FogGradient);
 return output;
}
)";

// The texts are compiled separately, so VS_OUTPUT is repeated here and its semantics must stay in
// step with the vertex text. This mul works component by component, where HLSL's built-in mul of
// two vectors is a dot product: (1, 2, 3, 4) with (2, 2, 2, 2) gives (2, 4, 6, 8) here, not 20.
const char* kPixel = R"(struct VS_OUTPUT
{
    float4 Position  : POSITION;
    float	Fog  : FOG;
    float4 TexCoord0 : TEXCOORD0;
    float4 TexCoord1 : TEXCOORD1;
};
struct PS_OUTPUT { float4 color : COLOR0; };
float4 Param0;
float4 Param1;
sampler2D Sampler0;
samplerCUBE Sampler1;
float4 mul(float4 a, float4 b) { return a * b; };
float4 add(float4 a, float4 b) { return a + b; };
float4 toFloat4(float4 v) { return v; }
PS_OUTPUT main(VS_OUTPUT input) 
{ 
PS_OUTPUT output;
float4 var0 = tex2D(Sampler0, input.TexCoord0);
float4 var1 = texCUBE(Sampler1, input.TexCoord1.xyz);
float4 var2 = toFloat4(mul(var0, Param0));
output.color = toFloat4(add(var2, mul(var1, Param1)));
return output;
} 
)";

// Both benchmarks compile through here, so they share the same macro and entry point. A failure
// throws instead of returning an empty program that would be measured as a fast one.
shadercc::CompiledShader compile(const char* source, const char* profile) {
  shadercc::CompiledShader compiled;
  std::string errors;
  if (!shadercc::compileShader(source, {{"DIRECT3D", "1"}}, "main", profile, 0, compiled, errors))
    throw std::runtime_error(errors);
  return compiled;
}

void BM_CompilePairFromHlsl(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(compile(kVertex, "vs_1_1"));
    benchmark::DoNotOptimize(compile(kPixel, "ps_2_0"));
  }
}
BENCHMARK(BM_CompilePairFromHlsl)->Unit(benchmark::kMicrosecond);

void BM_ReassemblePairFromCodeText(benchmark::State& state) {
  // Compiling and disassembling stay ahead of the loop, so their cost is not part of the
  // reassembly time.
  const std::string vertexCode = shadercc::disassembleShader(compile(kVertex, "vs_1_1").program);
  const std::string pixelCode = shadercc::disassembleShader(compile(kPixel, "ps_2_0").program);
  for (auto _ : state) {
    // The outputs are new in every iteration, so no run starts from a program or storage that the
    // previous one left.
    shadercc::ProgramText vertex, pixel;
    std::string errors;
    if (!shadercc::assembleShader(vertexCode, vertex, errors) ||
        !shadercc::assembleShader(pixelCode, pixel, errors))
      state.SkipWithError(errors.c_str());
    benchmark::DoNotOptimize(vertex);
    benchmark::DoNotOptimize(pixel);
  }
}
BENCHMARK(BM_ReassemblePairFromCodeText)->Unit(benchmark::kMicrosecond);

}  // namespace
