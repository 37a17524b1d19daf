// Shapes of the nodes the builders make.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "driver3d/driver_textures.h"
#include "driver3d/texture_file.h"
#include "fake_texture.h"
#include "sl/hlsl_context.h"
#include "sl/shader_params.h"
#include "sl/sl_util.h"

using namespace SL;
using SLTest::CFakeShaderTexture;
using Util::CSmartPtr;

namespace {

// One row of the builder table: a name for failure messages, a function that builds the node, and
// the fields the node must then have. The defaults describe a node without a generator, for which
// the checks stop after the source file.
struct Shape {
  const char* what;
  // Builds on demand and returns a raw pointer; the caller must put it in a CSmartPtr at once to
  // own it.
  std::function<CNode*()> build;
  int kind;
  int type;
  int line;
  int mode = -1;  // generator mode, -1 for none
  // In the order the generator holds its parameters. Pointers are stored because std::type_info
  // cannot be copied.
  std::vector<const std::type_info*> generatorParams = {};
  bool projective = false;
};

// Operands for the builders, named after their width: four, three or one component. A fresh node
// is made per call, so no operand is shared between trees.
CNode* n4() { return constantNode(1); }
CNode* n3() { return rgb(constantNode(1)); }
CNode* n1() { return alpha(constantNode(1)); }
CShaderTexture* tex() { return new CFakeShaderTexture; }

// typeid results live until the program ends, so the references here and the pointers to them in
// the table stay valid.
const std::type_info& LightPos = typeid(CShaderParamLightPos);
const std::type_info& Viewer = typeid(CShaderParamLocalViewer);
const std::type_info& NormalRow = typeid(CShaderParamNormalModelRow);
const std::type_info& MVPRow = typeid(CShaderParamMVPRow);
const std::type_info& Constant = typeid(CShaderParamConstant);
const std::type_info& Scale = typeid(CShaderParamScreenProjectionScale);

// The type column shows the rules for operand widths. mul takes the narrower vector, so float4 by
// float3 gives float3, but a scalar does not narrow: scalar by float3 is float3. add takes the
// wider, so float3 plus float4 gives float4. mad follows both: its product is float3 and a float4
// addend widens the result. cmp takes its width from the two values and not from the condition,
// and a three-input operation without a rule of its own falls back to float4.
std::vector<Shape> shapes() {
  // A generator's mode depends on the arguments as well as the builder. A bumpiness of exactly 1
  // gives mode 22 with the matrix row alone, while 0.999 gives mode 26 with an added constant. A
  // null texture leaves the half vector a float3 interpolant, and the cast on that nullptr picks
  // between the overloads for the two texture pointer types.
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
    // Builders defined in the header record its name instead of the source file's, so either is
    // accepted.
    EXPECT_TRUE(node->sourceFile == ".\\sl_util" || node->sourceFile == ".\\sl_util.h") << s.what;
    if (s.mode < 0) {
      EXPECT_EQ(node->generator.get(), nullptr) << s.what;
      continue;
    }
    // A failed ASSERT leaves the whole test, so later shapes go unchecked; it is needed here
    // because the next line dereferences the generator.
    ASSERT_NE(node->generator.get(), nullptr) << s.what;
    auto& generator = static_cast<CTexCoordGenStd&>(*node->generator);
    EXPECT_EQ(int(generator.mode), s.mode) << s.what;
    EXPECT_EQ(generator.projective, s.projective) << s.what;
    // Equal sizes are established first, because the loop indexes both lists with one counter.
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
  // red and blue select their channel through the input's swizzle, but alpha leaves it at XYZW, so
  // its channel choice has to lie elsewhere in the node.
  EXPECT_EQ(CSmartPtr<CNode>(alpha(n4()))->inputs.at(0).swizzle, SwizzleXYZW);
  CSmartPtr<CNode> t = texLookup(tex(), 2);
  EXPECT_EQ(static_cast<CTexCoordGenStd&>(*t->generator).index, 2);
}

TEST(Builders, CombineKeepsInnerNullsAndDropsTrailingOnes) {
  CSmartPtr<CNode> a = n1(), c = n1();
  // Position decides the channel, so the null between a and c stays as an empty second input with
  // swizzle Y, while the null after c is dropped: four arguments, three inputs.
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
  // Linear interpolation with one product: a = 2, b = 6, f = 0.25 gives 2 + 0.25 * 4 = 3. The
  // operand order matters, as sub(a, b) would move the result away from b.
  CSmartPtr<CNode> l = lerp(a, b, f);  // add(a, mul(f, sub(b, a)))
  EXPECT_EQ(l->operation, OpAdd);
  EXPECT_EQ(l->inputs[0].node.get(), a.get());
  CNode* product = l->inputs[1].node;
  EXPECT_EQ(product->operation, OpMul);
  EXPECT_EQ(product->inputs[0].node.get(), f.get());
  EXPECT_EQ(product->inputs[1].node->operation, OpSub);
  EXPECT_EQ(product->inputs[1].node->inputs[0].node.get(), b.get());

  CSmartPtr<CNode> i = n3(), n = n3();
  // This is i - 2 (i.n) n. For i = (1, -1, 0) and n = (0, 1, 0) the dot product is -1 and the mul
  // gives (0, -1, 0); -2 times that plus i is (1, 1, 0).
  CSmartPtr<CNode> r = reflect(i, n);  // mad(mul(dp3(i, n), n), -2, i)
  EXPECT_EQ(r->operation, OpMad);
  EXPECT_EQ(r->inputs[0].node->inputs[0].node->operation, OpDot3);
  EXPECT_TRUE(r->inputs[1].node->params[0]->equals(CShaderParamConstant(-2, -2, -2, -2)));
  EXPECT_EQ(r->inputs[2].node.get(), i.get());

  CSmartPtr<CNode> w = tangentToWorld(n, 1);
  EXPECT_EQ(w->kind, KindVector);
  EXPECT_EQ(w->inputs.size(), 3u);
  // The view form has two inputs, with the second negated, and a bumpiness of 0.5 selects mode 26,
  // as 0.999 does for the world row in the table.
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
  // The plain screen projection in the table has five parameters; the two more here, at 5 and 6,
  // are the products for the distortion.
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
  // The components are 0, eta, eta squared and 1 - eta squared: 0.5 gives 0.25 and 0.75.
  EXPECT_TRUE(node->generator->params[0]->equals(CShaderParamConstant(0, 0.5f, 0.25f, 0.75f)));
}

// ---- builders that take driver textures ----

namespace {

CSmartPtr<Driver3D::CTexture> someFile() {
  return new Driver3D::CTexture2DFile("n.tga", Driver3D::CTexture2DFile::ConvertRGBA);
}

// The node must have a generator, since the pointer is dereferenced unchecked, and the reference
// is good only while that generator lives.
CTexCoordGenStd& generatorOf(CNode* n) { return static_cast<CTexCoordGenStd&>(*n->generator); }

}  // namespace

TEST(TextureBuilders, GeometricVectorsAreInterpolatedOrLookedUp) {
  struct Case {
    const char* what;
    // This pointer type selects the overload that takes a driver texture where a builder has more
    // than one.
    CNode* (*build)(Driver3D::CTexture*);
    int line;
    unsigned mode;
    size_t params;
  };
  const Case cases[] = {
      {"normal", vertexNormal, 544, 9, 0},
      {"binormal", vertexBinormal, 558, 35, 0},
      {"tangent", vertexTangent, 572, 10, 0},
      {"tangent 2", vertexTangent2, 594, 10, 0},
      {"light vector in tangent space", tangentSpaceLightVector, 582, 3, 1},
      {"view vector in tangent space", tangentSpaceViewVector, 605, 25, 1},
      {"half vector", halfVector, 650, 29, 2},
      {"light vector", lightVector, 682, 7, 1},
      {"lighting table", lightingLookup, 843, 31, 2},
  };
  for (const Case& c : cases) {
    // Each builder is run twice: null gives the bare interpolated vector, and a texture turns the
    // result into a float4 lookup.
    CSmartPtr<CNode> plain = c.build(nullptr);
    EXPECT_EQ(plain->kind, KindInterpolant) << c.what;
    EXPECT_EQ(plain->type, TypeFloat3) << c.what;
    EXPECT_EQ(plain->texture.get(), nullptr) << c.what;
    EXPECT_EQ(plain->sourceLine, c.line) << c.what;
    EXPECT_EQ(generatorOf(plain).mode, c.mode) << c.what;
    EXPECT_EQ(plain->generator->params.size(), c.params) << c.what;

    CSmartPtr<Driver3D::CTexture> t = Driver3D::normalizerCubeMap(8);
    CSmartPtr<CNode> looked = c.build(t);
    EXPECT_EQ(looked->kind, KindLookup) << c.what;
    EXPECT_EQ(looked->type, TypeFloat4) << c.what;
    ASSERT_NE(looked->texture.get(), nullptr) << c.what;
    // Compared by address, so the wrapper must refer to the caller's texture and not to a copy.
    EXPECT_EQ(static_cast<CShaderTextureFromPtr&>(*looked->texture).getTexture(), t.get());
  }
}

TEST(TextureBuilders, IndexedVectorsReadTheIndexedValue) {
  CSmartPtr<CNode> a = tangentSpaceIndexedVector(nullptr, 3);
  CSmartPtr<CNode> b = indexedVector(nullptr, 3);
  CSmartPtr<CNode> c = normalizedIndexedVector(nullptr, 3);
  EXPECT_EQ(generatorOf(a).mode, 4u);
  EXPECT_EQ(generatorOf(b).mode, 7u);
  EXPECT_EQ(generatorOf(c).mode, 8u);
  EXPECT_EQ(c->sourceLine, 707);
  EXPECT_TRUE(a->generator->params.at(0)->equals(CShaderParamByIndex(3)));
}

TEST(TextureBuilders, TangentAndTangent2WriteTheSameText) {
  CSmartPtr<Driver3D::CTexture> t = Driver3D::normalizerCubeMap(8);
  CSmartPtr<CNode> a = vertexTangent(t), b = vertexTangent2(t);
  EXPECT_TRUE(a->generator->equals(*b->generator, false));
  EXPECT_TRUE(a->texture->equals(*b->texture));
  auto text = [](CNode* n) {
    // Text is written from indices looked up by pointer, so sampler and generator must be numbered
    // first. Using 0 in a fresh context for both nodes gives numbering no part in the comparison.
    CHlslContext ctx;
    ctx.samplerIndex[n->texture] = 0;
    ctx.texCoordIndex[n->generator] = 0;
    std::string out, statements;
    return n->emitHlsl(out, ctx, statements);
  };
  EXPECT_EQ(text(a), text(b));
}

TEST(TextureBuilders, LightingLookupClampsItsTextureAndANullOneIsLeftAlone) {
  CSmartPtr<Driver3D::CTexture> t = someFile();
  // The builder changes the caller's own texture: U and V become clamped while W keeps its
  // setting. Other lookups that use the same texture object see the change too.
  CSmartPtr<CNode> n = lightingLookup(t);
  EXPECT_EQ(t->getWrapU(), Driver3D::CTexture::AddressClamp);
  EXPECT_EQ(t->getWrapV(), Driver3D::CTexture::AddressClamp);
  EXPECT_EQ(t->getWrapW(), Driver3D::CTexture::AddressWrap);
  CSmartPtr<CNode> plain = lightingLookup(nullptr);
  EXPECT_EQ(plain->type, TypeFloat3);
}

TEST(TextureBuilders, LookupsWrapTheirTexture) {
  CSmartPtr<Driver3D::CTexture> t = someFile();
  CSmartPtr<CNode> u = constantNode(1), v = constantNode(2);
  // u and v are joined into one vector node that serves as the single lookup coordinate.
  CSmartPtr<CNode> table = lookupTable2D(u, v, t);
  EXPECT_EQ(table->kind, KindDependentLookup);
  EXPECT_EQ(table->sourceLine, 116);
  ASSERT_EQ(table->inputs.size(), 1u);
  EXPECT_EQ(table->inputs[0].node->kind, KindVector);
  EXPECT_EQ(table->inputs[0].node->inputs[1].node.get(), v.get());

  CSmartPtr<CNode> atten = lightAttenuationLookup(t);
  EXPECT_EQ(generatorOf(atten).mode, 2u);
  EXPECT_EQ(atten->sourceLine, 532);

  CSmartPtr<CNode> file = fileTexLookupOffset("detail.tga", 2, 5, 0);
  EXPECT_EQ(file->sourceLine, 520);
  EXPECT_EQ(generatorOf(file).mode, 11u);
  EXPECT_EQ(generatorOf(file).index, 2);
  EXPECT_TRUE(file->generator->params.at(0)->equals(CShaderParamByIndex(5)));
  EXPECT_STREQ(static_cast<CShaderTextureFromPtr&>(*file->texture).getTexture()->getFileName(),
               "detail.tga");

  CSmartPtr<CNode> view = normalizedWorldViewVector(16);
  // biasX2 is set on the lookup node itself, which also holds the generator and the cube map.
  EXPECT_TRUE(view->biasX2);
  EXPECT_EQ(generatorOf(view).mode, 23u);
  EXPECT_EQ(view->sourceLine, 341);
  EXPECT_EQ(view->texture->getTextureType(), TextureTypeCube);

  CSmartPtr<CNode> half = tangentSpaceHalfVector(static_cast<Driver3D::CTexture*>(nullptr));
  EXPECT_EQ(half->kind, KindInterpolant);
  EXPECT_EQ(generatorOf(half).mode, 6u);
}

TEST(TextureBuilders, FresnelTreeForms) {
  // Without a normal: the view vector looked up in a Fresnel cube map, alpha taken.
  CSmartPtr<CNode> bare = fresnel(1, 1, nullptr, 1);
  // With the first two arguments at 1 there is nothing to scale or blend, so the alpha modifier is
  // the root.
  EXPECT_EQ(bare->kind, KindModifier);
  EXPECT_EQ(bare->type, TypeScalar);
  CNode* lookup = bare->inputs.at(0).node;
  EXPECT_EQ(lookup->kind, KindLookup);
  EXPECT_EQ(generatorOf(lookup).mode, 25u);

  // The factor 2 sits in w of the constant because the product reads it through an alpha modifier,
  // hence the walk from input 1 through that modifier to the constant.
  CSmartPtr<CNode> scaled = fresnel(2, 1, nullptr, 1);
  EXPECT_EQ(scaled->operation, OpMul);
  EXPECT_TRUE(
      scaled->inputs[1].node->inputs[0].node->params[0]->equals(CShaderParamConstant(0, 0, 0, 2)));

  // Multiplied out, this is F * (2 * 0.5) + 2 * (1 - 0.5), so factor and addend are both 1; F =
  // 0.2 gives 1.2.
  CSmartPtr<CNode> weighted = fresnel(2, 0.5f, nullptr, 1);  // 2 (0.5 F + 0.5)
  EXPECT_EQ(weighted->operation, OpMad);
  EXPECT_TRUE(weighted->inputs[1].node->inputs[0].node->params[0]->equals(
      CShaderParamConstant(0, 0, 0, 1)));
  EXPECT_TRUE(weighted->inputs[2].node->inputs[0].node->params[0]->equals(
      CShaderParamConstant(0, 0, 0, 1)));

  // With a normal: (1 - saturate(N.V))^2, scaled by a mad even when only the scale differs.
  CSmartPtr<CNode> normal = constantNode(0, 0, 1, 0);
  CSmartPtr<CNode> withNormal = fresnel(1, 1, normal, 1);
  EXPECT_EQ(withNormal->operation, OpMul);
  // The square uses one shared node for both factors, so the addresses must match.
  EXPECT_EQ(withNormal->inputs[0].node.get(), withNormal->inputs[1].node.get());
  CNode* facing = withNormal->inputs[0].node;
  // saturate acts on the dot product before the complement, which keeps 1 - N.V within 0 to 1: N.V
  // = 0.25 gives 0.75 and then 0.5625.
  EXPECT_TRUE(facing->complement);
  EXPECT_TRUE(facing->inputs[0].node->saturate);
  EXPECT_EQ(facing->inputs[0].node->operation, OpDot3);
  CSmartPtr<CNode> withNormalScaled = fresnel(2, 1, normal, 1);
  EXPECT_EQ(withNormalScaled->operation, OpMad);
}
