// The expression texts of whole trees compile inside a pixel program.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "driver3d/driver_textures.h"
#include "fake_texture.h"
#include "platform/shader/shader_compiler.h"
#include "sl/hlsl_context.h"
#include "sl/hlsl_program.h"
#include "sl/shader_params.h"
#include "sl/sl_util.h"
#include "util/base/trace.h"

using namespace SL;
using SLTest::CFakeShaderTexture;
using Util::CSmartPtr;

namespace {

// A pixel program around one tree: its constants, samplers and interpolators numbered in
// pre-order, then its statements and root expression.
std::string pixelProgram(CNode* root) {
  // The numbering has to be finished before emitHlsl runs, since the emitted text refers to
  // constants, samplers and interpolators by the numbers stored in this context.
  CHlslContext ctx;
  std::vector<CNode*> nodes;
  std::set<CNode*> visited;
  root->collectNodes(nodes, visited);
  std::string declarations;
  for (CNode* node : nodes) {
    for (const auto& p : node->params) {
      // The number is the map's size before insertion, hence the size minus one afterwards: the
      // first parameter gets 0 and is declared as Param0. A parameter shared by several nodes
      // fails to insert the second time and is not declared twice.
      if (ctx.psParamIndex.emplace(p.get(), int(ctx.psParamIndex.size())).second)
        declarations += Util::formatString("float4 Param%d;\n", int(ctx.psParamIndex.size()) - 1);
    }
    if (node->texture &&
        ctx.samplerIndex.emplace(node->texture.get(), int(ctx.samplerIndex.size())).second) {
      // The declared sampler type must match the lookup function the node writes: tex3D needs
      // sampler3D, texCUBE needs samplerCUBE, and both cube types share the latter.
      int type = node->texture->getTextureType();
      const char* sampler = type == TextureType3D ? "sampler3D"
                            : (type == TextureTypeCube || type == TextureTypeRenderableCube)
                                ? "samplerCUBE"
                                : "sampler2D";
      declarations +=
          Util::formatString("%s Sampler%d;\n", sampler, int(ctx.samplerIndex.size()) - 1);
    }
    // Generators just get a number here; their declarations follow in the input structure, which
    // can be written once the count is known.
    if (node->generator)
      ctx.texCoordIndex.emplace(node->generator.get(), int(ctx.texCoordIndex.size()));
  }
  std::string text = "struct VS_OUTPUT\n{\n    float4 Position  : POSITION;\n";
  for (size_t i = 0; i < ctx.texCoordIndex.size(); ++i)
    text += Util::formatString("    float4 TexCoord%d : TEXCOORD%d; \n", int(i), int(i));
  // Both colours are declared even when the tree reads neither, so the vertex colour nodes need no
  // numbering.
  text += "    float4 VertexColor0  : COLOR0;\n    float4 VertexColor1  : COLOR1;\n};\n";
  text += "struct PS_OUTPUT { float4 color : COLOR0; };\n";
  text += declarations;
  // The helpers go ahead of main because HLSL requires a function to be declared before it is
  // called, and main itself calls toFloat4.
  text += pixelUtilityFunctions();
  std::string expression, statements;
  root->emitHlsl(expression, ctx, statements);
  // The statements declare the temporaries that the expression reads, so they must come first. The
  // outer toFloat4 lets a scalar or float3 root be assigned to the float4 output.
  text += "PS_OUTPUT main(VS_OUTPUT input) \n { \nPS_OUTPUT output;\n" + statements +
          ";\n output.color = toFloat4(" + expression + ");\nreturn output;\n} \n";
  return text;
}

// These three give operands of width 4, 3 and 1. A call builds a fresh constant, so mul(c4(),
// c4()) reads two different parameters.
CNode* c4() { return constantNode(0.25f, 0.5f, 0.75f, 1); }
CNode* c3() { return rgb(c4()); }
CNode* c1() { return alpha(c4()); }
CShaderTexture* flat() { return new CFakeShaderTexture(TextureType2D); }
CShaderTexture* cube() { return new CFakeShaderTexture(TextureTypeCube); }
CShaderTexture* volume() { return new CFakeShaderTexture(TextureType3D); }

// A function rather than a finished tree, so a tree exists just while its own case runs.
struct TreeCase {
  const char* what;
  std::function<CNode*()> build;
};

std::vector<TreeCase> trees() {
  return {
      {"operators on float4",
       [] { return mad(mul(c4(), c4()), sub(c4(), c4()), add(c4(), c4())); }},
      {"operators on float3",
       [] { return mad(mul(c3(), c3()), sub(c3(), c3()), add(c3(), c3())); }},
      {"operators on scalars",
       [] { return mad(mul(c1(), c1()), sub(c1(), c1()), add(c1(), c1())); }},
      {"mixed widths", [] { return add(mul(c1(), c3()), c4()); }},
      {"lerp and cmp",
       [] {
         // The scalar is the last operand of lerp, where it is the blend weight, but the first of
         // cmp, where it is the value compared with zero.
         return add(ternaryOp(OpLerp, c3(), c3(), c1(), false),
                    ternaryOp(OpCmp, c1(), c3(), c3(), false));
       }},
      {"min, max, cross",
       [] {
         return add(binaryOp(OpMin, c4(), c4(), false), binaryOp(OpCross, c3(), c3(), false));
       }},
      {"dots", [] { return add(dp3(c3(), c3()), binaryOp(OpDot4, c4(), c4(), true)); }},
      {"normalize, length, pow",
       [] {
         // This node is filled in by hand, so its kind, operation, result type and single input
         // all have to be set here. Its scalar type suits it as the base of the pow below.
         CNode* length = new CNode("test", 1);
         length->kind = KindOperator;
         length->operation = OpLength;
         length->type = TypeScalar;
         length->inputs.emplace_back(c3(), SwizzleAuto);
         return mul(normalize(c4()), binaryOp(OpPow, length, c1(), false));
       }},
      {"modifiers",
       [] {
         // One operand carries five modifiers on a single node; the other applies them through
         // nested helper calls, so both ways of building them are compiled.
         CNode* all = c4();
         all->biasX2 = all->negate = all->complement = all->saturate = true;
         all->scale = ScaleQuarter;
         return add(all, scale2x(biasX2(complement(negate(saturate(c3()))))));
       }},
      {"components", [] { return combineXYZW(red(c4()), green(c4()), blue(c4()), alpha(c4())); }},
      {"inner null component", [] { return combineXYZW(c1(), nullptr, c1()); }},
      {"separate alpha", [] { return separateAlpha(c4(), c4()); }},
      {"vertex colours", [] { return mul(vertexColor0(), vertexColor1()); }},
      {"lookups",
       [] { return add(add(texLookup(flat(), 0), texLookup(cube(), 1)), texLookup(volume(), 2)); }},
      {"dependent lookups",
       [] { return add(dependentTexLookup(c3(), cube()), projectiveTexLookup(c4(), flat())); }},
      {"screen projection",
       [] {
         // The projection is used in two forms: as the coordinates of a direct lookup, and as a
         // value handed to a dependent lookup.
         return mul(screenProjectTex(flat(), new CShaderParamScreenProjectionScale),
                    dependentTexLookup(screenProjectTexCoord(new CShaderParamScreenProjectionScale),
                                       flat()));
       }},
      {"interpolants",
       [] {
         return add(vertexTexCoord(0),
                    dp3(vertexNormal(nullptr), tangentSpaceLightVector(nullptr)));
       }},
      {"reflection",
       [] { return reflectVector(vertexNormal(nullptr), tangentSpaceViewVector(nullptr)); }},
      {"tangent space", [] { return add(tangentToWorld(c3(), 0.5f), tangentToViewXY(c3(), 1)); }},
      {"Fresnel without a normal", [] { return fresnel(2, 0.5f, nullptr, 1); }},
      {"Fresnel with a normal", [] { return fresnel(2, 0.5f, c3(), 0.5f); }},
  };
}

}  // namespace

TEST(NodeHlslProgram, TreesCompileAsPixelPrograms) {
  for (const TreeCase& c : trees()) {
    // build returns a raw pointer; the smart pointer takes the tree over and frees it at the end
    // of the iteration.
    CSmartPtr<CNode> root = c.build();
    std::string text = pixelProgram(root);
    shadercc::CompiledShader compiled;
    std::string errors;
    // A failure is recorded without ending the loop, so one run reports all trees that do not
    // compile. The ps_2_0 profile allows 64 arithmetic instructions, so a new tree has to stay
    // small.
    EXPECT_TRUE(shadercc::compileShader(text, {{"DIRECT3D", "1"}, {"VS_1_1", "1"}, {"PS_2_0", "1"}},
                                        "main", "ps_2_0", 0, compiled, errors))
        << c.what << ":\n"
        << errors << "\n"
        << text;
  }
}
