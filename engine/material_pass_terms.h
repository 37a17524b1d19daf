#pragma once
// Terms the material passes share: the skinning code of the vertex program and texture lookups
// of driver textures.
#include <cstdint>

#include "sl/shader_build_options.h"

namespace Driver3D {
class CTexture;
}
namespace SL {
class CNode;
}

namespace Engine {

class CMaterialBase;
class CSceneRenderContext;

// For bone mode 1, replaces the options' extra vertex code with the skinning block (and the
// normal and tangent block when asked) and adds the bone palette it reads; other modes leave
// the options alone. Returns the options.
SL::CShaderBuildOptions& addSkinningCode(int boneMode, SL::CShaderBuildOptions& options,
                                         bool skinNormals);

// The build options every material pass starts from.
SL::CShaderBuildOptions defaultPassOptions(CSceneRenderContext& context, uint32_t vertexFormat,
                                           int boneMode, CMaterialBase& material);

// The pass-pair index of a bone mode; any value other than 1 stands for plain geometry.
inline int boneSlot(int boneMode) { return boneMode == 1 ? 1 : 0; }

// A lookup of the texture on the texture-coordinate set.
SL::CNode* makeTextureNode(Driver3D::CTexture* texture, int texCoordSet);

// The light gathered from the six indirect-light faces along the material's normal; null when
// the normal term is (geometry that cannot carry normal mapping).
SL::CNode* buildIndirectLightNode(CMaterialBase& material, CSceneRenderContext& context,
                                  bool supportsNormalMapping, bool normalMapping);

}  // namespace Engine
