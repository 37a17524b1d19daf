#pragma once
// How a shade tree is compiled: the pixel shader model, the geometry it will draw, the per-vertex
// light data, the pass states and the skinning code the materials add to the vertex program.
#include <cstdint>
#include <string>
#include <vector>

#include "sl/shader_param.h"
#include "sl/vertex_light_input.h"
#include "util/base/smart_ptr.h"

namespace SL {

// Who programs are built for: told why one of them was not built (the pass then draws an error
// tree), in place of the trace, so that a material says it once, under its own name.
class IProgramOwner {
 public:
  // reason: "refused: its pixel program needs 300 constant registers, ps_2_0 has 224".
  virtual void tellProgramRefused(const std::string& reason) = 0;

 protected:
  ~IProgramOwner() = default;
};

// A vertex constant that extraVertexCode refers to by name.
struct CNamedParam {
  std::string name;
  Util::CSmartPtr<CShaderParam> param;
};

struct CShaderBuildOptions {
  CShaderBuildOptions() = default;

  int ps20 = 1;  // non-zero: pixel program of model 2.0; zero: model 1.4
  uint32_t vertexFormat = 0;
  // The vertex texture-coordinate set the program calls TexCoord0 (set 0 carries the tangent).
  int firstTexCoordSet = 1;
  // Alpha 0 for black, 1 for any other colour.
  bool alphaFromColor = false;
  CVertexLightInput vertexLight;
  uint8_t colorWriteMask = 15;
  bool alphaTest = false;
  uint8_t alphaRef = 128;
  // Statements inserted into the vertex program after the input copy.
  std::string extraVertexCode;
  std::vector<CNamedParam> namedVertexParams;
  // Declares blend indices and weights; normal and tangent are always read.
  bool skinning = false;
  // Told why a program was not built; without one, the trace is told.
  IProgramOwner* owner = nullptr;
};

}  // namespace SL
