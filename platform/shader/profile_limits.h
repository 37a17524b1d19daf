#pragma once
// What one program compiled for a profile may use: past these, compileShader refuses it. The
// register files and the stage interface are those of this compiler's device programs, the same
// for every model (a ps_2_0 program may use all 224 pixel constants); the programs run as GLSL,
// which sets no limit of its own on temporaries or instructions.
#include <string>

namespace shadercc {

struct ProfileLimits {
  int constantRegisters = 0;
  int samplers = 0;          // pixel programs
  int texCoordOutputs = 0;   // vertex programs: TEXCOORD outputs
  int temporaries = 0;       // 0: no limit
  int instructionSlots = 0;  // 0: no limit
};

// False when the name is not one of the six profiles (see profileStage).
bool profileLimits(const std::string& profile, ProfileLimits& limits);

}  // namespace shadercc
