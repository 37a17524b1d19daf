#pragma once
// Compiling Direct3D 9-style HLSL and assembly into device programs.
//
// A compiled program is its code text (program_text.h): self-contained, deterministic, and
// accepted again by assembleShader, which is how cached compilations are rebuilt without HLSL.
#include <string>
#include <vector>

#include "platform/shader/constant_table.h"
#include "platform/shader/program_text.h"

namespace shadercc {

struct Macro {
  std::string name;
  std::string definition;
};

// Compile flags with the values the engine passes through.
enum CompileFlags : unsigned {
  kCompileDebug = 0x1,
  kCompilePackMatrixRowMajor = 0x8,
  kCompilePackMatrixColumnMajor = 0x10,
  kCompilePartialPrecision = 0x20,
  kCompileAvoidFlowControl = 0x200,
  kCompilePreferFlowControl = 0x400,
};

struct CompiledShader {
  ProgramText program;
  ConstantTable table;
};

// Compiles HLSL text. Profiles: vs_1_1, vs_2_0, vs_3_0, ps_1_4, ps_2_0, ps_3_0 (any case).
// On failure returns false with the messages in `errors`, one per line as
// "<file>(<line>): error: <message>" ("memory" for text).
bool compileShader(const std::string& source, const std::vector<Macro>& macros,
                   const std::string& entryPoint, const std::string& profile, unsigned flags,
                   CompiledShader& result, std::string& errors);

// Compiles an HLSL file; `#include "name"` resolves beside the including file.
bool compileShaderFromFile(const std::string& path, const std::vector<Macro>& macros,
                           const std::string& entryPoint, const std::string& profile,
                           unsigned flags, CompiledShader& result, std::string& errors);

// For a program the device cannot build: when its code text is that of a program this process
// read back from the disk (compile_cache.h) rather than compiled, its source is compiled again,
// the new program takes the kept one's place, and true is returned with its code text. False
// for code that was not read back, or whose source no longer compiles.
bool compileKeptProgramAgain(const std::string& code, std::string& freshCode);

// Assembles vs.1.1 / ps.1.4 assembly or re-reads a compiled program's code text.
bool assembleShader(const std::string& text, ProgramText& result, std::string& errors);

// The same for a file's text; messages name the file.
bool assembleShaderFromFile(const std::string& path, ProgramText& result, std::string& errors);

// The code text of a compiled program (what the shader cache stores).
std::string disassembleShader(const ProgramText& program);

// Stage of a profile name; false when the name is not one of the six profiles.
bool profileStage(const std::string& profile, Stage& stage, int& majorVersion);

}  // namespace shadercc
