#pragma once
// The uniforms the graphics device feeds every program it links: the constant register files
// and the convention and fixed-function state. The stage shell, the fixed-function generator,
// the program linker and the tests all take their names and declarations from this table.
#include <initializer_list>
#include <string>

#include "platform/shader/program_text.h"

namespace shadercc {

enum class SystemUniform {
  VertexConstants,  // the vertex stage's float4 register file
  PixelConstants,   // the pixel stage's float4 register file
  PixelOffset,      // half a pixel in clip space, for Direct3D's pixel centres
  ClipPlanes,       // user clip planes; disabled ones pass everything
  AlphaTest,        // (compare function, reference, 0, 0)
  Fog,              // (on, start, end, by eye distance)
  FogColor,
  WorldViewProj,  // fixed-function transforms, row vectors
  World,
  Screen,  // viewport (x, y, width, height) for pre-transformed vertices
  MaterialEmissive,
  MaterialAmbient,
  MaterialDiffuse,
  Ambient,
  TextureFactor,
  BumpMatrices,  // per texture stage (m00, m01, m10, m11)
  Count
};

struct SystemUniformInfo {
  SystemUniform id;
  const char* name;  // as declared in GLSL
  const char* type;  // GLSL type
  int arraySize;     // 0: not an array
  Stage stage;       // the stage that declares it
};

const SystemUniformInfo& systemUniform(SystemUniform id);
inline const char* uniformName(SystemUniform id) { return systemUniform(id).name; }
// "uniform vec4 dx9_vc[256];\n" for each one asked for, in that order.
std::string declareUniforms(std::initializer_list<SystemUniform> uniforms);

}  // namespace shadercc
