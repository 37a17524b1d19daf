#pragma once
// SPIR-V from the HLSL front end to the device's GLSL, with Direct3D 9's register layout.
#include <string>
#include <vector>

#include "platform/shader/hlsl_front.h"
#include "platform/shader/program_text.h"

namespace shadercc {

// Fills `program` (stage and profile set by the caller) from `spirv`. False with a message when
// the program uses something the device model cannot express.
bool translateSpirv(std::vector<unsigned> spirv, const std::string& entryPoint,
                    const RegisterHints& hints, bool clampColors, bool fixedFog,
                    ProgramText& program, std::string& errors);

}  // namespace shadercc
