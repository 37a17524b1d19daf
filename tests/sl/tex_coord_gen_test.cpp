/*
 * Checks CTexCoordGenStd, which turns a mode and an index into the HLSL body of a vertex function.
 * bodyOf takes the bare text, which is compared word for word or set by vertexProgram into a whole
 * shader and compiled for vs_1_1. Other tests give generators parameters, a flag and a matrix, and
 * follow that state through the used-field mask, equals, clone and the stream.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/shader/shader_compiler.h"
#include "sl/shader_params.h"
#include "sl/tex_coord_gen.h"
#include "sl_test_util.h"
#include "tree_bytes.h"
#include "util/base/trace.h"

using namespace SL;
using Util::CSmartPtr;

namespace {

// Starts from an empty string, so a mode for which emitHlsl writes nothing comes back empty; the
// compile test relies on that.
std::string bodyOf(const CTexCoordGen& g) {
  std::string text;
  g.emitHlsl(text);
  return text;
}

CSmartPtr<CTexCoordGenStd> generator(unsigned mode, int index, TParamList params) {
  CSmartPtr<CTexCoordGenStd> g = new CTexCoordGenStd(mode, index);
  g->params = std::move(params);
  return g;
}

// The smallest vertex program around one generator body: every input and seven constants.
std::string vertexProgram(const std::string& body) {
  std::string text =
      "#pragma pack_matrix (row_major) \n"
      "float4x4 MVP; \n";
  for (int i = 0; i < 7; ++i) text += Util::formatString("float4 Param%d;\n", i);
  text +=
      "struct VS_OUTPUT\n{\n    float4 Position  : POSITION;\n"
      "    float4 TexCoord0 : TEXCOORD0; \n};\n"
      "struct VS_INPUT \n{\n    float4 Position;\n    float3 Normal;\n    float3 Tangent;\n";
  for (int i = 0; i < 7; ++i) text += Util::formatString("   float2 TexCoord%d;\n", i);
  // The body is pasted whole into f0, so it has to bring its own return statement. The overloads
  // fill missing components differently: a float3 gets w = 0, a float2 gets z = 0 and w = 1.
  text +=
      "};\n"
      "float4 toVector4(float3 v) { return float4(v.x, v.y, v.z, 0); } \n"
      "float4 toVector4(float2 v) { return float4(v.x, v.y, 0, 1);  } \n"
      "float4 toVector4(float4 v) { return v;  } \n"
      "float3 toVector3(float4 v) { return float3(v.x, v.y, v.z);  } \n"
      "float4 toPoint4(float3 v) { return float4(v.x, v.y, v.z, 1);  } \n"
      "float4 f0(VS_INPUT vertex)\n{\n   " +
      body +
      "\n}\n"
      "VS_OUTPUT main( \nfloat4 position : POSITION\n, float3 normal : NORMAL \n"
      ", float3 tangent : TEXCOORD0 \n";
  // The tangent takes TEXCOORD0, so each set moves up by one semantic: texCoord0 arrives in
  // TEXCOORD1 and texCoord6 in TEXCOORD7.
  for (int i = 0; i < 7; ++i)
    text += Util::formatString(", float2 texCoord%d : TEXCOORD%d \n", i, i + 1);
  text +=
      "\n)\n{\n VS_INPUT vertex;\nvertex.Position = position;\nvertex.Normal = normal;\n"
      "vertex.Tangent = tangent;\n";
  for (int i = 0; i < 7; ++i) text += Util::formatString("vertex.TexCoord%d = texCoord%d;\n", i, i);
  text +=
      "\nVS_OUTPUT output; \noutput.TexCoord0 = f0(vertex);\n"
      "output.Position = mul(MVP, vertex.Position);\nreturn output;\n}\n";
  return text;
}

}  // namespace

TEST(TexCoordGenBodies, EveryModeCompilesInsideAVertexProgram) {
  for (unsigned mode = 0; mode < CTexCoordGenStd::NumModes; ++mode) {
    std::string body = bodyOf(CTexCoordGenStd(mode, 2));
    // An empty body stops the test here, while a compile error below lets the loop go on and
    // report further modes.
    ASSERT_FALSE(body.empty()) << "mode " << mode;
    shadercc::CompiledShader compiled;
    std::string errors;
    EXPECT_TRUE(shadercc::compileShader(vertexProgram(body), {{"DIRECT3D", "1"}, {"VS_1_1", "1"}},
                                        "main", "vs_1_1", 0, compiled, errors))
        << "mode " << mode << ":\n"
        << errors;
  }
}

TEST(TexCoordGenBodies, BodiesAreWrittenWordForWord) {
  EXPECT_EQ(bodyOf(CTexCoordGenStd(0, 0)), "return vertex.Position;");
  EXPECT_EQ(bodyOf(CTexCoordGenStd(1, 2)), "return toVector4(vertex.TexCoord2);");
  EXPECT_EQ(bodyOf(CTexCoordGenStd(11, 4)), "return toVector4(vertex.TexCoord4) + Param0;\n");
  EXPECT_EQ(bodyOf(CTexCoordGenStd(36, 0)), "return float4(mul(MVP, vertex.Position).z, 0, 0, 1);");
  EXPECT_EQ(bodyOf(CTexCoordGenStd(21, 0)),
            "float3 r = reflect(normalize(vertex.Position - toVector3(Param0)), vertex.Normal); "
            "\n\t\t\t\t\treturn float4(dot(r, Param1), dot(r, Param2), dot(r, Param3), 0.f);");
  // Different modes may share one body: 3 matches 25 and 4 matches 28, and the equality test
  // builds on the first pair.
  EXPECT_EQ(bodyOf(CTexCoordGenStd(3, 0)), bodyOf(CTexCoordGenStd(25, 0)));
  EXPECT_EQ(bodyOf(CTexCoordGenStd(4, 0)), bodyOf(CTexCoordGenStd(28, 0)));
  EXPECT_NE(bodyOf(CTexCoordGenStd(3, 0)), bodyOf(CTexCoordGenStd(4, 0)));
}

TEST(TexCoordGenBodies, AModeBeyondTheTableLeavesTheTextAlone) {
  std::string text = "kept";
  CTexCoordGenStd(37, 0).emitHlsl(text);
  EXPECT_EQ(text, "kept");
  // The string still holds "kept" at this point, so the exact match shows that a known mode
  // replaces the text instead of appending to it.
  CTexCoordGenStd(9, 0).emitHlsl(text);
  EXPECT_EQ(text, "return toVector4(vertex.Normal); \n");
}

TEST(TexCoordGenFields, UsedVertexFieldsFollowTheText) {
  CVertexLightInput noLight;
  struct Case {
    unsigned mode;
    int index;
    uint32_t mask;
  };
  // Texture set n has the bit VertexTexCoord0 shifted left by n, so index 6 in mode 11 expects a
  // shift by 6.
  const Case cases[] = {
      {0, 0, VertexPosition},        {1, 2, VertexTexCoord0 << 2},
      {11, 6, VertexTexCoord0 << 6}, {3, 0, VertexPosition | VertexNormal | VertexTangent},
      {9, 0, VertexNormal},          {35, 0, VertexNormal | VertexTangent},
      {16, 0, VertexPosition},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CTexCoordGenStd(c.mode, c.index).getUsedVertexFields(noLight, 1), c.mask)
        << "mode " << c.mode;
}

TEST(TexCoordGenFields, VertexExpressionsAddTheLightSet) {
  CSmartPtr<CTexCoordGenStd> g = generator(7, 0, {new CShaderParamLightPos});
  CVertexLightInput light;
  EXPECT_EQ(g->getUsedVertexFields(light, 1), uint32_t(VertexPosition));
  // The light counts its sets from one: 3 means the bit shifted by 2. While it is not enabled it
  // adds nothing, as the check before shows.
  light.enabled = true;
  light.texCoordSet = 3;
  EXPECT_EQ(g->getUsedVertexFields(light, 1), VertexPosition | (VertexTexCoord0 << 2));
}

TEST(TexCoordGenEquality, GeneratorsCompareByBodyParametersFlagAndMatrix) {
  // Each call makes new parameter objects, so two results can be equal only by value, not by
  // address.
  auto screen = [](bool projective) {
    CSmartPtr<CTexCoordGenStd> g =
        generator(24, 0,
                  {new CShaderParamMVPRow(0), new CShaderParamMVPRow(1), new CShaderParamMVPRow(2),
                   new CShaderParamMVPRow(3), new CShaderParamScreenProjectionScale});
    g->projective = projective;
    return g;
  };
  EXPECT_TRUE(screen(true)->equals(*screen(true), false));
  EXPECT_FALSE(screen(true)->equals(*screen(false), false));
  // With true as the second argument the projective flag is left out of the comparison.
  EXPECT_TRUE(screen(true)->equals(*screen(false), true));

  EXPECT_TRUE(CTexCoordGenStd(3, 0).equals(CTexCoordGenStd(25, 0), false));  // same body
  EXPECT_FALSE(CTexCoordGenStd(1, 0).equals(CTexCoordGenStd(1, 1), false));
  EXPECT_FALSE(generator(7, 0, {new CShaderParamLightPos})
                   ->equals(*generator(7, 0, {new CShaderParamLocalViewer}), false));
  EXPECT_FALSE(generator(7, 0, {})->equals(*generator(7, 0, {new CShaderParamLightPos}), false));

  CSmartPtr<CTexCoordGenStd> withMatrix = generator(0, 0, {});
  withMatrix->matrix = new CShaderParamTexScaler({2, 2, 2});
  CSmartPtr<CTexCoordGenStd> otherMatrix = generator(0, 0, {});
  otherMatrix->matrix = new CShaderParamTexScaler({2, 2, 2});
  EXPECT_TRUE(withMatrix->equals(*otherMatrix, false));
  // Asked both ways round, as the missing matrix is once the argument's and once the object's own.
  EXPECT_FALSE(withMatrix->equals(*generator(0, 0, {}), false));
  EXPECT_FALSE(generator(0, 0, {})->equals(*withMatrix, false));
  otherMatrix->matrix = new CShaderParamTexScaler({2, 3, 2});
  EXPECT_FALSE(withMatrix->equals(*otherMatrix, false));
}

TEST(TexCoordGenClone, CloneSharesParametersAndCopiesTheMatrix) {
  CSmartPtr<CTexCoordGenStd> source = generator(11, 3, {new CShaderParamConstant(1, 2, 3, 4)});
  source->projective = true;
  source->matrix = new CShaderParamTexPanner(1, 2, true);
  CSmartPtr<CTexCoordGen> copy = source->clone();
  auto& stdGen = static_cast<CTexCoordGenStd&>(*copy);
  EXPECT_EQ(stdGen.mode, 11u);
  EXPECT_EQ(stdGen.index, 3);
  EXPECT_TRUE(copy->projective);
  // The parameter is the very same object in both generators, so a change to it would show in
  // both; the matrix is a new object of equal value.
  EXPECT_EQ(copy->params.at(0).get(), source->params.at(0).get());
  EXPECT_NE(copy->matrix.get(), source->matrix.get());
  EXPECT_TRUE(copy->matrix->equals(*source->matrix));
  EXPECT_TRUE(copy->equals(*source, false));
}

TEST(TexCoordGenParams, ConstantRowsComeFourFloatsEach) {
  CTexCoordGenStd g(16, 0);
  const float values[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  g.addConstantRows(values);
  ASSERT_EQ(g.params.size(), 4u);
  // Row 2 starts at values[8], which gives 9, 10, 11, 12.
  EXPECT_TRUE(g.params[2]->equals(CShaderParamConstant(9, 10, 11, 12)));
}

TEST(TexCoordGenStream, OnItsOwnAGeneratorLosesModeAndIndexAsStoredBefore) {
  SLTest::registerSLClasses();
  CSmartPtr<CTexCoordGen> source = generator(11, 3, {new CShaderParamConstant(1, 2, 3, 4)});
  source->projective = true;
  source->matrix = new CShaderParamMVPRow(1);
  std::set<uint64_t> ids;
  // canonicalIds gets the ids of the very objects written, so the first can be expected as 1
  // whatever it was in the raw bytes.
  SLTest::addGeneratorIds(source, ids);
  std::vector<uint8_t> bytes = SLTest::canonicalIds(
      SLTest::writeBytes([&](Util::IMStream& s) { serialGeneratorPtr(s, source); }), ids);
  // id, class named (0, length, name), 'tcgn', one parameter, the matrix, the flag.
  std::vector<uint8_t> expectedStart = {1, 0, 15};
  EXPECT_TRUE(std::equal(expectedStart.begin(), expectedStart.end(), bytes.begin()));
  // The name has 15 characters, so it fills bytes 3 to 17 and the tag follows at 18.
  EXPECT_EQ(std::string(bytes.begin() + 3, bytes.begin() + 18), "CTexCoordGenStd");
  // The tag is stored low byte first and so reads backwards.
  EXPECT_EQ(std::string(bytes.begin() + 18, bytes.begin() + 22), "ngct");
  EXPECT_EQ(bytes.back(), 1);

  CSmartPtr<CTexCoordGen> back;
  // serialGeneratorPtr runs in the direction of its stream: it writes source, then fills back,
  // which starts out null. These bytes keep their raw ids.
  SLTest::readBytes(SLTest::writeBytes([&](Util::IMStream& s) { serialGeneratorPtr(s, source); }),
                    [&](Util::IMStream& s) { serialGeneratorPtr(s, back); });
  auto& stdGen = static_cast<CTexCoordGenStd&>(*back);
  // Mode 11 and index 3 are not among the stored values, so the generator read back has 0 for
  // both.
  EXPECT_EQ(stdGen.mode, 0u);
  EXPECT_EQ(stdGen.index, 0);
  EXPECT_TRUE(back->projective);
  EXPECT_TRUE(back->params.at(0)->equals(*source->params[0]));
  EXPECT_TRUE(back->matrix->equals(*source->matrix));
}
