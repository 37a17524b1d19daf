#include "sl/shader_texture.h"

namespace SL {

CShaderTexture::~CShaderTexture() = default;

void CShaderTexture::prepare(Driver3D::IDriver&) {}

}  // namespace SL
