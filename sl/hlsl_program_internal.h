#pragma once
// The numbering of one program build and the two program texts written from it.
#include <cstdint>
#include <string>
#include <vector>

#include "sl/hlsl_context.h"
#include "sl/shader_build_options.h"

namespace SL {

class CNode;

struct CProgramLayout {
  CHlslContext ctx;
  std::vector<CNode*> nodes;  // pre-order, each once
  bool vertexColor0 = false;
  bool vertexColor1 = false;
  std::vector<CTexCoordGen*> generators;  // unique generator n is interpolator n
  std::vector<CShaderParam*> vsParams;    // unique vertex parameter m is Param<m>
  std::vector<CShaderParam*> psParams;
  std::vector<CShaderTexture*> textures;  // unique texture s is Sampler<s>
  uint32_t vertexFields = 0;              // VertexPosition ... VertexTexCoord0 << 6
};

void numberTree(CNode& root, const CShaderBuildOptions& options, CProgramLayout& layout);
std::string vertexProgramText(const CProgramLayout& layout, bool fog,
                              const CShaderBuildOptions& options);
// Writes the root's statements, so the layout's temporary counter moves on.
std::string pixelProgramText(CNode& root, CProgramLayout& layout, bool fog,
                             const CShaderBuildOptions& options);

// k when name is "Param" followed by digits only, else -1.
int paramNumber(const std::string& name);

}  // namespace SL
