#include "platform/shader/asm_translate.h"

namespace shadercc {

bool translateAssembly(const std::string&, ProgramText&, std::string& errors) {
  errors = "error: assembly not supported yet\n";
  return false;
}

}  // namespace shadercc
