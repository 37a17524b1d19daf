#include "platform/shader/shader_compiler.h"

#include <cctype>

#include "platform/shader/asm_translate.h"
#include "platform/shader/hlsl_front.h"
#include "platform/shader/spirv_translate.h"

namespace shadercc {
namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool compileSource(const HlslSource& source, const std::vector<Macro>& macros,
                   const std::string& entryPoint, const std::string& profile, unsigned flags,
                   CompiledShader& result, std::string& errors) {
  errors.clear();
  Stage stage;
  int major = 0;
  if (!profileStage(profile, stage, major)) {
    errors = "error: unknown profile '" + profile + "'\n";
    return false;
  }
  std::vector<unsigned> spirv;
  if (!compileHlslToSpirv(source, macros, entryPoint, stage, flags, spirv, errors)) return false;
  ProgramText program;
  program.stage = stage;
  program.profile = lower(profile);
  // Vertex COLOR outputs below model 3 go through clamped colour interpolators; pixel outputs
  // are clamped only by the 1.x models' register range (model 2 writes float targets as is).
  const bool clampColors = stage == Stage::Vertex ? major < 3 : major < 2;
  if (!translateSpirv(std::move(spirv), entryPoint, findRegisterHints(source.text), clampColors,
                      major < 3, program, errors))
    return false;
  result.table = ConstantTable(program.constants, program.samplers);
  result.program = std::move(program);
  return true;
}

bool readSourceFile(const std::string& path, std::string& text, std::string& errors) {
  if (readFile(path, text)) return true;
  errors = path + ": error: cannot open file\n";
  return false;
}

}  // namespace

bool profileStage(const std::string& profile, Stage& stage, int& majorVersion) {
  static const char* kProfiles[] = {"vs_1_1", "vs_2_0", "vs_3_0", "ps_1_4", "ps_2_0", "ps_3_0"};
  const std::string name = lower(profile);
  for (const char* known : kProfiles) {
    if (name != known) continue;
    stage = name[0] == 'v' ? Stage::Vertex : Stage::Pixel;
    majorVersion = name[3] - '0';
    return true;
  }
  return false;
}

bool compileShader(const std::string& source, const std::vector<Macro>& macros,
                   const std::string& entryPoint, const std::string& profile, unsigned flags,
                   CompiledShader& result, std::string& errors) {
  HlslSource hlsl;
  hlsl.text = source;
  hlsl.fileName = "memory";
  return compileSource(hlsl, macros, entryPoint, profile, flags, result, errors);
}

bool compileShaderFromFile(const std::string& path, const std::vector<Macro>& macros,
                           const std::string& entryPoint, const std::string& profile,
                           unsigned flags, CompiledShader& result, std::string& errors) {
  HlslSource hlsl;
  if (!readSourceFile(path, hlsl.text, errors)) return false;
  hlsl.fileName = path;
  hlsl.fromFile = true;
  return compileSource(hlsl, macros, entryPoint, profile, flags, result, errors);
}

bool assembleShader(const std::string& text, ProgramText& result, std::string& errors) {
  errors.clear();
  if (text.rfind("//! ", 0) == 0) {
    if (!parseProgramText(text, result, errors)) {
      errors = "error: " + errors + "\n";
      return false;
    }
    return true;
  }
  return translateAssembly(text, result, errors);
}

bool assembleShaderFromFile(const std::string& path, ProgramText& result, std::string& errors) {
  std::string text;
  if (!readSourceFile(path, text, errors)) return false;
  if (assembleShader(text, result, errors)) return true;
  // Assembly messages start with "memory(line)"; name the file instead.
  const std::string memory = "memory(";
  for (size_t at = errors.find(memory); at != std::string::npos; at = errors.find(memory, at))
    errors.replace(at, memory.size() - 1, path), at += path.size();
  return false;
}

std::string disassembleShader(const ProgramText& program) { return writeProgramText(program); }

}  // namespace shadercc
