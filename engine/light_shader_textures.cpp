/*
 * Hands shaders the VBuffer texture of the shading context passed in.
 */
#include "engine/light_shader_textures.h"

#include "sl/shading_context.h"

namespace Engine {

Driver3D::CTexture* CVBufferShaderTexture::getTexture(const SL::CShadingContext& ctx) const {
  return ctx.VBuffer.get();
}

}  // namespace Engine
