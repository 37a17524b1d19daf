// Expression text of shade-tree nodes, against texts written by hand.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "fake_texture.h"
#include "sl_test_util.h"
#include "sl/hlsl_context.h"
#include "sl/node.h"
#include "sl/shader_params.h"
#include "sl/sl_util.h"

using namespace SL;
using SLTest::CFakeShaderTexture;
using Util::CSmartPtr;

namespace {

using SLTest::numbered;

// The expression may name temporaries declared in the statements, so a program has to place the
// statements first.
struct Emitted {
  std::string expression;
  std::string statements;
};

// Takes over the tree: hold releases it on return, which frees a root that nobody else holds.
// Callers can therefore pass a freshly built tree, but must keep their own smart pointer to a node
// they want to use again. Passing 0 for ps20 changes how projective interpolants are written.
Emitted emit(CNode* root, int ps20 = 1) {
  CSmartPtr<CNode> hold = root;
  CHlslContext ctx = numbered(root, ps20);
  Emitted out;
  root->emitHlsl(out.expression, ctx, out.statements);
  return out;
}

CNode* param() { return constantNode(1); }

// Overriding the type changes the conversion around the constant, not the constant itself: Param0
// is written bare for a scalar and inside toFloat3 for a float3.
CNode* scalarParam() {
  CNode* n = param();
  n->type = TypeScalar;
  return n;
}

CNode* float3Param() {
  CNode* n = param();
  n->type = TypeFloat3;
  return n;
}

// A parameter node made to carry the number n: n dummies come first in the numbering.
CNode* withFlags(CNode* n, bool sat, int scaleCode) {
  // Sets both modifiers on the node it is given and returns that same node, so it can be wrapped
  // around a builder call.
  n->saturate = sat;
  n->scale = scaleCode;
  return n;
}

}  // namespace

TEST(NodeHlsl, ParameterNodesReadTheirConstant) {
  EXPECT_EQ(emit(param()).expression, "toFloat4(Param0)");
  EXPECT_EQ(emit(scalarParam()).expression, "Param0");
  // The position of an operand decides which component is read: the first gives its x, the second
  // its y, and so on. The trailing .x then reduces the result to a scalar.
  CNode* root = combineXYZW(param(), param(), param(), param());
  EXPECT_EQ(emit(root).expression,
            "toFloat4(float4(toFloat4(Param0).x.x, toFloat4(Param1).y.x, toFloat4(Param2).z.x, "
            "toFloat4(Param3).w.x))");
}

TEST(NodeHlsl, BinaryOperatorsDeclareTwoTemporaries) {
  // The three conversions come from three places: the innermost is the parameter node's own, the
  // next is added when it is read as an operand, and the outermost fits it to the type of the
  // temporary.
  Emitted e = emit(mul(param(), param()));
  EXPECT_EQ(e.statements,
            "float4 var0 = toFloat4(toFloat4(toFloat4(Param0)));\n"
            "float4 var1 = toFloat4(toFloat4(toFloat4(Param1)));\n");
  EXPECT_EQ(e.expression, "toFloat4(mul(var0, var1))");
  // Saturation sits inside the scale, so the product is clamped to 1 first and the doubled result
  // can still reach 2.
  EXPECT_EQ(emit(withFlags(mul(param(), param()), true, ScaleX2)).expression,
            "2.f * toFloat4(saturate(mul(var0, var1)))");
}

TEST(NodeHlsl, OperandTemporariesComeAfterTheOperatorsOwn) {
  // The add reserves var0 and var1 before its operands are written, so the inner mul gets var2 and
  // var3. The statements still appear with the mul's first, because var0 is computed from them.
  Emitted e = emit(add(mul(param(), param()), param()));
  EXPECT_EQ(e.statements,
            "float4 var2 = toFloat4(toFloat4(toFloat4(Param0)));\n"
            "float4 var3 = toFloat4(toFloat4(toFloat4(Param1)));\n"
            "float4 var0 = toFloat4(toFloat4(toFloat4(mul(var2, var3))));\n"
            "float4 var1 = toFloat4(toFloat4(toFloat4(Param2)));\n");
  EXPECT_EQ(e.expression, "toFloat4(add(var0, var1))");
}

// Dot, mad and cross move their operands into temporaries, while normalize and pow write theirs
// inline and add no statements of their own.
TEST(NodeHlsl, OperatorTextsByOperation) {
  struct Case {
    const char* what;
    CNode* root;
    const char* statements;
    const char* expression;
  };
  // In the nested pow case the exponent is written first and takes var0 and var1, leaving var2 and
  // var3 to the base. Parameter numbers follow the tree instead, so the base still reads Param0
  // and Param1.
  Case cases[] = {
      {"dot of float3", dp3(float3Param(), float3Param()),
       "float3 var0 = toFloat3(toFloat3(toFloat3(Param0)));\n"
       "float3 var1 = toFloat3(toFloat3(toFloat3(Param1)));\n",
       "dot(var0, var1)"},
      {"mad", mad(param(), param(), param()),
       "float4 var0 = toFloat4(toFloat4(toFloat4(Param0)));\n"
       "float4 var1 = toFloat4(toFloat4(toFloat4(Param1)));\n"
       "float4 var2 = toFloat4(toFloat4(toFloat4(Param2)));\n",
       "toFloat4(mad(var0, var1, var2))"},
      {"normalize", normalize(param()), "",
       "toFloat3(normalize(toFloat3(toFloat4(toFloat4(Param0)))))"},
      {"pow", binaryOp(OpPow, scalarParam(), scalarParam(), false), "", "pow(Param0.x, Param1.x)"},
      {"pow writes its exponent first",
       binaryOp(OpPow, dp3(float3Param(), float3Param()), dp3(float3Param(), float3Param()), false),
       "float3 var0 = toFloat3(toFloat3(toFloat3(Param2)));\n"
       "float3 var1 = toFloat3(toFloat3(toFloat3(Param3)));\n"
       "float3 var2 = toFloat3(toFloat3(toFloat3(Param0)));\n"
       "float3 var3 = toFloat3(toFloat3(toFloat3(Param1)));\n",
       "pow(dot(var2, var3).x, dot(var0, var1).x)"},
      {"cross", binaryOp(OpCross, float3Param(), float3Param(), false),
       "float3 var0 = toFloat3(toFloat3(toFloat3(Param0)));\n"
       "float3 var1 = toFloat3(toFloat3(toFloat3(Param1)));\n",
       "toFloat3(cross(var0, var1))"},
  };
  for (const Case& c : cases) {
    // The roots are raw pointers made with the table, and emit frees them, so a case can be
    // emitted just once.
    Emitted e = emit(c.root);
    EXPECT_EQ(e.statements, c.statements) << c.what;
    EXPECT_EQ(e.expression, c.expression) << c.what;
  }
}

TEST(NodeHlsl, ModifiersWrapInTheirOrder) {
  CNode* n = param();
  // A scalar has no conversion around it, which leaves the text of the modifier on its own.
  n->type = TypeScalar;
  n->complement = true;
  EXPECT_EQ(emit(n).expression, "(1 - (Param0))");

  CNode* all = param();
  // From the inside out the order is bias, negate, complement, saturate, scale. A biased value of
  // 1 becomes -1, then 2, is clamped to 1 and ends as 0.125; swapping any two neighbours after the
  // bias would change the text.
  all->biasX2 = all->negate = all->complement = all->saturate = true;
  all->scale = ScaleEighth;
  EXPECT_EQ(emit(all).expression, "(1.f / 8.f) * toFloat4(saturate((1 - (-biasX2(Param0)))))");
  EXPECT_EQ(emit(negate(float3Param())).expression,
            "toFloat3(-(toFloat3(toFloat3(toFloat3(Param0)))))");
  EXPECT_EQ(emit(alpha(param())).expression, "(toFloat4(Param0).w.x)");
  EXPECT_EQ(emit(red(param())).expression, "(toFloat4(Param0).x.x)");
}

TEST(NodeHlsl, VectorNodes) {
  CSmartPtr<CNode> a = param();
  // The first operand is cut down to a float3 and the second supplies its w alone.
  EXPECT_EQ(
      emit(separateAlpha(a, param())).expression,
      "toFloat4(toSeparateAlpha(toFloat3(toFloat3(toFloat4(Param0))), toFloat4(Param1).w.x))");
  // A null component and an omitted one are both written as 0.f. The null takes no parameter
  // number, so the third operand is Param1, yet it still reads z because that follows its
  // position.
  EXPECT_EQ(emit(combineXYZW(param(), nullptr, param())).expression,
            "toFloat4(float4(toFloat4(Param0).x.x, 0.f, toFloat4(Param1).z.x, 0.f))");
}

TEST(NodeHlsl, InterpolantsByModelAndProjection) {
  auto interpolant = [](int type, bool projective) {
    CNode* n = generatorNode(1, KindInterpolant, type, nullptr, 0, 0, {}, projective);
    return n;
  };
  // With ps20 set, the division by z happens in the pixel program: an interpolated (4, 2, 2)
  // becomes (2, 1, 1). With ps20 at 0 the same node is written without a division.
  EXPECT_EQ(emit(interpolant(TypeFloat3, true)).expression,
            "toFloat3((toFloat3(input.TexCoord0) / input.TexCoord0.z))");
  EXPECT_EQ(emit(interpolant(TypeFloat3, true), 0).expression,
            "toFloat3(toFloat3(input.TexCoord0))");
  EXPECT_EQ(emit(interpolant(TypeFloat4, false)).expression, "toFloat4(toFloat4(input.TexCoord0))");
}

TEST(NodeHlsl, LookupsByTextureTypeAndProjection) {
  // Held here because several trees below share these textures, and emit frees a tree as soon as
  // its text is written.
  CSmartPtr<CShaderTexture> flat = new CFakeShaderTexture(TextureType2D);
  CSmartPtr<CShaderTexture> cube = new CFakeShaderTexture(TextureTypeRenderableCube);
  CSmartPtr<CShaderTexture> volume = new CFakeShaderTexture(TextureType3D);
  EXPECT_EQ(emit(texLookup(flat, 0)).expression, "toFloat4(tex2D(Sampler0, input.TexCoord0))");
  EXPECT_EQ(emit(screenProjectTex(flat, new CShaderParamScreenProjectionScale)).expression,
            "toFloat4(tex2Dproj(Sampler0, input.TexCoord0))");
  EXPECT_EQ(emit(texLookup(cube, 0)).expression, "toFloat4(texCUBE(Sampler0, input.TexCoord0))");
  EXPECT_EQ(emit(texLookup(volume, 0)).expression, "toFloat4(tex3D(Sampler0, input.TexCoord0))");
  // Dependent lookups take their coordinates from the operand's expression, written inline, so no
  // interpolator appears. The projective form passes a float4, since tex2Dproj divides by w.
  EXPECT_EQ(emit(dependentTexLookup(float3Param(), cube)).expression,
            "toFloat4(texCUBE(Sampler0, toFloat3(toFloat3(toFloat3(Param0)))))");
  EXPECT_EQ(emit(projectiveTexLookup(param(), flat)).expression,
            "toFloat4(tex2Dproj(Sampler0, toFloat4(toFloat4(toFloat4(Param0)))))");

  // A projective generator that is interpolator 1: after another lookup's generator.
  CNode* second = screenProjectTex(flat, new CShaderParamScreenProjectionScale);
  // The cube lookup is the first operand and is numbered first, which leaves sampler 1 and
  // interpolator 1 to the projective one.
  CNode* root = mul(texLookup(cube, 0), second);
  Emitted e = emit(root);
  // The mul moves its operands into temporaries, so the lookup is found in the statements and not
  // in the expression.
  EXPECT_NE(e.statements.find("toFloat4(tex2Dproj(Sampler1, input.TexCoord1))"), std::string::npos);
}

TEST(NodeHlsl, VertexColoursAndPlaceholders) {
  EXPECT_EQ(emit(vertexColor0()).expression, "toFloat4(input.VertexColor0)");
  EXPECT_EQ(emit(vertexColor1()).expression, "toFloat4(input.VertexColor1)");
  // The placeholder adds no text of its own, so nothing stands between the parentheses of the
  // conversion.
  EXPECT_EQ(emit(diffusePlaceholder()).expression, "toFloat4()");
}

TEST(NodeHlsl, TheWOfAFloat3IsRefusedInsteadOfWrittenEmpty) {
  CNode* v = combineXYZW(nullptr, nullptr, nullptr, nullptr);
  // The input list is replaced by hand to ask for w directly, without relying on which swizzles
  // the helper assigns. A float3 has x, y and z, so there is nothing to read.
  v->inputs = {CNodeOperand(float3Param(), SwizzleW)};
  EXPECT_THROW(emit(v), std::invalid_argument);
}

TEST(NodeHlsl, MissingNumbersAndInputsAreReportedNotRead) {
  CSmartPtr<CNode> n = param();
  CHlslContext empty;
  std::string out, statements;
  // Called directly rather than through emit, which would number the parameter first; here the
  // context knows no number for it.
  EXPECT_THROW(n->emitHlsl(out, empty, statements), std::logic_error);
  CSmartPtr<CNode> op = new CNode;
  op->kind = KindOperator;
  op->operation = OpAdd;
  // An add needs two operands and gets one, so reading the second would run past the end of the
  // vector. The expected std::logic_error is also the base class of std::invalid_argument.
  op->inputs = {CNodeOperand(param(), SwizzleAuto)};
  EXPECT_THROW(emit(op), std::logic_error);
}
