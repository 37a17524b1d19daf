// Code text of compiled programs, as the shader cache stores it: what reads must write back
// in a form that reads again to the same program.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/shader/program_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  shadercc::ProgramText program;
  std::string error;
  if (!shadercc::parseProgramText(text, program, error)) return 0;
  const std::string written = shadercc::writeProgramText(program);
  shadercc::ProgramText again;
  if (!shadercc::parseProgramText(written, again, error)) std::abort();
  if (shadercc::writeProgramText(again) != written) std::abort();
  return 0;
}
