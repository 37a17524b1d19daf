/*
 * Compiles HLSL to SPIR-V through glslang, with checks and text changes of its own around the
 * parser. The source is copied with its comments blanked; that copy is screened and tokenized, and
 * the edits found in it are applied to the original text, which works because blanking keeps every
 * character position. Macros and helper functions go in through the preamble, so the source keeps
 * its own line numbers. A step that fails fills the error text and ends the compilation. Finding
 * register bindings is a separate entry point that shares the tokenizer and the comment blanking.
 */
#include "platform/shader/hlsl_front.h"

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include "platform/shader/hlsl_rewrite.h"
#include "platform/shader/hlsl_screen.h"

namespace shadercc {
namespace {

void initializeOnce() {
  // Initialisation of a local static runs once even when several threads arrive together.
  static const bool initialized = glslang::InitializeProcess();
  (void)initialized;
}

std::string directoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  // The slash is kept so that a header name can be appended directly: "fx/a.hlsl" gives "fx/", a
  // bare "a.hlsl" gives "".
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Resolves `#include "x"` beside the including file (or the root file for text sources).
class FileIncluder : public glslang::TShader::Includer {
 public:
  FileIncluder(std::string rootDirectory, std::vector<std::string>* read)
      : root_(std::move(rootDirectory)), read_(read) {}

  IncludeResult* includeLocal(const char* headerName, const char* includerName,
                              size_t depth) override {
    // At depth 1 the includer is the root source, so root_ applies. Deeper down, includerName is
    // the path returned below for the including file, which makes nested includes relative to that
    // file.
    const std::string base = depth > 1 ? directoryOf(includerName) : root_;
    const std::string path = base + headerName;
    // The result refers to these bytes without owning them, so the string lives on the heap and
    // travels as userData until releaseInclude deletes it.
    auto* text = new std::string;
    if (!readFile(path, *text)) {
      delete text;
      return nullptr;
    }
    // A file included twice is recorded twice.
    if (read_) read_->push_back(path);
    return new IncludeResult(path, text->data(), text->size(), text);
  }

  IncludeResult* includeSystem(const char* headerName, const char* includerName,
                               size_t depth) override {
    // `<x>` is looked up exactly like "x"; there is no list of system directories.
    return includeLocal(headerName, includerName, depth);
  }

  void releaseInclude(IncludeResult* result) override {
    if (!result) return;
    delete static_cast<std::string*>(result->userData);
    delete result;
  }

 private:
  std::string root_;
  std::vector<std::string>* read_;
};

// glslang writes "ERROR: name:12: 'x' : message"; Direct3D's tools write "name(12): error: ...".
std::string rewordLog(const std::string& log) {
  // The name group is lazy: it ends at the first ":number: ", so a similar sequence later in the
  // message stays part of the message.
  static const std::regex kLine(R"(^(ERROR|WARNING): (.*?):(\d+): (.*)$)");
  std::istringstream in(log);
  std::ostringstream out;
  std::string line;
  while (std::getline(in, line)) {
    std::smatch match;
    if (std::regex_match(line, match, kLine)) {
      const bool error = match[1] == "ERROR";
      out << match[2] << "(" << match[3] << "): " << (error ? "error" : "warning") << ": "
          << match[4] << "\n";
    } else if (line.rfind("ERROR: ", 0) == 0 &&
               line.find("compilation errors") == std::string::npos) {
      // An error without a line number keeps its text after the seven characters of "ERROR: ". The
      // summary that counts compilation errors is dropped, as are lines of other forms.
      out << "error: " << line.substr(7) << "\n";
    }
  }
  return out.str();
}

std::string buildPreamble(const std::vector<Macro>& macros) {
  std::string preamble;
  for (const Macro& macro : macros) {
    // An empty definition becomes 1, as with a compiler's -D switch: FOG with "" gives "#define
    // FOG 1".
    preamble += "#define " + macro.name + " " +
                (macro.definition.empty() ? std::string("1") : macro.definition) + "\n";
  }
  return preamble;
}

// Comments become blanks, keeping line breaks so that offsets still give line numbers.
std::string blankComments(const std::string& text) {
  std::string out = text;
  for (size_t i = 0; i + 1 < out.size(); ++i) {
    if (out[i] == '/' && out[i + 1] == '/') {
      while (i < out.size() && out[i] != '\n') out[i++] = ' ';
    } else if (out[i] == '/' && out[i + 1] == '*') {
      const size_t end = out.find("*/", i + 2);
      const size_t stop = end == std::string::npos ? out.size() : end + 2;
      for (; i < stop; ++i)
        if (out[i] != '\n') out[i] = ' ';
      // The inner loop stops one past the comment; stepping back lets the outer ++i land on that
      // character, which may open another comment.
      --i;
    }
  }
  return out;
}

// The shading library's programs declare helper overloads for some vector widths and call them
// on values of another width: toVector4 on one-component vertex coordinates, biasX2 on scalar
// nodes. glslang finds such an argument equally close to every vector overload and refuses the
// call, so the missing overload is supplied when the program has the others and not that one.
// A one-component coordinate widens as a one-component stream element does: (x, 0, 0, 1).
struct CompatibilityOverload {
  std::regex existing;  // an overload the program declares
  std::regex missing;   // the overload it lacks
  const char* code;
};

// Built on first use: building these patterns costs more than the searches.
const std::vector<CompatibilityOverload>& compatibilityOverloadTable() {
  // The `missing` patterns ask for a type and a parameter name inside the parentheses, so a call
  // such as toVector4(uv) is not taken for a declaration.
  static const std::vector<CompatibilityOverload> table = {
      {std::regex(R"(\bfloat4\s+toVector4\s*\(\s*(const\s+)?float2\b)"),
       std::regex(R"(\btoVector4\s*\(\s*(const\s+)?float1?\s+\w+\s*\))"),
       "float4 toVector4(float1 v) { return float4(v.x, 0, 0, 1); }\n"},
      {std::regex(R"(\bfloat3\s+biasX2\s*\(\s*(const\s+)?float3\b)"),
       std::regex(R"(\bbiasX2\s*\(\s*(const\s+)?float1?\s+\w+\s*\))"),
       "float biasX2(const float v) { return 2 * (v - 0.5); }\n"},
  };
  return table;
}

// `text` is the source with its comments blanked.
std::string compatibilityOverloads(const std::string& text) {
  std::string code;
  for (const CompatibilityOverload& overload : compatibilityOverloadTable()) {
    if (std::regex_search(text, overload.existing) && !std::regex_search(text, overload.missing))
      code += overload.code;
  }
  return code;
}

bool validMacroName(const std::string& name) {
  static const std::regex kName("[A-Za-z_][A-Za-z0-9_]*");
  // The whole name has to match, which rejects an empty name, a leading digit and a function-like
  // "F(x)".
  return std::regex_match(name, kName);
}

}  // namespace

bool readFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  // An empty file puts `buffer` in a failed state, but str() still gives "", so the result is an
  // empty text and true.
  buffer << in.rdbuf();
  text = buffer.str();
  return true;
}

RegisterHints findRegisterHints(const std::string& text) {
  // An array size may stand between name and colon: `float4 bones[8] : register(c10)` yields
  // constants["bones"] = 10.
  static const std::regex kBinding(
      R"((\w+)\s*(?:\[[^\]]*\]\s*)?:\s*register\s*\(\s*([cCsS])(\d+)\s*\))");
  RegisterHints hints;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kBinding);
       it != std::sregex_iterator(); ++it) {
    const std::smatch& match = *it;
    // Four digits at most are converted, so std::stoi cannot overflow on a long number.
    const int index = std::stoi(match[3].str().substr(0, 4));
    const char file = static_cast<char>(std::tolower(match[2].str()[0]));
    (file == 'c' ? hints.constants : hints.samplers)[match[1]] = index;
  }
  // The names come in declaration order, and emplace keeps the first position of a name that
  // appears twice.
  const std::vector<std::string> names = globalNames(tokenize(blankComments(text)));
  for (size_t i = 0; i < names.size(); ++i)
    hints.declarationOrder.emplace(names[i], static_cast<int>(i));
  return hints;
}

bool compileHlslToSpirv(const HlslSource& source, const std::vector<Macro>& macros,
                        const std::string& entryPoint, Stage stage, unsigned flags,
                        std::vector<unsigned>& spirv, std::string& errors,
                        std::vector<std::string>* includedFiles) {
  initializeOnce();
  // Macros are pasted into the preamble as text, so a line break in a definition would end its
  // #define and start a new line of program.
  for (const Macro& macro : macros) {
    if (!validMacroName(macro.name) ||
        macro.definition.find_first_of("\r\n") != std::string::npos) {
      errors = "error: invalid macro '" + macro.name + "'\n";
      return false;
    }
  }
  static const std::regex kIdentifier("[A-Za-z_][A-Za-z0-9_]*");
  if (!std::regex_match(entryPoint, kIdentifier)) {
    errors = "error: invalid entry point '" + entryPoint + "'\n";
    return false;
  }
  const std::string uncommented = blankComments(source.text);
  std::vector<std::string> macroNames;
  for (const Macro& macro : macros) macroNames.push_back(macro.name);
  // This assignment also clears errors left from an earlier call; an empty result means the source
  // passed.
  errors = screenSource(uncommented, source.fileName, entryPoint, macroNames);
  if (!errors.empty()) return false;
  std::string helpers;
  const std::string text = rewriteForFrontEnd(source.text, tokenize(uncommented),
                                              (flags & kCompilePackMatrixRowMajor) != 0, helpers);
  const EShLanguage language = stage == Stage::Vertex ? EShLangVertex : EShLangFragment;
  glslang::TShader shader(language);
  // glslang keeps these pointers instead of copying the strings, so text, textPointer, length and
  // name have to stay alive until parse returns. The same holds for the preamble below, hence its
  // named variable.
  const char* textPointer = text.c_str();
  const int length = static_cast<int>(text.size());
  const char* name = source.fileName.c_str();
  shader.setStringsWithLengthsAndNames(&textPointer, &length, &name, 1);
  const std::string preamble =
      buildPreamble(macros) + compatibilityOverloads(uncommented) + helpers;
  shader.setPreamble(preamble.c_str());
  shader.setEntryPoint(entryPoint.c_str());
  shader.setSourceEntryPoint(entryPoint.c_str());
  shader.setEnvInput(glslang::EShSourceHlsl, language, glslang::EShClientVulkan, 100);
  shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
  shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
  shader.setEnvTargetHlslFunctionality1();
  const EShMessages messages =
      static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules | EShMsgReadHlsl |
                               EShMsgHlslOffsets | EShMsgHlslDX9Compatible);
  // With an empty root, the includes of a text source resolve against the working directory.
  FileIncluder includer(source.fromFile ? directoryOf(source.fileName) : std::string(),
                        includedFiles);
  if (!shader.parse(GetDefaultResources(), 100, false, messages, includer)) {
    errors = rewordLog(shader.getInfoLog());
    // Rewording can drop every line of the log; a failure must still carry a message.
    if (errors.empty()) errors = "error: compilation failed\n";
    return false;
  }
  // Declared after the shader and so destroyed before it, as glslang requires of a program that
  // links it.
  glslang::TProgram program;
  program.addShader(&shader);
  if (!program.link(messages)) {
    errors = rewordLog(program.getInfoLog());
    if (errors.empty()) errors = "error: link failed\n";
    return false;
  }
  // Cleared only after parse and link succeeded, so a failed compilation leaves the caller's
  // vector as it was.
  spirv.clear();
  glslang::SpvOptions options;
  options.disableOptimizer = true;
  glslang::GlslangToSpv(*program.getIntermediate(language), spirv, &options);
  return true;
}

}  // namespace shadercc
