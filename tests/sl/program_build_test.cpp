// What a program build leaves in its pass (bindings, registers, samplers, states), how it
// shares interpolators and samplers, and how a failed compilation falls back to an error tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "driver3d/texture_proc.h"
#include "fake_texture.h"
#include "program_fixture.h"
#include "sl/node.h"
#include "sl/shade_tree_limits.h"
#include "sl/shader_build_options.h"
#include "sl/shader_params.h"
#include "sl/sl_util.h"
#include "tests/util/base/trace_capture.h"
#include "util/base/trace_detail.h"

using namespace SL;
using SLTest::CFakeShaderTexture;
using Util::CSmartPtr;

namespace {

int count(const std::string& text, const std::string& what) {
  int n = 0;
  // The search resumes one character after the last hit, so overlapping matches are counted too.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool contains(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}

// Share name of the glyph texture an error tree's pass samples, "" when there is none.
std::string glyphName(const CShaderPass& pass) {
  for (const auto& sampler : pass.samplers) {
    // Samplers of another class fail the cast and are passed over, as are wrappers whose texture
    // is null or not procedural.
    auto* fromPtr = dynamic_cast<CShaderTextureFromPtr*>(sampler.get());
    if (fromPtr && fromPtr->getTexture() &&
        dynamic_cast<Driver3D::CTexture2DProc*>(fromPtr->getTexture()))
      return fromPtr->getTexture()->getShareName();
  }
  return "";
}

// A constant of more rows than any HLSL type: its declaration cannot compile.
class CFiveRowParam : public TShaderParam<CFiveRowParam, 0x5F1E0001, 0x5F1E0002> {
 public:
  static constexpr const char* StreamName = "CFiveRowParam";
  // This is also the number of vectors getValue writes, so the two must change together.
  int getNumRows() const override { return 5; }
  bool sameData(const CFiveRowParam&) const { return true; }
  void getValue(const CShadingContext&, Util::CVector4* out) const override {
    for (int i = 0; i < 5; ++i) out[i] = Util::CVector4(0, 0, 0, 0);
  }
  void serial(Util::IMStream&) override {}
};

// The node the smart pointer holds, handed on with the count it held.
CNode* chainTop(CSmartPtr<CNode>& n) {
  CNode* top = n.get();
  // The extra reference keeps the node alive while the smart pointer lets go. With one holder the
  // count goes 1, 2, 1 and ends at 0 without deletion, leaving a raw pointer for the caller to
  // take over. Without addRef, clearing n would delete the whole tree.
  top->addRef();
  n = nullptr;
  top->releaseWithoutDelete();
  return top;
}

class CWhite : public Driver3D::I2DTexFn {
 public:
  Util::CRGBA getTexel(float, float) override { return Util::CRGBA(255, 255, 255); }
};

// Gives the tests one tree and one pass. The tree is a member so that it outlives the build and
// its parameters can be compared with those bound in the pass.
class ProgramBuildTest : public SLTest::ProgramFixture {
 protected:
  // Takes over the raw tree by storing it in root before building, so callers can pass the result
  // of a helper directly.
  bool build(CNode* tree, bool fog = false, const CShaderBuildOptions& options = {}) {
    root = tree;
    return root->buildProgram(pass, *driver, fog, options);
  }
  // The text of the latest compile for that target. After a failed build this is the error tree's
  // text and not that of the tree under test.
  std::string vertexText() { return programs().lastSource("vs"); }
  std::string pixelText() { return programs().lastSource("ps"); }

  CSmartPtr<CNode> root;
  CShaderPass pass;
};

TEST_F(ProgramBuildTest, ConstantTreeBindsOnePixelConstant) {
  ASSERT_TRUE(build(constantNode(0.25f, 0.5f, 0.75f, 1)));
  EXPECT_TRUE(contains(pixelText(), "float4 Param0;\n"));
  EXPECT_FALSE(contains(pixelText(), "Sampler"));
  EXPECT_FALSE(contains(vertexText(), "float4 f0("));
  EXPECT_FALSE(contains(vertexText(), "normal"));
  ASSERT_EQ(1u, pass.psBindings.size());
  // The pass refers to the tree's own parameter object, not to a copy.
  EXPECT_EQ(root->params[0].get(), pass.psBindings[0].param.get());
  EXPECT_EQ(0, pass.psBindings[0].reg);
  EXPECT_TRUE(pass.vsBindings.empty());
  EXPECT_TRUE(pass.samplers.empty());
  // The transform takes the vertex program's register 0 here, as nothing else is bound. A register
  // of -1 means that the program has no such constant.
  EXPECT_EQ(0, pass.mvpRegister);
  EXPECT_EQ(-1, pass.fogGradientRegister);
  EXPECT_TRUE(pass.isBuilt());
  ASSERT_TRUE(pass.stateBlock.pixelShader);
  EXPECT_FALSE(pass.stateBlock.pixelShader->getDesc().isFile);
}

TEST_F(ProgramBuildTest, ProfilesAndMacrosFollowTheModel) {
  for (int ps20 : {1, 0}) {
    // Clears what the previous round recorded, so that entries 0 and 1 below belong to this build:
    // the vertex program is compiled first, then the pixel program.
    programs().compiles.clear();
    CShaderBuildOptions options;
    options.ps20 = ps20;
    CShaderPass fresh;
    CSmartPtr<CNode> tree = constantNode(1);
    ASSERT_TRUE(tree->buildProgram(fresh, *driver, false, options));
    const auto& compiles = programs().compiles;
    ASSERT_EQ(2u, compiles.size());
    const char* pixelProfile = ps20 ? "ps_2_0" : "ps_1_4";
    const Driver3D::TShaderMacros macros = {
        {"DIRECT3D", "1"}, {"VS_1_1", "1"}, {ps20 ? "PS_2_0" : "PS_1_4", "1"}};
    EXPECT_EQ("vs_1_1", compiles[0].profile);
    EXPECT_EQ(pixelProfile, compiles[1].profile);
    EXPECT_EQ(macros, compiles[0].macros);
    // Both programs get the full set of macros, so the vertex text can also tell which pixel model
    // it is paired with.
    EXPECT_EQ(macros, compiles[1].macros);
  }
}

TEST_F(ProgramBuildTest, FogAddsGradientOutputAndRegister) {
  ASSERT_TRUE(build(constantNode(1), true));
  EXPECT_TRUE(contains(vertexText(), "float4 FogGradient; \n"));
  EXPECT_TRUE(contains(vertexText(), "    float\tFog  : FOG;\n"));
  EXPECT_TRUE(contains(vertexText(), "output.Fog = dot(output.Position, FogGradient);\n"));
  // The pixel program has to declare the same interpolator the vertex program writes.
  EXPECT_TRUE(contains(pixelText(), "    float\tFog  : FOG;\n"));
  // The exact register is left open; what counts is that the gradient has one and does not share
  // it with the transform.
  EXPECT_GE(pass.fogGradientRegister, 0);
  EXPECT_NE(pass.mvpRegister, pass.fogGradientRegister);
}

TEST_F(ProgramBuildTest, EqualLookupsShareSamplerAndInterpolator) {
  CSmartPtr<Driver3D::CTexture> texture = new Driver3D::CTexture2DProc(new CWhite, 2, 2, "white");
  // Two separate wrapper objects around one texture: sharing must come from their equality, as
  // their addresses differ.
  ASSERT_TRUE(build(add(texLookup(new CShaderTextureFromPtr(texture), 0),
                        texLookup(new CShaderTextureFromPtr(texture), 0))));
  // Counted instead of searched for, since a second declaration would not make a plain search
  // fail.
  EXPECT_EQ(1, count(pixelText(), "sampler2D Sampler"));
  EXPECT_TRUE(contains(pixelText(), "sampler2D Sampler0;\n"));
  EXPECT_EQ(1, count(vertexText(), " : TEXCOORD0; \n"));
  EXPECT_EQ(0, count(vertexText(), "TexCoord1 :"));
  EXPECT_EQ(1, count(pixelText(), " : TEXCOORD0; \n"));
  ASSERT_EQ(1u, pass.samplers.size());
  EXPECT_EQ(texture.get(), static_cast<CShaderTextureFromPtr&>(*pass.samplers[0]).getTexture());
}

TEST_F(ProgramBuildTest, VertexColourIsPassedThroughNotCopied) {
  ASSERT_TRUE(build(vertexColor0()));
  const std::string text = vertexText();
  EXPECT_TRUE(contains(text, ", float4 vertexColor0 : COLOR0\n"));
  EXPECT_TRUE(contains(text, "    float4 VertexColor0  : COLOR0;\n"));
  EXPECT_TRUE(contains(text, "output.VertexColor0 = vertexColor0;\n"));
  // The colour goes from the input straight to the output and takes no detour through the vertex
  // structure, unlike the texture coordinates.
  EXPECT_FALSE(contains(text, "vertex.VertexColor0"));
  EXPECT_FALSE(contains(text, "COLOR1"));
}

TEST_F(ProgramBuildTest, SetTypesComeFromTheVertexFormat) {
  CShaderBuildOptions options;
  // Format sets 0 and 1: the program's set 0 is format set 1 (three floats); its set 1 would be
  // format set 2, which the format does not have.
  options.vertexFormat = Driver3D::texCoordSetCount(2) | Driver3D::texCoordFormat(0, 2) |
                         Driver3D::texCoordFormat(1, 3);
  ASSERT_TRUE(build(add(vertexTexCoord(0), vertexTexCoord(1)), false, options));
  EXPECT_TRUE(contains(vertexText(), "   float3 TexCoord0;\n"));
  // Two floats is what a set gets when the format does not have it. The declaration still appears,
  // with the semantic one above the program's number: set 1 reads TEXCOORD2.
  EXPECT_TRUE(contains(vertexText(), "   float2 TexCoord1;\n"));
  EXPECT_TRUE(contains(vertexText(), ", float3 texCoord0 : TEXCOORD1 \n"));
  EXPECT_TRUE(contains(vertexText(), ", float2 texCoord1 : TEXCOORD2 \n"));
}

TEST_F(ProgramBuildTest, SkinningReadsNormalTangentAndBlendInputs) {
  CShaderBuildOptions options;
  options.skinning = true;
  // The tree is a plain constant that reads no vertex data, so the inputs listed below are there
  // because of skinning alone. The tangent occupies TEXCOORD0, the format set that the program's
  // own numbering leaves out.
  ASSERT_TRUE(build(constantNode(1), false, options));
  const std::string text = vertexText();
  for (const char* line :
       {"    float3 Normal;\n", "    int4 SkinPalette;\n", "    float3 SkinWeight;\n",
        "    float3 Tangent;\n", ", int4 skinPalette : BLENDINDICES \n",
        ", float3 skinWeight : BLENDWEIGHT \n", ", float3 tangent : TEXCOORD0 \n",
        "vertex.SkinWeight = skinWeight;\n"})
    EXPECT_TRUE(contains(text, line)) << line;
}

TEST_F(ProgramBuildTest, NamedBoneArrayIsDeclaredAndBoundByAClone) {
  CShaderBuildOptions options;
  options.skinning = true;
  CSmartPtr<CShaderParam> bones = new CShaderParamBoneArray;
  // The name ties three things together: the declaration in the vertex text, the register looked
  // up for the binding and the use in the extra code below.
  options.namedVertexParams.push_back({"BoneMatrixArray", bones});
  options.extraVertexCode =
      "vertex.Position = float4(mul(BoneMatrixArray[vertex.SkinPalette.x], vertex.Position), 1);";
  ASSERT_TRUE(build(constantNode(1), false, options));
  EXPECT_TRUE(contains(vertexText(), "float4x4 MVP; \nfloat3x4 BoneMatrixArray[40];\n"));
  ASSERT_EQ(1u, pass.vsBindings.size());
  // The pass binds an equal object at another address, so the caller's parameter is not tied to
  // the pass.
  EXPECT_NE(bones.get(), pass.vsBindings[0].param.get());
  EXPECT_TRUE(bones->equals(*pass.vsBindings[0].param));
  EXPECT_NE(pass.mvpRegister, pass.vsBindings[0].reg);
}

// Generator parameters are renumbered for the program; equal ones share a constant, and those
// that come from the vertex stream are written as their expression.
TEST_F(ProgramBuildTest, GeneratorParametersAreRenumbered) {
  CShaderBuildOptions options;
  options.vertexLight.enabled = true;
  // The light is read from format set 2, which is the program's set 1. This explains TexCoord1
  // with semantic TEXCOORD2 in the expected text, and the four floats given to that set in the
  // format make it a float4.
  options.vertexLight.texCoordSet = 2;
  options.vertexFormat = Driver3D::texCoordSetCount(3) | Driver3D::texCoordFormat(2, 4);
  CNode* offset = generatorNode(1, KindInterpolant, TypeFloat3, nullptr, 13, 0,
                                {new CShaderParamConstant(1, 2, 3, 4)});
  CNode* scaled =
      generatorNode(2, KindInterpolant, TypeFloat3, nullptr, 14, 0,
                    {new CShaderParamConstant(5, 6, 7, 8), new CShaderParamConstant(1, 2, 3, 4)});
  CNode* towardsLight =
      generatorNode(3, KindInterpolant, TypeFloat3, nullptr, 7, 0, {new CShaderParamLightPos});
  ASSERT_TRUE(build(add(add(offset, scaled), towardsLight), false, options));
  const std::string text = vertexText();
  EXPECT_TRUE(contains(text, "float4 Param0;\nfloat4 Param1;\nstruct VS_OUTPUT"));
  EXPECT_TRUE(contains(text, "   return toVector4(vertex.Position) + Param0;\n"));
  // In the generator's own numbering the factor is Param0 and the offset Param1. The offset (1, 2,
  // 3, 4) was already numbered 0 for the first generator, so the factor becomes 1 and the two
  // numbers appear swapped.
  EXPECT_TRUE(contains(text, "   return toVector4(vertex.Position) * Param1 + Param0;\n"));
  EXPECT_FALSE(contains(text, "Param2"));
  EXPECT_TRUE(contains(text,
                       "   return float4(vertex.TexCoord1.x, vertex.TexCoord1.y, "
                       "vertex.TexCoord1.z, 1.f) - vertex.Position;"));
  EXPECT_TRUE(contains(text, ", float4 texCoord1 : TEXCOORD2 \n"));
  // The generators have four parameters: two are equal and share a constant, and the light
  // position is an expression over vertex data that needs none.
  EXPECT_EQ(2u, pass.vsBindings.size());
}

TEST_F(ProgramBuildTest, MatrixParameterTransformsTheInterpolator) {
  CNode* node = generatorNode(1, KindInterpolant, TypeFloat3, nullptr, 0, 0, {});
  // Set before the build, because the matrix is numbered with the program's constants. As the sole
  // parameter it becomes Param0 and is multiplied onto the result of the generator's function.
  node->generator->matrix = new CShaderParamMVPRow(0);
  ASSERT_TRUE(build(node));
  EXPECT_TRUE(contains(vertexText(), "output.TexCoord0 = toVector4(mul(Param0,  f0(vertex)));\n"));
}

TEST_F(ProgramBuildTest, StatesComeFromTheOptions) {
  CShaderBuildOptions options;
  options.colorWriteMask = 7;
  options.alphaTest = true;
  options.alphaRef = 77;
  ASSERT_TRUE(build(constantNode(1), false, options));
  EXPECT_EQ(7u, pass.stateBlock.colorWriteMask);
  EXPECT_TRUE(pass.stateBlock.hasFlag(Driver3D::CStateBlock::FlagAlphaTest));
  // The test does not choose a comparison function, so 6 is what a build uses when nobody asks for
  // another.
  EXPECT_EQ(6, pass.stateBlock.alphaFunc);
  EXPECT_EQ(77, pass.stateBlock.alphaRef);
}

// The layer compiles without instruction limits, so resource errors are injected: their code
// decides which error tree replaces the program.
TEST_F(ProgramBuildTest, ResourceErrorsBuildTheComplexShaderTree) {
  struct Case {
    bool pixel;
    const char* errors;
  };
  for (const Case& c : {Case{true, "memory(12,3): error X5608: too many instructions"},
                        Case{true, "memory(1): error X4510: out of registers"},
                        Case{false, "memory(3): error X4502: too many constants"}}) {
    SCOPED_TRACE(c.errors);
    (c.pixel ? programs().pixelFailure : programs().vertexFailure) = c.errors;
    CShaderPass fallback;
    CSmartPtr<CNode> tree = constantNode(1);
    // False says that the requested tree is not what the pass draws. The pass itself is complete
    // and can be used.
    EXPECT_FALSE(tree->buildProgram(fallback, *driver, false, CShaderBuildOptions()));
    EXPECT_TRUE(fallback.isBuilt());
    EXPECT_EQ("complex shader", glyphName(fallback));
  }
}

// Mended: any other failure used to leave a pass without programs, which drew nothing.
TEST_F(ProgramBuildTest, OtherFailuresDrawTheNullShaderTree) {
  CShaderPass failed;
  CSmartPtr<CNode> tree = paramNode(new CFiveRowParam);
  EXPECT_FALSE(tree->buildProgram(failed, *driver, false, CShaderBuildOptions()));
  EXPECT_TRUE(failed.isBuilt());
  EXPECT_EQ("null shader", glyphName(failed));

  // A message without one of the resource codes used in the test above, so the null shader tree is
  // chosen and not the complex one. The failure now comes from the vertex program.
  programs().vertexFailure = "memory(1): error: unexpected token";
  CShaderPass vertexFailed;
  CSmartPtr<CNode> constant = constantNode(1);
  EXPECT_FALSE(constant->buildProgram(vertexFailed, *driver, false, {}));
  EXPECT_EQ("null shader", glyphName(vertexFailed));
}

// Trees the writer refuses (a script can make both) draw the null shader tree instead of
// throwing out of the build, and the trace says why.
TEST_F(ProgramBuildTest, UnwritableTreesDrawTheNullShaderTree) {
  struct Case {
    const char* name;
    // A plain function pointer, which the lambdas below convert to because they capture nothing.
    // Each tree is thus made inside the loop and lives for its own case.
    CNode* (*tree)();
    const char* reason;
  };
  const Case cases[] = {
      {"alpha of a float3",
       [] { return separateAlpha(constantNode(1), normalize(constantNode(0, 0, 1, 0))); },
       "the w component of a float3 node is read"},
      {"generator without its parameter",
       [] { return generatorNode(1, KindLookup, TypeFloat4, new CFakeShaderTexture, 7, 0, {}); },
       "a generator reads Param0 but has 0 parameters"},
      // The writer recurses once per level and writes a shared node once per path.
      {"a chain deeper than the writer goes",
       [] {
         // The chain is 5001 levels deep, far past the limit of 512, so it must be refused before
         // the recursive writer descends into it.
         CSmartPtr<CNode> n = constantNode(1);
         for (int i = 0; i < 5000; ++i) n = add(n, constantNode(2));
         return chainTop(n);
       },
       "a shade tree deeper than 512 nodes cannot be compiled"},
      {"a node shared along 2^64 paths",
       [] {
         CSmartPtr<CNode> n = constantNode(1);
         // Each round adds one node whose two inputs are both the previous one, which doubles the
         // number of paths. After 64 rounds 65 nodes stand for 2^64 paths, so a check that
         // followed each path would not finish.
         for (int i = 0; i < 64; ++i) n = add(n, n);
         return chainTop(n);
       },
       "a shade tree written out as more than 16384 nodes"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TraceTest::CTraceCapture trace;
    CShaderPass failed;
    CSmartPtr<CNode> tree = c.tree();
    // Starts as true so that an exception, which would leave it untouched, also fails the check
    // that follows.
    bool built = true;
    EXPECT_NO_THROW(built = tree->buildProgram(failed, *driver, true, CShaderBuildOptions()));
    EXPECT_FALSE(built);
    EXPECT_TRUE(failed.isBuilt());
    EXPECT_EQ("null shader", glyphName(failed));
    EXPECT_NE(-1, failed.fogGradientRegister);  // built with the fog flag it was asked for
    const std::string traced = trace.firstLine();
    EXPECT_TRUE(contains(traced, c.reason)) << traced;
    EXPECT_TRUE(contains(traced, "building error material")) << traced;
  }
}

// A shade tree made of n distinct leaves the function makes, added up in a chain.
CNode* sumOf(int n, CNode* (*leaf)(int)) {
  // Takes n leaves and n - 1 additions and is n levels deep, so n has to stay within the depth
  // limit for another limit to be the one that is met.
  CSmartPtr<CNode> sum = leaf(0);
  for (int i = 1; i < n; ++i) sum = add(sum, leaf(i));
  return chainTop(sum);
}

// The same leaves added up pairwise, as shallow as n leaves can be.
CNode* balancedSumOf(int first, int n, CNode* (*leaf)(int)) {
  // Splits n into halves that differ by at most one, for example 5 into 2 and 3. n must be at
  // least 1, as 0 would never reach the end of the recursion.
  if (n == 1) return leaf(first);
  return add(balancedSumOf(first, n / 2, leaf), balancedSumOf(first + n / 2, n - n / 2, leaf));
}

// Equal constants share a register, so each leaf needs a value of its own. Dividing by 1024 is
// exact in a float, so different i stay different.
CNode* constantLeaf(int i) { return constantNode(float(i) / 1024.0f, 0, 0, 1); }
// The second argument keeps the textures unequal, while the shared coordinate set 0 keeps the
// number of interpolators from growing with them.
CNode* textureLeaf(int i) { return texLookup(new CFakeShaderTexture(TextureType2D, i), 0); }
// An interpolant of its own: its generator's matrix differs from every other's.
CNode* interpolantLeaf(int i) {
  CNode* node = generatorNode(1, KindInterpolant, TypeFloat3, nullptr, 1, 0, {});
  Util::CMatrix34 matrix;
  // The translation is what makes the matrices unequal; generators that compare equal would be
  // merged into one interpolator.
  matrix.setTrans(Util::CVector(float(i), 0, 0));
  node->generator->matrix = new CShaderParamConstantMatrix34(matrix);
  return node;
}

// The coordinates of one vertex channel, as a stored tree names it.
CNode* channelLeaf(int channel) {
  return generatorNode(1, KindInterpolant, TypeFloat3, nullptr, 1, channel, {});
}

class CRecordingOwner : public IProgramOwner {
 public:
  // Appends instead of overwriting, so a second report for the same build would be noticed.
  void tellProgramRefused(const std::string& reason) override { reasons.push_back(reason); }
  std::vector<std::string> reasons;
};

// A tree past a limit of the target it is compiled for is refused by that limit before its text
// is written: its pass draws the complex shader tree, the owner is told (once a build) and no
// program text reaches the log. Within every limit a tree compiles.
TEST_F(ProgramBuildTest, TreesPastTheTargetsLimitsAreRefusedBeforeTheirText) {
  struct Case {
    const char* name;
    CNode* (*tree)();
    uint32_t temporaries, instructionSlots;  // limits the target is given, 0 for its own
    const char* reason;                      // null: compiles
  };
  // Most limits are tried at the last value that fits and at the next one. The 1024 constants are
  // added pairwise because a chain of them would be deeper than 512 and be refused for that
  // reason. A balanced tree of 16 leaves has five levels and holds up to five values at once, one
  // more than the 4 temporaries allowed. The chain of 40 constants has 39 additions, 79 nodes in
  // all, which matches the 79 slots in the message.
  const Case cases[] = {
      {"224 constants", [] { return sumOf(224, constantLeaf); }, 0, 0, nullptr},
      {"225 constants", [] { return sumOf(225, constantLeaf); }, 0, 0,
       "its pixel program needs 225 constant registers, ps_2_0 has 224"},
      {"1024 constants", [] { return balancedSumOf(0, 1024, constantLeaf); }, 0, 0,
       "its pixel program needs 1024 constant registers, ps_2_0 has 224"},
      {"16 textures", [] { return sumOf(16, textureLeaf); }, 0, 0, nullptr},
      {"17 textures", [] { return sumOf(17, textureLeaf); }, 0, 0,
       "its pixel program needs 17 samplers, ps_2_0 has 16"},
      {"10 interpolants", [] { return sumOf(10, interpolantLeaf); }, 0, 0, nullptr},
      {"11 interpolants", [] { return sumOf(11, interpolantLeaf); }, 0, 0,
       "its vertex program needs 11 texture-coordinate outputs, vs_1_1 has 10"},
      {"temporaries", [] { return balancedSumOf(0, 16, constantLeaf); }, 4, 0,
       "its pixel program needs 5 temporary registers, ps_2_0 has 4"},
      {"instructions", [] { return sumOf(40, constantLeaf); }, 0, 64,
       "its pixel program needs 79 instruction slots, ps_2_0 has 64"},
      // A stored tree may name any channel: the vertex has channels 0 to 6.
      {"channel 6", [] { return channelLeaf(6); }, 0, 0, nullptr},
      {"channel 7", [] { return channelLeaf(7); }, 0, 0,
       "its vertex program reads texture-coordinate channel 7, which the vertex format lacks (it "
       "has channels 0 to 6)"},
      {"channel 10", [] { return channelLeaf(10); }, 0, 0,
       "its vertex program reads texture-coordinate channel 10, which the vertex format lacks (it "
       "has channels 0 to 6)"},
      {"channel -1", [] { return channelLeaf(-1); }, 0, 0,
       "its vertex program reads texture-coordinate channel -1, which the vertex format lacks (it "
       "has channels 0 to 6)"},
      {"channel 1000000", [] { return channelLeaf(1000000); }, 0, 0,
       "its vertex program reads texture-coordinate channel 1000000, which the vertex format "
       "lacks (it has channels 0 to 6)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    programs().pixelTemporaries = c.temporaries;
    programs().pixelInstructionSlots = c.instructionSlots;
    programs().compiles.clear();
    TraceTest::CTraceCapture trace;
    CRecordingOwner owner;
    CShaderBuildOptions options;
    options.owner = &owner;
    CShaderPass built;
    CSmartPtr<CNode> tree = c.tree();
    // With details off the trace must stay empty, even for a refused tree: the refusal is told to
    // the owner and nowhere else.
    Util::setTraceDetails(false);
    const bool compiled = tree->buildProgram(built, *driver, false, options);
    // Switched back before the checks, so that the continue below cannot skip it.
    Util::setTraceDetails(true);
    EXPECT_TRUE(built.isBuilt());
    EXPECT_EQ(trace.lines(), std::vector<std::string>());
    if (!c.reason) {
      EXPECT_TRUE(compiled);
      EXPECT_TRUE(owner.reasons.empty());
      continue;
    }
    EXPECT_FALSE(compiled);
    // Comparing the whole list also checks the count: building the error tree in place of the
    // refused one must not add a second reason.
    EXPECT_EQ(owner.reasons, std::vector<std::string>{c.reason});
    EXPECT_EQ("complex shader", glyphName(built));
    // Only the error tree's two programs reached the compiler.
    EXPECT_EQ(programs().compiles.size(), 2u);
    // The 224th constant would be called Param223, a name that the small error tree does not reach
    // but the text of a refused tree of constants would.
    EXPECT_FALSE(contains(programs().lastSource("ps"), "Param223"));
  }
  programs().pixelTemporaries = 0;
  programs().pixelInstructionSlots = 0;
}

// A program the compiler rejects for another reason is told in one line; its text and the
// compiler's messages are details.
TEST_F(ProgramBuildTest, ARejectedProgramIsToldInOneLineWithoutItsText) {
  for (const bool details : {false, true}) {
    // Set again in each round, because the compile of the previous round has used it up. The
    // message has no resource code and spans two lines, so that a leak of it into the trace would
    // break the single line expected.
    programs().pixelFailure = "memory(7): error: something unexpected\nmemory(8): error: and more";
    // Set before the capture starts and the tree is built, so the whole build runs under one
    // setting.
    Util::setTraceDetails(details);
    TraceTest::CTraceCapture trace;
    CShaderPass failed;
    CSmartPtr<CNode> tree = constantNode(1);
    EXPECT_FALSE(tree->buildProgram(failed, *driver, false, CShaderBuildOptions()));
    const std::vector<std::string> lines = trace.lines();
    const std::string told =
        "its pixel program did not compile (the compiler's messages are among the details), "
        "building error material";
    EXPECT_NE(std::find(lines.begin(), lines.end(), told), lines.end());
    const bool text = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
      return contains(line, "PS_OUTPUT main(VS_OUTPUT input)");
    });
    EXPECT_EQ(text, details);
    const bool compilerText = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
      return contains(line, "something unexpected");
    });
    EXPECT_EQ(compilerText, details);
    // Exactly one line without details, and some other number with them, since the program text
    // and the messages are then traced as well.
    EXPECT_EQ(lines.size() == 1, !details);
  }
  // The setting is global and would otherwise carry over into the tests that run after this one.
  Util::setTraceDetails(true);
}

// As deep as a program may be, nested in the text too: written and compiled like any other.
TEST_F(ProgramBuildTest, ATreeAsDeepAsTheProgramLimitCompiles) {
  CSmartPtr<CNode> n = constantNode(0.5f);
  // The constant is the first level, so the loop adds one complement less than the limit and ends
  // exactly on it: with a limit of 512 there are 511 of them.
  for (uint32_t i = 1; i < ProgramShadeTreeLimits.maxDepth; ++i) n = complement(n);
  EXPECT_TRUE(build(n));
  // Each complement writes one opening of this form around its input, so the count shows that no
  // level was dropped or folded away.
  EXPECT_EQ(count(pixelText(), "(1 - ("), int(ProgramShadeTreeLimits.maxDepth) - 1);
}

TEST_F(ProgramBuildTest, ProjectivePatchOnlyTouchesItsInterpolator) {
  CShaderBuildOptions options;
  // Selects the ps_1_4 target, whose texcrd instructions are what the patch rewrites.
  options.ps20 = 0;
  options.vertexFormat = Driver3D::texCoordSetCount(3) | Driver3D::texCoordFormat(1, 4) |
                         Driver3D::texCoordFormat(2, 4);
  // The two generators differ in their channel and in the last argument, the projective flag. They
  // therefore get interpolators t0 and t1, and just the second one is to be patched.
  CNode* plain = generatorNode(1, KindInterpolant, TypeFloat3, nullptr, 1, 0, {}, false);
  CNode* projective = generatorNode(2, KindInterpolant, TypeFloat3, nullptr, 1, 1, {}, true);
  ASSERT_TRUE(build(add(plain, projective), false, options));
  // Taken from the pass and not from pixelText(), which returns the HLSL handed to the compiler.
  // The pass holds the assembly after the patch.
  const std::string& code = pass.stateBlock.pixelShader->getDesc().source;
  EXPECT_TRUE(contains(code, "texcrd r0.xyz, t0")) << code;
  EXPECT_TRUE(contains(code, "texcrd r1.xy, t1_dw.xyw")) << code;
  // The unpatched form must be gone as well: finding the new instruction alone would not show that
  // it replaced the old one.
  EXPECT_FALSE(contains(code, "texcrd r1.xyz, t1")) << code;
}

}  // namespace
