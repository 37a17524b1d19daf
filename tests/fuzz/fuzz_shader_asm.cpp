// The shader assembler: vs.1.1 / ps.1.4 assembly and compiled programs' code text.
#include <cstdint>
#include <string>

#include "platform/shader/shader_compiler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  shadercc::ProgramText program;
  std::string errors;
  if (shadercc::assembleShader(text, program, errors)) shadercc::disassembleShader(program);
  return 0;
}
