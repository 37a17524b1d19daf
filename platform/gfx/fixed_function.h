#pragma once
// GLSL for draws without a vertex or pixel shader, generated from the fixed-function state.
// Programs follow the same conventions as compiled shaders (platform/shader/program_text.h),
// so a generated stage links with a compiled one.
#include <cstdint>
#include <string>

namespace gfx {

struct FixedVertexKey {
  bool pretransformed = false;  // screen-space positions with 1/w
  bool hasDiffuse = false;
  bool hasSpecular = false;
  bool lighting = false;
  int texComponents[8] = {};  // 0: the set is absent
  std::string text() const;
};

enum class StageTexture : uint8_t { None, Tex2D, Cube, Volume };

struct FixedStage {
  uint32_t colorOp, colorArg0, colorArg1, colorArg2;
  uint32_t alphaOp, alphaArg0, alphaArg1, alphaArg2;
  uint32_t resultArg, texCoordIndex, transformFlags;
  StageTexture texture;
};

struct FixedPixelKey {
  int stageCount = 0;  // stages before the first disabled colour operation
  // Interface locations the vertex stage writes; missing ones read Direct3D's defaults
  // (diffuse white, specular black, coordinates 0, 0, 0, 1).
  uint32_t vertexOutputs = 0xFFFF;
  bool addSpecular = false;  // the specular colour is added after the last stage
  FixedStage stages[8] = {};
  std::string text() const;
};

std::string fixedVertexSource(const FixedVertexKey& key);
std::string fixedPixelSource(const FixedPixelKey& key);

// The end of every generated pixel stage, with the uniforms it reads: alpha test, then fog
// (table fog on the depth, vertex fog from `dx9_vertexFog`, which a stage defines as the FOG
// location's x when its vertex stage writes that location; otherwise it is 1, no fog).
std::string pixelFinishGlsl();

}  // namespace gfx
