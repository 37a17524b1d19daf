#pragma once
// The particle library's objects that live for the whole process, built before the program's
// entry without a driver, in the order below: the vertex data of the quad particles, one object
// per vertex layout they use, and the eight vertex shaders of the particle kinds drawn through
// vertex shaders. The quad particles initialise the vertex data and create the device shaders
// once a driver exists (CPSQuad), and the library's driver release empties the vertex data.
#include <cstdint>

#include "driver3d/shader.h"
#include "driver3d/vertex_data.h"

namespace FXLIB {

inline constexpr uint32_t NumQuadVertexData = 14;
// The layout key: the five bits of CPSQuad's code.
inline constexpr uint32_t NumQuadLayoutKeys = 32;

// In ascending order of their keys: 0, 1, 2, 3, 6, 7, 10, 11, 14, 15, 26, 27, 30 and 31.
extern Driver3D::CVertexData g_quadVertexData[NumQuadVertexData];
// Indexed by the number of texture-coordinate sets (0, 1 or 2); element 3 serves the bump
// operation. Without per-vertex colour, and with it.
extern Driver3D::CVertexShader g_constantColourVertexShaders[4];
extern Driver3D::CVertexShader g_vertexColourVertexShaders[4];

// The vertex data of a layout key; null for the keys no quad uses and for keys past 31.
Driver3D::CVertexData* getQuadVertexData(uint32_t key);

}  // namespace FXLIB
