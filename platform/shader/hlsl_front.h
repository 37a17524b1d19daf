#pragma once
// glslang's HLSL front end in Direct3D 9 compatibility mode: HLSL text to SPIR-V.
#include <map>
#include <string>
#include <vector>

#include "platform/shader/program_text.h"
#include "platform/shader/shader_compiler.h"

namespace shadercc {

struct HlslSource {
  std::string text;
  std::string fileName;  // "memory" for text; used in messages and to resolve includes
  bool fromFile = false;
};

// Explicit `register(cN)` / `register(sN)` bindings by variable name.
// Also the declaration order of the global names, by which samplers without a register are
// numbered.
struct RegisterHints {
  std::map<std::string, int> constants;
  std::map<std::string, int> samplers;
  std::map<std::string, int> declarationOrder;
};

RegisterHints findRegisterHints(const std::string& text);

// The whole file as bytes; false when it cannot be opened.
bool readFile(const std::string& path, std::string& text);

// Errors come back reworded as "<file>(<line>): error: <message>" lines. `includedFiles`, when
// given, receives the path of every file an `#include` read.
bool compileHlslToSpirv(const HlslSource& source, const std::vector<Macro>& macros,
                        const std::string& entryPoint, Stage stage, unsigned flags,
                        std::vector<unsigned>& spirv, std::string& errors,
                        std::vector<std::string>* includedFiles = nullptr);

}  // namespace shadercc
