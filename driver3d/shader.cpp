#include "driver3d/shader.h"

namespace Driver3D {

CShaderBase::~CShaderBase() = default;

}  // namespace Driver3D
