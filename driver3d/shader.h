#pragma once
// Shader objects. Pixel shaders are shared by reference count (state blocks hold them);
// vertex shaders are selected on the driver for each draw.
#include "util/obs_ptr.h"
#include "util/smart_ptr.h"

namespace Driver3D {

class CShaderBase : public Util::CObsPtrTarget {
 public:
  ~CShaderBase() override;
};

class CVertexShader : public CShaderBase {};

class CPixelShader : public CShaderBase, public Util::CRefCounter {};

}  // namespace Driver3D
