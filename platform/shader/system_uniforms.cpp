/*
 * Holds the one table that ties each system uniform to its GLSL name, type, array size and stage,
 * and turns entries into declarations. Lookup is by enum value used as an index, so the table and
 * the SystemUniform enum must change together.
 */
#include "platform/shader/system_uniforms.h"

#include "platform/shader/stage_shell.h"

namespace shadercc {
namespace {

// Entries must stand in enum order, as systemUniform never compares the id field.
const SystemUniformInfo kUniforms[] = {
    {SystemUniform::VertexConstants, "dx9_vc", "vec4", kVertexRegisters, Stage::Vertex},
    {SystemUniform::PixelConstants, "dx9_pc", "vec4", kPixelRegisters, Stage::Pixel},
    {SystemUniform::PixelOffset, "dx9_pixelOffset", "vec2", 0, Stage::Vertex},
    {SystemUniform::ClipPlanes, "dx9_clipPlane", "vec4", 6, Stage::Vertex},
    {SystemUniform::AlphaTest, "dx9_alphaTest", "vec4", 0, Stage::Pixel},
    {SystemUniform::Fog, "dx9_fog", "vec4", 0, Stage::Pixel},
    {SystemUniform::FogColor, "dx9_fogColor", "vec4", 0, Stage::Pixel},
    {SystemUniform::WorldViewProj, "ff_worldViewProj", "mat4", 0, Stage::Vertex},
    {SystemUniform::World, "ff_world", "mat4", 0, Stage::Vertex},
    {SystemUniform::Screen, "ff_screen", "vec4", 0, Stage::Vertex},
    {SystemUniform::MaterialEmissive, "ff_materialEmissive", "vec4", 0, Stage::Vertex},
    {SystemUniform::MaterialAmbient, "ff_materialAmbient", "vec4", 0, Stage::Vertex},
    {SystemUniform::MaterialDiffuse, "ff_materialDiffuse", "vec4", 0, Stage::Vertex},
    {SystemUniform::Ambient, "ff_ambient", "vec4", 0, Stage::Vertex},
    {SystemUniform::TextureFactor, "ff_textureFactor", "vec4", 0, Stage::Pixel},
    {SystemUniform::BumpMatrices, "ff_bumpMat", "vec4", 8, Stage::Pixel},
};
// Catches a missing or surplus entry, but not two entries swapped.
static_assert(sizeof(kUniforms) / sizeof(kUniforms[0]) == static_cast<size_t>(SystemUniform::Count),
              "one entry per system uniform");

}  // namespace

// There is no bounds check: Count lies one past the last entry and must not be passed.
const SystemUniformInfo& systemUniform(SystemUniform id) { return kUniforms[static_cast<int>(id)]; }

std::string declareUniforms(std::initializer_list<SystemUniform> uniforms) {
  std::string text;
  for (SystemUniform id : uniforms) {
    const SystemUniformInfo& info = systemUniform(id);
    text += std::string("uniform ") + info.type + " " + info.name;
    // Size 0 leaves out the brackets, giving "uniform vec2 dx9_pixelOffset;", while 6 gives
    // "uniform vec4 dx9_clipPlane[6];".
    if (info.arraySize) text += "[" + std::to_string(info.arraySize) + "]";
    text += ";\n";
  }
  return text;
}

}  // namespace shadercc
