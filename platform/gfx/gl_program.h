#pragma once
// A linked vertex/pixel program pair and the uniform locations the device feeds.
#include <epoxy/gl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/shader/program_text.h"
#include "platform/shader/system_uniforms.h"

namespace gfx {

struct LinkedProgram {
  GLuint program = 0;
  uint32_t vertexId = 0, pixelId = 0;
  bool pixelModel3 = false;  // ps_3_x does its own fog
  // Location of each system uniform; -1 where the program does not use it.
  GLint location[static_cast<int>(shadercc::SystemUniform::Count)];
  int vcCount = 0, pcCount = 0;  // registers the program really declares
  uint64_t constantsSeen = 0, systemSeen = 0;
  // The register files as the program holds them; empty until first sent.
  std::vector<float> vertexRegisters, pixelRegisters;
  // The values each system uniform was last given; empty until it is sent.
  std::vector<float> systemValues[static_cast<int>(shadercc::SystemUniform::Count)];

  LinkedProgram() {
    for (GLint& l : location) l = -1;
  }
  GLint at(shadercc::SystemUniform id) const { return location[static_cast<int>(id)]; }
};

// Compiles one stage; 0 on failure with the compiler log in `log`.
GLuint compileShader(shadercc::Stage stage, const std::string& source, std::string& log);
// A copy of a compiled stage whose colour interpolators (COLOR0 and COLOR1) are flat, for the
// flat shade mode; 0 on failure with the compiler log in `log`.
GLuint compileFlatColours(shadercc::Stage stage, GLuint shader, std::string& log);
// Links the pair and reads its uniform locations; false with the linker log on failure.
bool linkProgram(GLuint vertexShader, GLuint pixelShader, LinkedProgram& program, std::string& log);

}  // namespace gfx
