#pragma once
// The vs.1.1 and ps.1.4 assembly the engine contains, translated to the device's GLSL.
#include <string>

#include "platform/shader/program_text.h"

namespace shadercc {

// False with "(<line>): error: <message>" lines when the text uses something unsupported.
bool translateAssembly(const std::string& text, ProgramText& program, std::string& errors);

}  // namespace shadercc
