/*
 * Estimates what each program will use from the numbered layout and the measured tree, then
 * compares it with the driver's figures for the profile. The layout's lists must be filled
 * beforehand, since the counts come from them. Checks run from the vertex channels through the
 * vertex program to the pixel program, and the first failure ends them.
 */
#include "sl/program_limits.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>

#include "driver3d/driver.h"
#include "sl/node.h"
#include "sl/shade_tree_limits.h"
#include "sl/shader_param.h"
#include "sl/shader_texture.h"
#include "sl/tex_coord_gen.h"

namespace SL {

namespace {

// The registers of the vertex program's constants, as its prelude declares them.
uint64_t vertexConstantRegisters(const CProgramLayout& layout, bool fog,
                                 const CShaderBuildOptions& options) {
  uint64_t registers = 4;  // MVP
  // An array takes its rows once per element, so 4 rows and 3 elements need 12 registers. A size
  // of zero or less counts as one element, and an entry without a parameter as one register.
  for (const CNamedParam& named : options.namedVertexParams)
    registers += named.param ? uint64_t(named.param->getNumRows()) *
                                   uint64_t(std::max(1, named.param->getArraySize()))
                             : 1;
  if (fog) ++registers;
  // A parameter that is a vertex expression under this lighting option takes no register.
  for (const CShaderParam* param : layout.vsParams)
    if (!param->isVertexExpression(options.vertexLight)) registers += uint64_t(param->getNumRows());
  return registers;
}

uint64_t pixelConstantRegisters(const CProgramLayout& layout) {
  uint64_t registers = 0;
  for (const CShaderParam* param : layout.psParams) registers += uint64_t(param->getNumRows());
  return registers;
}

// The textures the pixel program declares a sampler for.
uint64_t samplers(const CProgramLayout& layout) {
  uint64_t count = 0;
  for (const CShaderTexture* texture : layout.textures) {
    switch (texture->getTextureType()) {
      case TextureType2D:
      case TextureType3D:
      case TextureTypeCube:
      case TextureTypeRenderable2D:
      case TextureTypeRenderableCube:
        ++count;
        break;
      default:
        break;
    }
  }
  return count;
}

// The need is held in 64 bits so that large sums are compared before any narrowing.
struct CCheck {
  const char* what;  // "constant registers"
  uint64_t needed;
  uint32_t allowed;  // 0: no limit
};

std::string firstPassed(const char* program, const std::string& profile,
                        std::initializer_list<CCheck> checks) {
  // Using exactly the allowed number passes: 32 of 32 fits, 33 does not. The order of the list
  // decides which excess is reported.
  for (const CCheck& check : checks)
    if (check.allowed != 0 && check.needed > check.allowed)
      return std::string("its ") + program + " program needs " + std::to_string(check.needed) +
             " " + check.what + ", " + profile + " has " + std::to_string(check.allowed);
  return std::string();
}

// A channel the vertex lacks is a field the compiler cannot find in the program's input.
std::string findMissingChannel(const CProgramLayout& layout, const CShaderBuildOptions& options) {
  for (const CTexCoordGen* generator : layout.generators) {
    const std::optional<long long> channel =
        generator->findChannelTheFormatLacks(options.vertexLight, options.firstTexCoordSet);
    if (channel)
      return "its vertex program reads texture-coordinate channel " + std::to_string(*channel) +
             ", which the vertex format lacks (it has channels 0 to " +
             std::to_string(NumVertexTexCoordChannels - 1) + ")";
  }
  return std::string();
}

}  // namespace

std::string findProgramOverrun(const CShadeTreeSize& size, const CProgramLayout& layout, bool fog,
                               const CShaderBuildOptions& options, Driver3D::IDriver& driver,
                               const std::string& pixelProfile) {
  std::string overrun = findMissingChannel(layout, options);
  if (!overrun.empty()) return overrun;
  const Driver3D::CShaderModelLimits vertex = driver.getShaderModelLimits("vs_1_1");
  overrun =
      firstPassed("vertex", "vs_1_1",
                  {{"constant registers", vertexConstantRegisters(layout, fog, options),
                    vertex.constantRegisters},
                   {"texture-coordinate outputs", layout.generators.size(), vertex.interpolators}});
  if (!overrun.empty()) return overrun;
  const Driver3D::CShaderModelLimits pixel = driver.getShaderModelLimits(pixelProfile);
  // Live values stand for temporaries: a node with two leaf inputs needs 2, as one result is held
  // while the other is worked out. Written nodes count a shared node once per path, as the emitted
  // text does.
  return firstPassed(
      "pixel", pixelProfile,
      {{"constant registers", pixelConstantRegisters(layout), pixel.constantRegisters},
       {"samplers", samplers(layout), pixel.samplers},
       {"temporary registers", size.liveValues, pixel.temporaries},
       {"instruction slots", size.writtenNodes, pixel.instructionSlots}});
}

}  // namespace SL
