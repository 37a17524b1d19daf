#include "engine/light_pass_states.h"

#include "driver3d/state_block.h"
#include "sl/shader.h"

namespace Engine {

void setLightPassStates(SL::CShader& shader, const CLightPassOptions& options) {
  Driver3D::CStateBlock& block = shader.getStateBlock(!options.fog);
  block.setBlend(false);
  block.setBlendFactors(Driver3D::BlendOne, Driver3D::BlendZero);
  if (!options.firstDraw) {
    block.setDstBlend(Driver3D::BlendOne);
    block.setBlend(true);
  }
  if (options.sourceFromDestAlpha) {
    block.setBlend(true);
    block.setSrcBlend(Driver3D::BlendDestAlpha);
  }
  block.setStencilEnable(options.stencilTest);
  if (options.stencilTest) {
    block.setStencilFunc(Driver3D::CompareEqual);
    block.setStencilRef(0);
    block.stencilMask = 255;
    block.stencilFailOp = block.stencilZFailOp = block.stencilPassOp = Driver3D::StencilKeep;
  }
  // The depth pre-pass laid the depth; a light pass adds only where its surface is the visible
  // one.
  block.setZTest(true);
  block.setZFunc(Driver3D::CompareEqual);
  block.depthBias = 0.0f;
  block.setZWrite(false);
}

}  // namespace Engine
