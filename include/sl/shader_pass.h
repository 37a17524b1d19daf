#pragma once
// One compiled pass of a shade tree: the two device programs, the render states, and which
// parameter fills which constant register and which shader texture which sampler.
#include <vector>

#include "driver3d/shader.h"
#include "driver3d/state_block.h"
#include "sl/shader_param.h"
#include "sl/shader_texture.h"
#include "util/base/smart_ptr.h"

namespace SL {

struct CParamBinding {
  Util::CSmartPtr<CShaderParam> param;
  int reg = 0;  // first constant register
};

struct CShaderPass {
  CShaderPass() = default;
  CShaderPass(const CShaderPass&) = delete;
  CShaderPass& operator=(const CShaderPass&) = delete;

  // Whether a program was ever built into the record.
  bool isBuilt() const { return !vertexShader.getDesc().source.empty(); }

  Driver3D::CStateBlock stateBlock;  // its pixel shader is the pass's pixel program
  Driver3D::CVertexShader vertexShader;
  std::vector<CParamBinding> psBindings;
  std::vector<CParamBinding> vsBindings;
  std::vector<Util::CSmartPtr<CShaderTexture>> samplers;  // index = sampler register
  int mvpRegister = -1;
  int fogGradientRegister = -1;  // -1: the program has no fog
};

}  // namespace SL
