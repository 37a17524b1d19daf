#pragma once
// Whether the light position and attenuation reach the vertex program through a vertex
// texture-coordinate set instead of constants.

namespace SL {

struct CVertexLightInput {
  bool enabled = false;
  int texCoordSet = 0;  // the vertex set that carries the light data
  int reserved = 0;     // passed along, never read by the shading library
};

}  // namespace SL
