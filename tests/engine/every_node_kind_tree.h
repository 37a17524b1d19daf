#pragma once
// A shade tree holding a node of every kind, as a scene may store one in a light material:
// lookups of file textures through texture coordinates, interpolants, dependent and projective
// lookups, a vector, modifiers, vertex colours, placeholders and parameters of several classes.
#include "driver3d/texture_file.h"
#include "sl/node.h"
#include "sl/shader_params.h"
#include "sl/shader_texture.h"
#include "sl/sl_util.h"
#include "util/base/smart_ptr.h"

namespace EngineTest {

inline Util::CSmartPtr<SL::CNode> treeOfEveryNodeKind() {
  using namespace SL;
  auto texture = [] {
    return new CShaderTextureFromPtr(
        new Driver3D::CTexture2DFile("light.bmp", Driver3D::CTexture2DFile::ConvertRGBA));
  };
  Util::CSmartPtr<CNode> tree = constantNode(1, 0, 0, 1);
  for (CNode* node :
       {paramNode(new CShaderParamTexPanner), texLookup(texture(), 1), vertexTexCoord(0),
        dependentTexLookup(vertexTexCoord(1), texture()),
        projectiveTexLookup(vertexPosition(), texture()),
        combineXYZW(red(vertexColor0()), green(vertexColor1()), blue(ambientPlaceholder()),
                    alpha(diffusePlaceholder())),
        lerp(diffuseAlphaPlaceholder(), normalPlaceholder(), saturate(constantNode(0.5f)))})
    tree = add(tree, node);
  return tree;
}

}  // namespace EngineTest
