#pragma once
// The numbering a program build gives its parameters, samplers and interpolators, read while the
// nodes write their expression text.
#include <map>

namespace SL {

class CShaderParam;
class CShaderTexture;
class CTexCoordGen;

struct CHlslContext {
  int ps20 = 1;  // non-zero: pixel shader model 2.0; zero: model 1.4
  std::map<const CShaderParam*, int> psParamIndex;
  std::map<const CShaderParam*, int> vsParamIndex;
  std::map<const CShaderTexture*, int> samplerIndex;
  std::map<const CTexCoordGen*, int> texCoordIndex;
  unsigned nextVariable = 0;
};

}  // namespace SL
