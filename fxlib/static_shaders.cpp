/*
 * Defines the quad vertex data and the two shader sets as objects constructed before program
 * entry, and maps sparse layout keys onto the dense vertex data array.
 */
#include "fxlib/static_shaders.h"

#include "driver3d/static_shaders.h"

namespace FXLIB {

// Every static object of the library, in the order they are built.
Driver3D::CVertexData g_quadVertexData[NumQuadVertexData] QARVEL_BUILT_BEFORE_ENTRY(
    Driver3D::FXLIBStaticsPriority);
// Each shader is built from the text of the same index, so the order of the texts decides which
// shader an index selects.
Driver3D::CVertexShader g_constantColourVertexShaders[4] QARVEL_BUILT_BEFORE_ENTRY(
    Driver3D::FXLIBStaticsPriority) = {
    Driver3D::CVertexShader(Driver3D::ConstantColourShaderTexts[0]),
    Driver3D::CVertexShader(Driver3D::ConstantColourShaderTexts[1]),
    Driver3D::CVertexShader(Driver3D::ConstantColourShaderTexts[2]),
    Driver3D::CVertexShader(Driver3D::ConstantColourShaderTexts[3]),
};
Driver3D::CVertexShader g_vertexColourVertexShaders[4] QARVEL_BUILT_BEFORE_ENTRY(
    Driver3D::FXLIBStaticsPriority) = {
    Driver3D::CVertexShader(Driver3D::VertexColourShaderTexts[0]),
    Driver3D::CVertexShader(Driver3D::VertexColourShaderTexts[1]),
    Driver3D::CVertexShader(Driver3D::VertexColourShaderTexts[2]),
    Driver3D::CVertexShader(Driver3D::VertexColourShaderTexts[3]),
};

namespace {

// The position of each key's object in g_quadVertexData; -1 for the keys without one.
constexpr int8_t QuadVertexDataOfKey[NumQuadLayoutKeys] = {
    0,  1,  2,  3,  -1, -1, 4,  5,  -1, -1, 6,  7,  -1, -1, 8,  9,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 10, 11, -1, -1, 12, 13};

}  // namespace

Driver3D::CVertexData* getQuadVertexData(uint32_t key) {
  // The range test comes first, so a key past the table never reads it. Key 26 gives index 10,
  // while key 8 is in range but holds -1 and ends as null, like key 40.
  const int index = key < NumQuadLayoutKeys ? QuadVertexDataOfKey[key] : -1;
  return index < 0 ? nullptr : &g_quadVertexData[index];
}

}  // namespace FXLIB
