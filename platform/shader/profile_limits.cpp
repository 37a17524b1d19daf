/*
 * Picks the register, sampler and texture-coordinate budget for a profile by its stage alone,
 * since the model version changes nothing here.
 */
#include "platform/shader/profile_limits.h"

#include "platform/shader/program_text.h"
#include "platform/shader/shader_compiler.h"
#include "platform/shader/stage_shell.h"

namespace shadercc {

bool profileLimits(const std::string& profile, ProfileLimits& limits) {
  Stage stage;
  int major = 0;
  if (!profileStage(profile, stage, major)) return false;
  // Starts from zeros, so fields the stage lacks stay 0; an unknown profile leaves `limits`
  // untouched.
  limits = ProfileLimits();
  if (stage == Stage::Vertex) {
    limits.constantRegisters = kVertexRegisters;
    limits.texCoordOutputs = kTexCoordVaryings;
  } else {
    limits.constantRegisters = kPixelRegisters;
    limits.samplers = kSamplerUnits;
  }
  return true;
}

}  // namespace shadercc
