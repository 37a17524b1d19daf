// Terms shared by the material passes: the skinning code and texture lookups.
#include <gtest/gtest.h>

#include <string>

#include "driver3d/texture_file.h"
#include "engine/material_pass_terms.h"
#include "sl/node.h"
#include "sl/shader_params.h"
#include "sl/shader_texture.h"
#include "sl/sl_util.h"

namespace {

// Checks the helpers that add skinning code to the build options and wrap a driver texture in a
// lookup node. Bone mode 1 replaces the extra vertex code with one braced block and names the bone
// matrices as a parameter, writing the tangent and normal only when asked, while mode 0 changes
// nothing. The lookup helper is compared with a node built by hand for the same texture and
// coordinate set.
TEST(SkinningCode, BoneModeOneAddsTheBlockAndThePalette) {
  for (bool skinNormals : {false, true}) {
    SL::CShaderBuildOptions options;
    options.extraVertexCode = "replaced";
    SL::CShaderBuildOptions& result = Engine::addSkinningCode(1, options, skinNormals);
    // The options are changed in place and returned by reference, so calls can be chained without
    // a copy.
    EXPECT_EQ(&result, &options);
    const std::string& code = options.extraVertexCode;
    // A find from the back limited to position 0 succeeds only if the code starts with the brace.
    EXPECT_EQ(code.rfind("{\n", 0), 0u);
    EXPECT_EQ(code.substr(code.size() - 2), "}\n");
    EXPECT_EQ(code.find("replaced"), std::string::npos);
    // Only three weights are read per vertex; the fourth is what is left of 1, so weights of 0.5,
    // 0.25 and 0.125 leave 0.125.
    EXPECT_NE(code.find("float weight3 = 1.f - (weight0 + weight1 + weight2);"), std::string::npos);
    EXPECT_NE(code.find("BoneMatrixArray[vertex.SkinPalette.w]"), std::string::npos);
    EXPECT_NE(code.find("vertex.Position.z = skinnedPos.z;"), std::string::npos);
    EXPECT_EQ(code.find("vertex.Tangent = ") != std::string::npos, skinNormals);
    EXPECT_EQ(code.find("vertex.Normal = ") != std::string::npos, skinNormals);
    ASSERT_EQ(options.namedVertexParams.size(), 1u);
    EXPECT_EQ(options.namedVertexParams[0].name, "BoneMatrixArray");
    EXPECT_NE(dynamic_cast<SL::CShaderParamBoneArray*>(options.namedVertexParams[0].param.get()),
              nullptr);
  }
}

TEST(SkinningCode, BoneModeZeroLeavesTheOptions) {
  SL::CShaderBuildOptions options;
  options.extraVertexCode = "kept";
  Engine::addSkinningCode(0, options, true);
  EXPECT_EQ(options.extraVertexCode, "kept");
  EXPECT_TRUE(options.namedVertexParams.empty());
}

TEST(TextureNode, LooksUpTheWrappedTexture) {
  Util::CSmartPtr<Driver3D::CTexture> texture(new Driver3D::CTexture2DFile("a.png", 0));
  Util::CSmartPtr<SL::CNode> node(Engine::makeTextureNode(texture.get(), 2));
  EXPECT_EQ(node->kind, SL::KindLookup);
  auto* wrapped = dynamic_cast<SL::CShaderTextureFromPtr*>(node->texture.get());
  ASSERT_NE(wrapped, nullptr);
  EXPECT_EQ(wrapped->getTexture(), texture.get());
  // Generators are compared by value, as each call makes a new one. Set 2 must match set 2, and
  // the later lookup on set 1 must differ, which shows that the comparison does look at the set.
  Util::CSmartPtr<SL::CNode> byHand(SL::texLookup(new SL::CShaderTextureFromPtr(texture.get()), 2));
  ASSERT_NE(byHand->generator.get(), nullptr);
  EXPECT_TRUE(node->generator->equals(*byHand->generator, false));
  Util::CSmartPtr<SL::CNode> otherSet(
      SL::texLookup(new SL::CShaderTextureFromPtr(texture.get()), 1));
  EXPECT_FALSE(node->generator->equals(*otherSet->generator, false));
}

}  // namespace
