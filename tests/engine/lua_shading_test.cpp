// Shade-tree nodes built from Lua snippets.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <set>
#include <vector>

#include "driver3d/texture_composite.h"
#include "driver3d/texture_file.h"
#include "engine/shader_param_lua.h"
#include "lua_shading_fixture.h"
#include "sl/hlsl_context.h"
#include "sl/sl_test_util.h"
#include "sl/shader_params.h"
#include "sl/sl_util.h"
#include "sl/tex_coord_gen.h"

using EngineTest::LuaShadingFixture;
using SL::CNode;
using testing::HasSubstr;

namespace {

// Evaluates short Lua snippets in the fixture's Lua state and compares the node, texture or error
// text that comes back with what is expected. Two tables carry the broad coverage, one for
// snippets that must build a node and one for snippets that must fail, and every row becomes a
// test of its own. The other tests look at one behaviour at a time: eval gives the value of an
// expression, while run followed by global is used where two script values must be the same
// object. The last test compares emitted HLSL with that of trees made directly by the C++
// builders.
struct NodeCase {
  const char* expression;
  int kind;
  int type;
  // An empty list is an expectation too: the node must then have no inputs.
  std::vector<int> swizzles;  // of the inputs, in order
  bool hasTexture;
  // With -1 the test stops before it reads the two columns below, so their zeros mean nothing in
  // such a row.
  int generatorMode;  // -1: no generator
  int generatorIndex;
  // The number of parameters the mode brings with it, for instance 4 for mode 21 and 0 for mode 1.
  size_t generatorParams;
};

// The second argument of a lookup decides its kind. A number is a channel for mode 1 and loses its
// fraction, so 2.9 gives channel 2. A table sets mode and channel. A node makes a dependent
// lookup, read as xyz from tex_coord and as w from an alpha node. In mix a nil keeps its place as
// an input with the automatic swizzle. The colour operators give float3 even from float4 operands,
// and add drops a third argument.
const NodeCase NodeCases[] = {
    {"tex('a.tga')", SL::KindLookup, SL::TypeFloat4, {}, true, 1, 0, 0},
    {"tex('a.tga', 2)", SL::KindLookup, SL::TypeFloat4, {}, true, 1, 2, 0},
    {"tex('a.tga', 2.9)", SL::KindLookup, SL::TypeFloat4, {}, true, 1, 2, 0},
    {"tex('a.tga', {mode = 21})", SL::KindLookup, SL::TypeFloat4, {}, true, 21, 0, 4},
    {"tex('a.tga', {mode = 1, texCoordIndex = 3})",
     SL::KindLookup,
     SL::TypeFloat4,
     {},
     true,
     1,
     3,
     0},
    {"tex('a.tga', {mode = 3})", SL::KindLookup, SL::TypeFloat4, {}, true, 3, 0, 1},
    {"tex('a.tga', {mode = 5})", SL::KindLookup, SL::TypeFloat4, {}, true, 5, 0, 2},
    {"tex('a.tga', {mode = 28})", SL::KindLookup, SL::TypeFloat4, {}, true, 28, 0, 1},
    {"tex('a.tga', {mode = 9})", SL::KindLookup, SL::TypeFloat4, {}, true, 9, 0, 0},
    {"tex('a.tga', tex_coord())",
     SL::KindDependentLookup,
     SL::TypeFloat4,
     {SL::SwizzleXYZ},
     true,
     -1,
     0,
     0},
    {"tex('a.tga', alpha(vertex_color0()))",
     SL::KindDependentLookup,
     SL::TypeFloat4,
     {SL::SwizzleW},
     true,
     -1,
     0,
     0},
    {"tex_normal('n.tga')", SL::KindLookup, SL::TypeFloat4, {}, true, 1, 0, 0},
    {"tex_cube('sky.tga')", SL::KindLookup, SL::TypeFloat4, {}, true, 1, 0, 0},
    {"tex_coord()", SL::KindInterpolant, SL::TypeFloat3, {}, false, 1, 0, 0},
    {"tex_coord(1)", SL::KindInterpolant, SL::TypeFloat3, {}, false, 1, 1, 0},
    {"tex_coord({mode = 4})", SL::KindInterpolant, SL::TypeFloat3, {}, false, 4, 0, 1},
    {"mix(alpha(vertex_color0()), nil, vertex_color1())",
     SL::KindVector,
     SL::TypeFloat4,
     {SL::SwizzleW, SL::SwizzleAuto, SL::SwizzleXYZ},
     false,
     -1,
     0,
     0},
    {"mix()", SL::KindVector, SL::TypeFloat4, {}, false, -1, 0, 0},
    {"color(1, 0, 0)", SL::KindParam, SL::TypeFloat4, {}, false, -1, 0, 0},
    {"mul(tex('a.tga'), vertex_color0())",
     SL::KindOperator,
     SL::TypeFloat3,
     {SL::SwizzleXYZ, SL::SwizzleXYZ},
     false,
     -1,
     0,
     0},
    {"alpha_mul(alpha(tex('a.tga')), alpha(vertex_color0()))",
     SL::KindOperator,
     SL::TypeScalar,
     {SL::SwizzleW, SL::SwizzleW},
     false,
     -1,
     0,
     0},
    {"lerp(color(), vertex_color0(), alpha(vertex_color1()))",
     SL::KindOperator,
     SL::TypeFloat3,
     {SL::SwizzleXYZ, SL::SwizzleXYZ, SL::SwizzleW},
     false,
     -1,
     0,
     0},
    {"add(color(), color(), 'ignored')",
     SL::KindOperator,
     SL::TypeFloat3,
     {SL::SwizzleXYZ, SL::SwizzleXYZ},
     false,
     -1,
     0,
     0},
};

// The fixture is already a gtest test class, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class NodeSnippet : public LuaShadingFixture, public testing::WithParamInterface<NodeCase> {};

TEST_P(NodeSnippet, BuildsTheNodeItDescribes) {
  const NodeCase& c = GetParam();
  CNode* node = eval<CNode>(c.expression);
  // Everything below dereferences the node, so a null result has to end the test here and name the
  // snippet.
  ASSERT_NE(node, nullptr) << c.expression;
  EXPECT_EQ(node->kind, c.kind);
  EXPECT_EQ(node->type, c.type);
  // Nodes made by these snippets carry no source position: the file name is empty and the line is
  // 0.
  EXPECT_EQ(node->sourceFile, "");
  EXPECT_EQ(node->sourceLine, 0);
  // This must be an assertion, because the loop indexes the node's inputs by the expected count
  // and would run past the end of a shorter list.
  ASSERT_EQ(node->inputs.size(), c.swizzles.size());
  for (size_t i = 0; i < c.swizzles.size(); ++i)
    EXPECT_EQ(node->inputs[i].swizzle, c.swizzles[i]) << "input " << i;
  EXPECT_EQ(node->texture != nullptr, c.hasTexture);
  if (c.generatorMode < 0) {
    EXPECT_EQ(node->generator, nullptr);
    return;
  }
  // The mode and index are read through the standard generator class, so a generator of another
  // class fails at the null check instead of being misread.
  auto* generator = dynamic_cast<SL::CTexCoordGenStd*>(node->generator.get());
  ASSERT_NE(generator, nullptr);
  EXPECT_EQ(int(generator->mode), c.generatorMode);
  EXPECT_EQ(generator->index, c.generatorIndex);
  EXPECT_EQ(generator->params.size(), c.generatorParams);
}

// Test names end in the row's index, so a row put in the middle renumbers those after it. The
// expression printed on a failed null check and the values in the row identify the case more
// reliably.
INSTANTIATE_TEST_SUITE_P(Snippets, NodeSnippet, testing::ValuesIn(NodeCases));

// The code is a complete snippet, while the message is only a part of the error it must raise.
struct ErrorCase {
  const char* code;
  const char* message;
};

// The rows probe the borders of each check. A cube list fails with 5 entries, with 7, with a named
// key, and with the number 6 in place of a string. Channels stop at 6, so 7 and 8 are refused as
// well as -1, and huge values are reported in Lua's own notation, such as 1e+300. Wrap modes 4 and
// -1 are refused, while 0, 2 and 3 are accepted in a later test. Operators check both the number
// of operands and their type.
const ErrorCase ErrorCases[] = {
    {"tex()", "function expect from 1 to 2 arguments, 0 arguments found instead"},
    {"tex(12 == 12)", "expectedType is filename or texture"},
    {"tex_cube({'1', '2', '3', '4', '5'})", "6 textures expected for cube map sides"},
    {"tex_cube({'1', '2', '3', '4', '5', '6', '7'})",
     "More than 6 textures found for cube map sides"},
    {"tex_cube({'1', '2', x = '7'})", "Plain list expected for cube map sides"},
    {"tex_cube({'1', '2', '3', '4', '5', 6})", "String expected for cube map face filename"},
    {"tex_coord('x')", "expectedType is tex. coord. index or tex coord. gen"},
    {"mix(1)", "expectedType is Shade node"},
    {"complement(1)", "expectedType is Shade node"},
    {"separate_alpha(color(), 'x')", "expectedType is Shade node"},
    {"red({})", "expectedType is Shade node"},
    {"biasx2(1)", "bad lua cast"},
    {"fresnel(1, 1, 3)", "bad lua cast"},
    {"color('x')", "Bad type for argument 1"},
    {"color(1, 2, 3, 4, 5)", "function expect from 0 to 4 arguments"},
    {"vertex_color0(1)", "function expect exactly 0 arguments, 1 arguments found instead"},
    {"screen_project_tex_coord('x')", "expectedType is number or shader param"},
    {"screen_project_tex(1)", "expectedType is texture / shader texture"},
    {"set_wrap_u(tex_lua_2d(1, 1, function() end, 'w'), 4)", "Bad wrap mode"},
    {"set_wrap_v(tex('a.tga'), -1)", "Bad wrap mode"},
    {"get_tex_w(tex('a.tga'))", "Dimension can be only querried from a renderable texture"},
    {"enable_mipmaps(color(), true)", "expectedType is Tex node"},
    {"enable_mipmaps(tex(tex_reflect_2d()), true)",
     "Only accessible from SL::CShaderTextureFromPtr"},
    {"set_wrap_u(tex(tex_reflect_2d()), 1)", "Only accessible from SL::CShaderTextureFromPtr"},
    {"tex('a.tga', {texCoordIndex = 99})", "there is no texture-coordinate channel 99"},
    {"tex('a.tga', {texCoordIndex = 7})",
     "there is no texture-coordinate channel 7: the vertex has channels 0 to 6"},
    {"tex('a.tga', 8)", "there is no texture-coordinate channel 8"},
    {"tex_coord(-1)", "there is no texture-coordinate channel -1"},
    {"tex_coord(1e6)", "there is no texture-coordinate channel 1000000"},
    {"tex_coord(1e300)", "there is no texture-coordinate channel 1e+300"},
    {"mul(color())", "Bad number of arguments for operator."},
    {"lerp(color(), color())", "Bad number of arguments for operator."},
    {"mul(color(), 3)", "expectedType is Shade node"},
    {"alpha_mul(color(), alpha(color()))", "Alpha operation expect single channel operands."},
    {"alpha_add(alpha(color()), tex_coord())", "Alpha operation expect single channel operands."},
};

class ErrorSnippet : public LuaShadingFixture, public testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorSnippet, FailsWithItsMessage) {
  // Only a substring is matched, since the whole error may also carry text about where it was
  // raised.
  EXPECT_THAT(errorOf(GetParam().code), HasSubstr(GetParam().message)) << GetParam().code;
}

INSTANTIATE_TEST_SUITE_P(Snippets, ErrorSnippet, testing::ValuesIn(ErrorCases));

// The match fixes the wording exactly, the doubled "in In" included, so tidying that text in the
// library breaks this test.
TEST_F(LuaShadingFixture, ErrorsOfScriptMessagesNameTheCallingContext) {
  EXPECT_THAT(errorOf("tex_cube({'1'})"), HasSubstr("(in In C function 'tex_cube' called from"));
}

// The function returns a value, so the ASSERT macros, which return void, cannot be used here. A
// parameter of another class is reported and a default vector is returned, which lets the calling
// test carry on.
Util::CVector4 constantOf(CNode* node) {
  EXPECT_EQ(node->params.size(), 1u);
  auto* constant = dynamic_cast<SL::CShaderParamConstant*>(node->params[0].get());
  EXPECT_NE(constant, nullptr);
  return constant ? constant->value : Util::CVector4();
}

// Components left out become 1, so color(0.5) is (0.5, 1, 1, 1). A function is wrapped in a Lua
// vector parameter instead of being turned into a constant, and an existing parameter is used as
// it is.
TEST_F(LuaShadingFixture, ColourTakesNumbersAFunctionOrAParameter) {
  EXPECT_EQ(constantOf(eval<CNode>("color()")), Util::CVector4(1, 1, 1, 1));
  EXPECT_EQ(constantOf(eval<CNode>("color(0.5)")), Util::CVector4(0.5f, 1, 1, 1));
  EXPECT_EQ(constantOf(eval<CNode>("color(0.1, 0.2, 0.3, 0.4)")),
            Util::CVector4(0.1f, 0.2f, 0.3f, 0.4f));
  CNode* fromFunction = eval<CNode>("color(function(ctx) return 1, 2, 3, 4 end)");
  ASSERT_EQ(fromFunction->params.size(), 1u);
  EXPECT_NE(dynamic_cast<Engine::CShaderParamLuaVector*>(fromFunction->params[0].get()), nullptr);
  // The parameter is put in a global first, so that the pointer inside the node can be compared
  // with the object the script holds.
  run("panner = texPanner(1, 2)");
  CNode* fromParam = eval<CNode>("color(panner)");
  ASSERT_EQ(fromParam->params.size(), 1u);
  EXPECT_EQ(fromParam->params[0].get(), global<SL::CShaderParam>("panner"));
}

// biasx2 sets a flag on its argument and returns that same node, not a copy. Each tree that shares
// the node therefore sees the change, as user does here through its first input.
TEST_F(LuaShadingFixture, Biasx2ChangesTheNodeItIsGiven) {
  run("n = tex('a.tga') m = biasx2(n) user = mul(n, color())");
  CNode* n = global<CNode>("n");
  EXPECT_EQ(global<CNode>("m"), n);
  EXPECT_TRUE(n->biasX2);
  EXPECT_EQ(global<CNode>("user")->inputs[0].node.get(), n);
  // tex_dudv sets the flag by itself, while a plain tex leaves it off until biasx2 is called.
  EXPECT_TRUE(eval<CNode>("tex_dudv('a.tga')")->biasX2);
  EXPECT_FALSE(eval<CNode>("tex('a.tga')")->biasX2);
}

// Gives null when the node's texture is not a wrapper around a driver texture. The callers that
// cast the result pass that null through dynamic_cast to their own null check.
Driver3D::CTexture* driverTextureOf(CNode* node) {
  auto* fromPtr = dynamic_cast<SL::CShaderTextureFromPtr*>(node->texture.get());
  return fromPtr ? fromPtr->getTexture() : nullptr;
}

// The four functions differ here in the conversion flag stored with the file texture. The test
// reads the name and the flag and asks for no texels.
TEST_F(LuaShadingFixture, FileLookupsUseTheConversionOfTheirFunction) {
  const std::pair<const char*, uint32_t> cases[] = {
      {"tex", Driver3D::CTexture2DFile::ConvertRGBA},
      {"tex_dudv", Driver3D::CTexture2DFile::ConvertDUDVPackedAsRGBA},
      {"tex_dudv_normalized", Driver3D::CTexture2DFile::ConvertDUDVPackedAsRGBANormalized},
      {"tex_normal", Driver3D::CTexture2DFile::ConvertNormalMap},
  };
  for (const auto& c : cases) {
    auto* file = dynamic_cast<Driver3D::CTexture2DFile*>(
        driverTextureOf(eval<CNode>(std::string(c.first) + "('rock.tga')")));
    ASSERT_NE(file, nullptr) << c.first;
    EXPECT_STREQ(file->getFileName(), "rock.tga");
    EXPECT_EQ(file->getConversion(), c.second) << c.first;
  }
}

// A list of six files fills faces 0 to 5 in list order, and the conversion of the calling function
// applies to each face.
TEST_F(LuaShadingFixture, CubeLookupsBuildAComposite) {
  auto* six = dynamic_cast<Driver3D::CCubicTextureComposite*>(
      driverTextureOf(eval<CNode>("tex_cube_normal({'a', 'b', 'c', 'd', 'e', 'f'})")));
  ASSERT_NE(six, nullptr);
  const char* names = "abcdef";
  for (uint32_t f = 0; f < 6; ++f) {
    auto* face = dynamic_cast<Driver3D::CTexture2DFile*>(six->getFace(f));
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->getFileName(), std::string(1, names[f]));
    EXPECT_EQ(face->getConversion(), Driver3D::CTexture2DFile::ConvertNormalMap);
  }
  auto* one = dynamic_cast<Driver3D::CCubicTextureComposite*>(
      driverTextureOf(eval<CNode>("tex_cube('sky.tga')")));
  ASSERT_NE(one, nullptr);
  // One file name gives a single face texture shared by all six sides. The loop starts at 1
  // because face 0 is what the others are compared with.
  for (uint32_t f = 1; f < 6; ++f) EXPECT_EQ(one->getFace(f), one->getFace(0));
}

// An object with a getTexture method is accepted as a texture source, and its type is 2D even when
// it comes in through tex_cube. The second argument matters: with it the table is read as a
// source, without it as a list of faces.
TEST_F(LuaShadingFixture, ALuaObjectBecomesALuaShaderTextureOfType2D) {
  run("source = { getTexture = function(self, ctx) return nil end }");
  CNode* node = eval<CNode>("tex_cube(source, 0)");
  auto* fromLua = dynamic_cast<Engine::CShaderTextureFromLua*>(node->texture.get());
  ASSERT_NE(fromLua, nullptr);
  EXPECT_EQ(fromLua->getTextureType(), SL::TextureType2D);
  EXPECT_EQ(node->kind, SL::KindLookup);
  // Alone, the object of a cube lookup is read as a face list.
  EXPECT_THAT(errorOf("tex_cube(source)"), HasSubstr("Plain list expected for cube map sides"));
  EXPECT_NE(dynamic_cast<Engine::CShaderTextureFromLua*>(eval<CNode>("tex(source)")->texture.get()),
            nullptr);
}

TEST_F(LuaShadingFixture, ShaderTexturesAndProbeObjects) {
  auto* reflect = eval<SL::CShaderTextureReflect>("tex_reflect_cube()");
  ASSERT_NE(reflect, nullptr);
  EXPECT_EQ(reflect->getTextureType(), SL::TextureTypeCube);
  auto* refract = eval<SL::CShaderTextureRefract>("tex_refract_2d()");
  ASSERT_NE(refract, nullptr);
  EXPECT_EQ(refract->getTextureType(), SL::TextureType2D);
  run("r = tex_reflect_2d() n = tex(r)");
  // tex adds no wrapper around a value that is already a shader texture; the node refers to the
  // script's own object.
  EXPECT_EQ(global<CNode>("n")->texture.get(), global<SL::CShaderTexture>("r"));
  EXPECT_NE(eval<SL::CShaderParamScreenProjectionScale>("probe_projection_scale()"), nullptr);
}

// A function given as gen is wrapped in a Lua matrix parameter, a parameter object is used
// directly, and any other value, such as the number 12, leaves the matrix null without raising an
// error.
TEST_F(LuaShadingFixture, GeneratorFunctionBecomesALuaMatrixAndAParameterStaysAsIs) {
  CNode* withFunction = eval<CNode>("tex('a.tga', {mode = 1, gen = function(ctx) end})");
  EXPECT_NE(dynamic_cast<Engine::CShaderParamLuaMatrix*>(withFunction->generator->matrix.get()),
            nullptr);
  run("scaler = texScaler(1, 2, 3)");
  CNode* withParam = eval<CNode>("tex_coord({mode = 1, gen = scaler})");
  EXPECT_EQ(withParam->generator->matrix.get(), global<SL::CShaderParam>("scaler"));
  EXPECT_EQ(eval<CNode>("tex_coord({gen = 12})")->generator->matrix, nullptr);
}

TEST_F(LuaShadingFixture, ModeTwentyOneReadsTheViewerAndTheNormalMatrixRows) {
  CNode* node = eval<CNode>("tex('a.tga', {mode = 21})");
  const SL::TParamList& params = node->generator->params;
  ASSERT_EQ(params.size(), 4u);
  EXPECT_NE(dynamic_cast<SL::CShaderParamLocalViewer*>(params[0].get()), nullptr);
  // The viewer takes slot 0, so row 0 of the normal matrix is in slot 1 and row 2 in slot 3. Code
  // that reads these parameters by position depends on this order.
  for (int row = 0; row < 3; ++row) {
    auto* normalRow = dynamic_cast<SL::CShaderParamNormalModelRow*>(params[1 + row].get());
    ASSERT_NE(normalRow, nullptr);
    EXPECT_EQ(normalRow->row, row);
  }
}

// The three wrap modes are all different, so a setter that wrote to the wrong axis would show. The
// settings are made through the node but read from the driver texture it wraps.
TEST_F(LuaShadingFixture, TextureSettingsReachTheDriverTexture) {
  run("t = tex('a.tga') set_wrap_u(t, 0) set_wrap_v(t, 2) set_wrap_w(t, 3)"
      " set_compression_flag(t, false) enable_mipmaps(t, false)");
  Driver3D::CTexture* texture = driverTextureOf(global<CNode>("t"));
  EXPECT_EQ(texture->getWrapU(), 0);
  EXPECT_EQ(texture->getWrapV(), 2);
  EXPECT_EQ(texture->getWrapW(), 3);
  EXPECT_FALSE(texture->isCompressible());
  EXPECT_FALSE(texture->isMipMapOn());
  run("w = get_tex_w(nil)");
  lua_getglobal(lua->getState(), "w");
  EXPECT_EQ(lua->toNumber(-1), 0);
}

// The fixture has already registered the functions, so the second call must do nothing. Were it to
// register again, tex would be restored and the snippet would no longer fail on a nil value.
TEST_F(LuaShadingFixture, RegistersOncePerState) {
  run("tex = nil");
  Engine::registerLuaShadingApi(*lua);
  EXPECT_THAT(errorOf("tex('a.tga')"), HasSubstr("nil"));
  lua_getglobal(lua->getState(), "CLuaMaterial");
  EXPECT_TRUE(lua->isBoolean(-1) && lua->toBoolean(-1));
}

// The operand count is what the node must keep, not what the script passes, and single selects a
// scalar result in place of float3.
struct OperatorRow {
  const char* name;
  int operation;
  int operands;
  bool single;
  bool saturate;
};

// Operations are compared as plain numbers, so renumbering them in the shading library fails here.
// For example, the mul row expects operation 0 in its saturated and alpha forms as well.
TEST_F(LuaShadingFixture, EveryOperatorBuildsItsNode) {
  const OperatorRow rows[] = {
      {"mul", 0, 2, false, false},          {"add", 1, 2, false, false},
      {"sub", 2, 2, false, false},          {"min", 7, 2, false, false},
      {"max", 8, 2, false, false},          {"mad", 6, 3, false, false},
      {"lerp", 5, 3, false, false},         {"dp3", 3, 2, false, false},
      {"mul_sat", 0, 2, false, true},       {"add_sat", 1, 2, false, true},
      {"sub_sat", 2, 2, false, true},       {"min_sat", 7, 2, false, true},
      {"max_sat", 8, 2, false, true},       {"mad_sat", 6, 3, false, true},
      {"dp3_sat", 3, 2, false, true},       {"alpha_mul", 0, 2, true, false},
      {"alpha_add", 1, 2, true, false},     {"alpha_sub", 2, 2, true, false},
      {"alpha_min", 7, 2, true, false},     {"alpha_max", 8, 2, true, false},
      {"alpha_mad", 6, 3, true, false},     {"alpha_lerp", 5, 3, true, false},
      {"alpha_mul_sat", 0, 2, true, true},  {"alpha_add_sat", 1, 2, true, true},
      {"alpha_sub_sat", 2, 2, true, true},  {"alpha_min_sat", 7, 2, true, true},
      {"alpha_max_sat", 8, 2, true, true},  {"alpha_mad_sat", 6, 3, true, true},
      {"alpha_lerp_sat", 5, 3, true, true},
  };
  // A single-channel node is the one operand that both families accept, since the alpha operators
  // refuse anything wider.
  run("s = alpha(color())");
  for (const OperatorRow& row : rows) {
    // Each operator gets three arguments. Those that take two must drop the last, so mul(s, s, s)
    // ends up with two inputs and mad(s, s, s) with three.
    CNode* node = eval<CNode>(std::string(row.name) + "(s, s, s)");
    ASSERT_NE(node, nullptr) << row.name;
    EXPECT_EQ(node->kind, SL::KindOperator) << row.name;
    EXPECT_EQ(node->operation, row.operation) << row.name;
    EXPECT_EQ(int(node->inputs.size()), row.operands) << row.name;
    // The operands are the same in each row, so the type can only come from the operator: mul is
    // float3 even when it is fed scalars.
    EXPECT_EQ(node->type, row.single ? SL::TypeScalar : SL::TypeFloat3) << row.name;
    EXPECT_EQ(node->saturate, row.saturate) << row.name;
    for (const SL::CNodeOperand& operand : node->inputs) EXPECT_EQ(operand.swizzle, SL::SwizzleW);
  }
}

// ---- same text as the shading library's own builders ----

std::string hlslOf(CNode* root) {
  SL::CHlslContext ctx = SLTest::numbered(root);
  std::string expression, statements;
  root->emitHlsl(expression, ctx, statements);
  // The bar keeps the two parts apart, so text that moves from the statements to the expression
  // changes the result.
  return statements + "|" + expression;
}

// The script and the builders share one shader texture through the global st, so a difference in
// the text comes from the shape of the tree and not from the texture.
TEST_F(LuaShadingFixture, TreesFromLuaReadAsTheSameTreesFromTheBuilders) {
  Util::CSmartPtr<Driver3D::CTexture> texture = new Driver3D::CTexture2DFile("a.tga", 0);
  Util::CSmartPtr<SL::CShaderTexture> shaderTexture = new SL::CShaderTextureFromPtr(texture);
  lua->pushRefCounter(shaderTexture);
  lua_setglobal(lua->getState(), "st");
  struct Pair {
    const char* lua;
    Util::CSmartPtr<CNode> built;
  };
  // The script operators read xyz and are always float3, whatever their operands.
  auto float3Op = [](int operation, CNode* a, CNode* b, bool saturate) {
    CNode* node = SL::binaryOpNode(operation, SL::CNodeOperand(a, SL::SwizzleXYZ),
                                   SL::CNodeOperand(b, SL::SwizzleXYZ), saturate);
    // The type is set after the builder has run, so it replaces whatever type the builder worked
    // out from the operands.
    node->type = SL::TypeFloat3;
    return node;
  };
  // complement and separate_alpha are compared with the plain builder result, without the float3
  // adjustment. tex(st) with no channel has to read like a lookup on channel 0.
  const Pair pairs[] = {
      {"mul(tex(st, 1), vertex_color0())",
       float3Op(SL::OpMul, SL::texLookup(shaderTexture, 1), SL::vertexColor0(), false)},
      {"add_sat(vertex_color0(), vertex_color1())",
       float3Op(SL::OpAdd, SL::vertexColor0(), SL::vertexColor1(), true)},
      {"dp3(tex(st), vertex_color1())",
       float3Op(SL::OpDot3, SL::texLookup(shaderTexture, 0), SL::vertexColor1(), false)},
      {"complement(vertex_color0())", SL::complement(SL::vertexColor0())},
      {"separate_alpha(vertex_color0(), alpha(vertex_color1()))",
       SL::separateAlpha(SL::vertexColor0(), SL::alpha(SL::vertexColor1()))},
  };
  for (const Pair& pair : pairs) {
    CNode* fromLua = eval<CNode>(pair.lua);
    ASSERT_NE(fromLua, nullptr) << pair.lua;
    EXPECT_EQ(hlslOf(fromLua), hlslOf(pair.built)) << pair.lua;
  }
}

}  // namespace
