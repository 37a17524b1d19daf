// Shapes of the nodes the builders make.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "fake_texture.h"
#include "sl/shader_params.h"
#include "sl/sl_util.h"

using namespace SL;
using SLTest::CFakeShaderTexture;
using Util::CSmartPtr;

namespace {

struct Shape {
  const char* what;
  std::function<CNode*()> build;
  int kind;
  int type;
  int line;
  int mode = -1;  // generator mode, -1 for none
  std::vector<const std::type_info*> generatorParams = {};
  bool projective = false;
};

CNode* n4() { return constantNode(1); }
CNode* n3() { return rgb(constantNode(1)); }
CNode* n1() { return alpha(constantNode(1)); }
CShaderTexture* tex() { return new CFakeShaderTexture; }

const std::type_info& LightPos = typeid(CShaderParamLightPos);
const std::type_info& Viewer = typeid(CShaderParamLocalViewer);
const std::type_info& NormalRow = typeid(CShaderParamNormalModelRow);
const std::type_info& MVPRow = typeid(CShaderParamMVPRow);
const std::type_info& Constant = typeid(CShaderParamConstant);
const std::type_info& Scale = typeid(CShaderParamScreenProjectionScale);

std::vector<Shape> shapes() {
  return {
      {"constant", [] { return constantNode(1, 2, 3, 4); }, KindParam, TypeFloat4, 12},
      {"param", [] { return paramNode(new CShaderParamLocalViewer); }, KindParam, TypeFloat4, 217},
      {"mul scalar float3", [] { return mul(n1(), n3()); }, KindOperator, TypeFloat3, 72},
      {"mul float4 float3", [] { return mul(n4(), n3()); }, KindOperator, TypeFloat3, 72},
      {"dp3 of float4s", [] { return dp3(n4(), n4()); }, KindOperator, TypeScalar, 72},
      {"add float3 float4", [] { return add(n3(), n4()); }, KindOperator, TypeFloat4, 72},
      {"sub scalars", [] { return sub(n1(), n1()); }, KindOperator, TypeScalar, 72},
      {"cross", [] { return binaryOp(OpCross, n4(), n4(), false); }, KindOperator, TypeFloat3, 72},
      {"mad", [] { return mad(n1(), n3(), n1()); }, KindOperator, TypeFloat3, 38},
      {"mad widened by c", [] { return mad(n1(), n3(), n4()); }, KindOperator, TypeFloat4, 38},
      {"lerp op", [] { return ternaryOp(OpLerp, n3(), n1(), n1(), false); }, KindOperator,
       TypeFloat3, 38},
      {"cmp", [] { return ternaryOp(OpCmp, n4(), n1(), n3(), false); }, KindOperator, TypeFloat3,
       38},
      {"other ternary", [] { return ternaryOp(OpAdd, n1(), n1(), n1(), false); }, KindOperator,
       TypeFloat4, 38},
      {"normalize", [] { return normalize(n4()); }, KindOperator, TypeFloat3, 872},
      {"negate", [] { return negate(n3()); }, KindModifier, TypeFloat3, 390},
      {"complement", [] { return complement(n1()); }, KindModifier, TypeScalar, 401},
      {"saturate", [] { return saturate(n4()); }, KindModifier, TypeFloat4, 412},
      {"scale2x", [] { return scale2x(n4()); }, KindModifier, TypeFloat4, 423},
      {"biasX2", [] { return biasX2(n4()); }, KindModifier, TypeFloat4, 434},
      {"rgb", [] { return rgb(n4()); }, KindModifier, TypeFloat3, 786},
      {"alpha", [] { return alpha(n4()); }, KindModifier, TypeScalar, 796},
      {"red", [] { return red(n4()); }, KindModifier, TypeScalar, 806},
      {"green", [] { return green(n4()); }, KindModifier, TypeScalar, 817},
      {"blue", [] { return blue(n4()); }, KindModifier, TypeScalar, 828},
      {"combine", [] { return combineXYZW(n1(), n1()); }, KindVector, TypeFloat4, 125},
      {"tex lookup", [] { return texLookup(tex(), 2); }, KindLookup, TypeFloat4, 147, 1},
      {"dependent lookup", [] { return dependentTexLookup(n3(), tex()); }, KindDependentLookup,
       TypeFloat4, 725},
      {"projective lookup", [] { return projectiveTexLookup(n4(), tex()); }, KindProjectiveLookup,
       TypeFloat4, 740},
      {"reflect lookup",
       [] { return reflectLookup(tex()); },
       KindLookup,
       TypeFloat4,
       283,
       21,
       {&Viewer, &NormalRow, &NormalRow, &NormalRow}},
      {"refract lookup",
       [] { return refractLookup(tex(), 0.5f); },
       KindLookup,
       TypeFloat4,
       262,
       20,
       {&Constant, &Viewer, &NormalRow, &NormalRow, &NormalRow}},
      {"screen projection",
       [] { return screenProjectTex(tex(), new CShaderParamScreenProjectionScale); },
       KindLookup,
       TypeFloat4,
       446,
       24,
       {&MVPRow, &MVPRow, &MVPRow, &MVPRow, &Scale},
       true},
      {"screen coordinates",
       [] { return screenProjectTexCoord(new CShaderParamScreenProjectionScale); },
       KindInterpolant,
       TypeFloat3,
       486,
       24,
       {&MVPRow, &MVPRow, &MVPRow, &MVPRow, &Scale},
       true},
      {"half vector without texture",
       [] { return tangentSpaceHalfVector(static_cast<CShaderTexture*>(nullptr)); },
       KindInterpolant,
       TypeFloat3,
       627,
       6,
       {&LightPos, &Viewer}},
      {"normalised half vector",
       [] { return normalizedTangentSpaceHalfVector(tex()); },
       KindLookup,
       TypeFloat4,
       627,
       5,
       {&LightPos, &Viewer}},
      {"position", [] { return vertexPosition(); }, KindInterpolant, TypeFloat3, 618, 0},
      {"texture coordinates", [] { return vertexTexCoord(3); }, KindInterpolant, TypeFloat3, 508,
       1},
      {"world row, bumpiness 1",
       [] { return tangentToWorldRow(1, 1); },
       KindInterpolant,
       TypeFloat3,
       298,
       22,
       {&NormalRow}},
      {"world row, bumpiness 0.999",
       [] { return tangentToWorldRow(1, 0.999f); },
       KindInterpolant,
       TypeFloat3,
       298,
       26,
       {&NormalRow, &Constant}},
      {"view row",
       [] { return tangentToViewRow(0, 1); },
       KindInterpolant,
       TypeFloat3,
       319,
       22,
       {&typeid(CShaderParamNormalModelViewRow)}},
      {"vertex colour 0", [] { return vertexColor0(); }, KindVertexColor0, TypeFloat4, 857},
      {"vertex colour 1", [] { return vertexColor1(); }, KindVertexColor1, TypeFloat4, 864},
      {"diffuse alpha", [] { return diffuseAlphaPlaceholder(); }, KindDiffuseAlphaPlaceholder,
       TypeFloat4, 883},
      {"normal", [] { return normalPlaceholder(); }, KindNormalPlaceholder, TypeFloat4, 891},
      {"diffuse", [] { return diffusePlaceholder(); }, KindDiffusePlaceholder, TypeFloat4, 899},
      {"ambient", [] { return ambientPlaceholder(); }, KindAmbientPlaceholder, TypeFloat4, 907},
  };
}

}  // namespace

TEST(Builders, NodeShapesTypesAndSourceLines) {
  for (const Shape& s : shapes()) {
    CSmartPtr<CNode> node = s.build();
    EXPECT_EQ(node->kind, s.kind) << s.what;
    EXPECT_EQ(node->type, s.type) << s.what;
    EXPECT_EQ(node->sourceLine, s.line) << s.what;
    EXPECT_TRUE(node->sourceFile == ".\\sl_util" || node->sourceFile == ".\\sl_util.h") << s.what;
    if (s.mode < 0) {
      EXPECT_EQ(node->generator.get(), nullptr) << s.what;
      continue;
    }
    ASSERT_NE(node->generator.get(), nullptr) << s.what;
    auto& generator = static_cast<CTexCoordGenStd&>(*node->generator);
    EXPECT_EQ(int(generator.mode), s.mode) << s.what;
    EXPECT_EQ(generator.projective, s.projective) << s.what;
    ASSERT_EQ(generator.params.size(), s.generatorParams.size()) << s.what;
    for (size_t i = 0; i < s.generatorParams.size(); ++i)
      EXPECT_EQ(typeid(*generator.params[i]), *s.generatorParams[i]) << s.what << " param " << i;
  }
}

TEST(Builders, OperatorsKeepTheirOperationAndSaturation) {
  CSmartPtr<CNode> m = mad(n4(), n4(), n4());
  EXPECT_EQ(m->operation, OpMad);
  EXPECT_FALSE(m->saturate);
  CSmartPtr<CNode> d = dp3Sat(n3(), n3());
  EXPECT_EQ(d->operation, OpDot3);
  EXPECT_TRUE(d->saturate);
  CSmartPtr<CNode> r = red(n4());
  EXPECT_EQ(r->inputs.at(0).swizzle, SwizzleX);
  EXPECT_EQ(CSmartPtr<CNode>(blue(n4()))->inputs.at(0).swizzle, SwizzleZ);
  EXPECT_EQ(CSmartPtr<CNode>(alpha(n4()))->inputs.at(0).swizzle, SwizzleXYZW);
  CSmartPtr<CNode> t = texLookup(tex(), 2);
  EXPECT_EQ(static_cast<CTexCoordGenStd&>(*t->generator).index, 2);
}

TEST(Builders, CombineKeepsInnerNullsAndDropsTrailingOnes) {
  CSmartPtr<CNode> a = n1(), c = n1();
  CSmartPtr<CNode> v = combineXYZW(a, nullptr, c, nullptr);
  ASSERT_EQ(v->inputs.size(), 3u);
  EXPECT_EQ(v->inputs[0].node.get(), a.get());
  EXPECT_EQ(v->inputs[1].node.get(), nullptr);
  EXPECT_EQ(v->inputs[1].swizzle, SwizzleY);
  EXPECT_EQ(v->inputs[2].swizzle, SwizzleZ);
  CSmartPtr<CNode> colour = n4(), alphaNode = n4();
  CSmartPtr<CNode> s = separateAlpha(colour, alphaNode);
  ASSERT_EQ(s->inputs.size(), 4u);
  EXPECT_EQ(s->inputs[2].node.get(), colour.get());
  EXPECT_EQ(s->inputs[3].node.get(), alphaNode.get());
  EXPECT_EQ(s->inputs[3].swizzle, SwizzleW);
}

TEST(Builders, ComposedBuildersMakeTheirFormulas) {
  CSmartPtr<CNode> a = n4(), b = n4(), f = n1();
  CSmartPtr<CNode> l = lerp(a, b, f);  // add(a, mul(f, sub(b, a)))
  EXPECT_EQ(l->operation, OpAdd);
  EXPECT_EQ(l->inputs[0].node.get(), a.get());
  CNode* product = l->inputs[1].node;
  EXPECT_EQ(product->operation, OpMul);
  EXPECT_EQ(product->inputs[0].node.get(), f.get());
  EXPECT_EQ(product->inputs[1].node->operation, OpSub);
  EXPECT_EQ(product->inputs[1].node->inputs[0].node.get(), b.get());

  CSmartPtr<CNode> i = n3(), n = n3();
  CSmartPtr<CNode> r = reflect(i, n);  // mad(mul(dp3(i, n), n), -2, i)
  EXPECT_EQ(r->operation, OpMad);
  EXPECT_EQ(r->inputs[0].node->inputs[0].node->operation, OpDot3);
  EXPECT_TRUE(r->inputs[1].node->params[0]->equals(CShaderParamConstant(-2, -2, -2, -2)));
  EXPECT_EQ(r->inputs[2].node.get(), i.get());

  CSmartPtr<CNode> w = tangentToWorld(n, 1);
  EXPECT_EQ(w->kind, KindVector);
  EXPECT_EQ(w->inputs.size(), 3u);
  CSmartPtr<CNode> xy = tangentToViewXY(n, 0.5f);
  ASSERT_EQ(xy->inputs.size(), 2u);
  EXPECT_TRUE(xy->inputs[1].node->negate);
  EXPECT_EQ(static_cast<CTexCoordGenStd&>(*xy->inputs[0].node->inputs[0].node->generator).mode,
            26u);
}

TEST(Builders, DistortedScreenProjectionAddsTwoProductsOfOneSharedConstant) {
  CSmartPtr<CNode> node =
      screenProjectTexDistorted(tex(), 0.25f, new CShaderParamScreenProjectionScale);
  auto& generator = static_cast<CTexCoordGenStd&>(*node->generator);
  EXPECT_EQ(generator.mode, 30u);
  EXPECT_TRUE(generator.projective);
  ASSERT_EQ(generator.params.size(), 7u);
  auto& first = static_cast<CShaderParamMultiply&>(*generator.params[5]);
  auto& second = static_cast<CShaderParamMultiply&>(*generator.params[6]);
  EXPECT_TRUE(first.a->equals(CShaderParamNormalModelViewRow(0)));
  EXPECT_TRUE(second.a->equals(CShaderParamNormalModelViewRow(1)));
  EXPECT_EQ(first.b.get(), second.b.get());
  EXPECT_TRUE(first.b->equals(CShaderParamConstant(0.25f, 0.25f, 0.25f, 0)));
}

TEST(Builders, RefractionConstantHoldsEtaAndItsSquare) {
  CSmartPtr<CNode> node = refractLookup(tex(), 0.5f);
  EXPECT_TRUE(node->generator->params[0]->equals(CShaderParamConstant(0, 0.5f, 0.25f, 0.75f)));
}
