/*
 * Builds what the material passes have in common: the vertex program text for skinning, the
 * starting build options and texture lookups. defaultPassOptions copies settings from the material
 * and its description, and addSkinningCode then adds the skinning text and its bone matrix
 * parameter to such options. The skinning text stays one open block until addSkinningCode closes
 * it, so its pieces work only in that order.
 */
#include "engine/material_pass_terms.h"

#include "engine/material.h"
#include "engine/scene_render_context.h"
#include "sl/node.h"
#include "sl/shader_params.h"
#include "sl/shader_texture.h"
#include "sl/sl_util.h"

namespace Engine {

namespace {

const char* const SkinningBlock =
    "{\n"
    "float weight0 = vertex.SkinWeight[0];\n"
    "float weight1 = vertex.SkinWeight[1];\n"
    "float weight2 = vertex.SkinWeight[2];\n"
    "float weight3 = 1.f - (weight0 + weight1 + weight2);\n"
    "float3x4 bone0 = BoneMatrixArray[vertex.SkinPalette.x];\n"
    "float3x4 bone1 = BoneMatrixArray[vertex.SkinPalette.y];\n"
    "float3x4 bone2 = BoneMatrixArray[vertex.SkinPalette.z];\n"
    "float3x4 bone3 = BoneMatrixArray[vertex.SkinPalette.w];\n"
    "float3 skinnedPos = weight0 * mul(bone0, vertex.Position) + weight1 * mul(bone1, "
    "vertex.Position) + weight2 * mul(bone2, vertex.Position) + weight3 * mul(bone3, "
    "vertex.Position);\n"
    "vertex.Position.x = skinnedPos.x;\n"
    "vertex.Position.y = skinnedPos.y;\n"
    "vertex.Position.z = skinnedPos.z;\n";

const char* const NormalTangentBlock =
    "vertex.Normal = normalize(weight0 * mul(bone0, vertex.Normal) + weight1 * mul(bone1, "
    "vertex.Normal) + weight2 * mul(bone2, vertex.Normal) + weight3 * mul(bone3, "
    "vertex.Normal));\n"
    "vertex.Tangent = normalize(weight0 * mul(bone0, vertex.Tangent) + weight1 * mul(bone1, "
    "vertex.Tangent) + weight2 * mul(bone2, vertex.Tangent) + weight3 * mul(bone3, "
    "vertex.Tangent));\n";

}  // namespace

SL::CShaderBuildOptions& addSkinningCode(int boneMode, SL::CShaderBuildOptions& options,
                                         bool skinNormals) {
  if (boneMode != 1) return options;
  options.extraVertexCode = SkinningBlock;
  if (skinNormals) options.extraVertexCode += NormalTangentBlock;
  options.extraVertexCode += "}\n";
  // The name must match the array that SkinningBlock indexes.
  options.namedVertexParams.push_back(
      SL::CNamedParam{"BoneMatrixArray", new SL::CShaderParamBoneArray});
  return options;
}

SL::CShaderBuildOptions defaultPassOptions(CSceneRenderContext& context, uint32_t vertexFormat,
                                           int boneMode, CMaterialBase& material) {
  const CMaterialDesc& desc = material.getMaterialDesc(context);
  SL::CShaderBuildOptions options;
  options.ps20 = context.getPixelShaderModel() >= CSceneRenderContext::PixelShader20;
  options.vertexFormat = vertexFormat;
  options.firstTexCoordSet = material.firstFreeTexCoord;
  options.colorWriteMask = desc.colorWriteMask;
  options.alphaTest = desc.alpha_test;
  options.alphaRef = desc.alpha_test_threshold;
  // The same test as in addSkinningCode, so the flag and the added code go together.
  options.skinning = boneMode == 1;
  options.owner = &material;
  return options;
}

SL::CNode* makeTextureNode(Driver3D::CTexture* texture, int texCoordSet) {
  // A set of -1 would become a huge unsigned index; buildLightMapNode returns before calling this
  // when it has no set.
  return SL::texLookup(new SL::CShaderTextureFromPtr(texture), unsigned(texCoordSet));
}

}  // namespace Engine
