#pragma once
// Shader textures of the lit shaders that come from the scene engine's render passes.
#include "sl/shader_texture.h"

namespace Engine {

// The render context's visibility buffer (the penumbra-wedge coverage of the current light).
class CVBufferShaderTexture
    : public SL::TShaderTexture<CVBufferShaderTexture, 0x3C9E07A5, 0x58B1F26D> {
 public:
  // Never streamed by name.
  static constexpr const char* StreamName = "";
  int getTextureType() const override { return SL::TextureType2D; }
  Driver3D::CTexture* getTexture(const SL::CShadingContext& ctx) const override;
};

}  // namespace Engine
