/*
 * Compiles HLSL through a helper process and a disk cache, and reads assembly or finished code
 * texts directly. A request is encoded into one string that serves both as the message to the
 * compile server and as the cache key. A cached text that still parses is used at once; otherwise
 * the server compiles, its answer is parsed, and the text is stored. Programs read from the cache
 * are remembered by digest together with their request, so that one the device cannot build can be
 * compiled again. If the server is unavailable, the same compilation runs in this process.
 */
#include "platform/shader/shader_compiler.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include "platform/shader/asm_translate.h"
#include "platform/shader/compile_cache.h"
#include "platform/shader/compile_server.h"
#include "platform/shader/hlsl_front.h"
#include "platform/shader/spirv_translate.h"

namespace shadercc {
namespace {

// Profile names are compared and stored in lower case, so any spelling of the case selects the
// same profile.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The compilation itself, run by the server or, failing that, by the caller's process. HLSL
// becomes SPIR-V, and the SPIR-V becomes GLSL plus the lists of bindings. `result` is set only
// when both steps succeed.
bool compileSource(const HlslSource& source, const std::vector<Macro>& macros,
                   const std::string& entryPoint, const std::string& profile, unsigned flags,
                   CompiledShader& result, std::string& errors,
                   std::vector<std::string>& includedFiles) {
  errors.clear();
  Stage stage;
  int major = 0;
  if (!profileStage(profile, stage, major)) {
    errors = "error: unknown profile '" + profile + "'\n";
    return false;
  }
  std::vector<unsigned> spirv;
  if (!compileHlslToSpirv(source, macros, entryPoint, stage, flags, spirv, errors, &includedFiles))
    return false;
  ProgramText program;
  program.stage = stage;
  // Stored in lower case, so "VS_2_0" and "vs_2_0" put the same profile line into the code text.
  program.profile = lower(profile);
  // Vertex COLOR outputs below model 3 go through clamped colour interpolators; pixel outputs
  // are clamped only by the 1.x models' register range (model 2 writes float targets as is).
  const bool clampColors = stage == Stage::Vertex ? major < 3 : major < 2;
  // By the rule above, vs_2_0 clamps its colours (2 < 3), ps_2_0 does not (2 < 2 is false) and
  // ps_1_4 does (1 < 2).
  if (!translateSpirv(std::move(spirv), entryPoint, findRegisterHints(source.text), clampColors,
                      major < 3, program, errors))
    return false;
  // Built before the next line moves `program` away, as it reads the program's lists.
  result.table = ConstantTable(program.constants, program.samplers);
  result.program = std::move(program);
  return true;
}

// Requests and answers of the compile server are fields (compile_server.h).

struct CompileRequest {
  // For a file, this holds the text already read as well as the path, so the server need not open
  // the main file itself.
  HlslSource source;
  std::vector<Macro> macros;
  std::string entryPoint, profile;
  unsigned flags = 0;
};

// Seven fixed fields, then a name and a definition for each macro up to the end. decodeRequest
// must read them in the same order. As the string is also the cache key, a change in any field,
// the directory included, makes a different entry.
std::string encodeRequest(const CompileRequest& request) {
  std::string out;
  // Includes resolve against the caller's current directory, which may have changed since
  // the server was started.
  const std::string directory = std::filesystem::current_path().string();
  for (const std::string* field : {&directory, &request.source.text, &request.source.fileName,
                                   &request.entryPoint, &request.profile})
    putField(out, *field);
  putField(out, request.source.fromFile ? "1" : "0");
  putField(out, std::to_string(request.flags));
  for (const Macro& macro : request.macros) {
    putField(out, macro.name);
    putField(out, macro.definition);
  }
  return out;
}

bool decodeRequest(const std::string& in, std::string& directory, CompileRequest& request) {
  size_t at = 0;
  std::string fromFile, flags;
  for (std::string* field : {&directory, &request.source.text, &request.source.fileName,
                             &request.entryPoint, &request.profile, &fromFile, &flags})
    if (!takeField(in, at, *field)) return false;
  request.source.fromFile = fromFile == "1";
  // Decimal, to match the to_string in encodeRequest.
  request.flags = static_cast<unsigned>(std::strtoul(flags.c_str(), nullptr, 10));
  // Macros have no count: they run to the end of the message, and a name without its definition
  // makes the request invalid.
  while (at < in.size()) {
    Macro macro;
    if (!takeField(in, at, macro.name) || !takeField(in, at, macro.definition)) return false;
    request.macros.push_back(std::move(macro));
  }
  return true;
}

// Runs in the server: "1", the code text and the files included, or "0" and the messages.
std::string serveCompile(const std::string& message) {
  std::string directory;
  CompileRequest request;
  if (!decodeRequest(message, directory, request)) return "0error: bad compile request\n";
  // The error_code form does not throw when the directory cannot be entered; the compilation then
  // goes on in the directory the server was already in.
  std::error_code ignored;
  std::filesystem::current_path(directory, ignored);
  CompiledShader compiled;
  std::string errors;
  std::vector<std::string> included;
  // On failure the messages follow the "0" as plain text, not as a field, and compileInServer
  // takes them with substr(1).
  if (!compileSource(request.source, request.macros, request.entryPoint, request.profile,
                     request.flags, compiled, errors, included))
    return "0" + errors;
  std::string answer = "1";
  putField(answer, writeProgramText(compiled.program));
  for (const std::string& path : included) putField(answer, path);
  return answer;
}

// Starts at 1 to step over the status character. The first field is the code text, and the
// remaining ones, possibly none, are the paths of included files.
bool decodeAnswer(const std::string& answer, std::string& code,
                  std::vector<std::string>& included) {
  size_t at = 1;
  if (!takeField(answer, at, code)) return false;
  std::string path;
  while (at < answer.size()) {
    if (!takeField(answer, at, path)) return false;
    included.push_back(path);
  }
  return true;
}

// Both cached and freshly compiled texts come through here, so the constant table is rebuilt from
// the header lines in either case. `result` is untouched when the text does not parse.
bool programOfCode(const std::string& code, CompiledShader& result, std::string& error) {
  ProgramText program;
  if (!parseProgramText(code, program, error)) return false;
  result.table = ConstantTable(program.constants, program.samplers);
  result.program = std::move(program);
  return true;
}

// The compilation proper runs in the compile server: no program text can crash the caller.
bool compileInServer(const CompileRequest& request, const std::string& message, std::string& code,
                     std::vector<std::string>& included, std::string& errors) {
  // One server object for the whole process, constructed at the first compilation that the cache
  // cannot answer.
  static CompileServer server(serveCompile);
  std::string answer;
  const CompileServer::Outcome outcome = server.call(message, answer);
  // Without a server the compilation runs here and fills `code` and `included` as a decoded answer
  // would, so the caller sees no difference.
  if (outcome == CompileServer::Outcome::Unavailable) {
    CompiledShader compiled;
    if (!compileSource(request.source, request.macros, request.entryPoint, request.profile,
                       request.flags, compiled, errors, included))
      return false;
    code = writeProgramText(compiled.program);
    return true;
  }
  errors.clear();
  // An empty answer counts as a crash, which also means that answer[0] below exists.
  if (outcome == CompileServer::Outcome::Crashed || answer.empty()) {
    errors = request.source.fileName + ": error: the compiler failed on this program\n";
    return false;
  }
  if (answer[0] == '0') {
    errors = answer.substr(1);
    return false;
  }
  if (!decodeAnswer(answer, code, included)) {
    errors = request.source.fileName + ": error: the compiler's answer is damaged\n";
    return false;
  }
  return true;
}

// The programs this process read back from the disk, by the digest of their code text, with the
// request each was kept for: one the device cannot build is compiled again from it.
class KeptPrograms {
 public:
  static KeptPrograms& instance() {
    static KeptPrograms kept;
    return kept;
  }
  void add(const std::string& code, const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    // When two requests give the same code text, the later one replaces the earlier; either can
    // produce that program again.
    requests_[digestOf(code)] = message;
  }
  // The request of the code, forgotten; false when the code was not read back.
  bool take(const std::string& code, std::string& message) {
    // Removing the entry means a program is compiled again once per reading from disk. A second
    // call with the same code returns false unless the cache has supplied it again in between.
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = requests_.find(digestOf(code));
    if (found == requests_.end()) return false;
    message = std::move(found->second);
    requests_.erase(found);
    return true;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::string> requests_;
};

enum class KeptProgram { Use, CompileAgain };

// A program compiled before, in this build of the compiler, is read back from the disk: no
// child process starts and no compiler runs. `message` is the request's encoding.
bool compileSourceIsolated(const CompileRequest& request, const std::string& message,
                           CompiledShader& result, std::string& errors, KeptProgram kept) {
  // With Use, the cache is tried first, and an entry that no longer parses counts as a miss: its
  // error goes into `ignored` and the program is compiled anew. With CompileAgain, the entry is
  // removed first, so it stays gone even if the new compilation fails.
  CompileCache& cache = CompileCache::instance();
  std::string code, ignored;
  if (kept == KeptProgram::CompileAgain) {
    cache.remove(message);
  } else if (cache.find(message, code) && programOfCode(code, result, ignored)) {
    // Keyed by the rewritten text rather than by the one from disk, because callers get their code
    // text from disassembleShader, which writes it with the same function. A digest of anything
    // else might not match later.
    KeptPrograms::instance().add(writeProgramText(result.program), message);
    return true;
  }
  std::vector<std::string> included;
  if (!compileInServer(request, message, code, included, errors)) return false;
  // The new text is parsed before it is stored, so only texts that read back reach the cache.
  if (!programOfCode(code, result, errors)) {
    errors = request.source.fileName + ": error: " + errors + "\n";
    return false;
  }
  // The included paths go along because the request holds the main source text but not the
  // contents of its includes.
  cache.store(message, code, included);
  return true;
}

bool readSourceFile(const std::string& path, std::string& text, std::string& errors) {
  if (readFile(path, text)) return true;
  errors = path + ": error: cannot open file\n";
  return false;
}

}  // namespace

// Both outputs are set only on a match. "PS_2_0" is lowered to "ps_2_0", whose first letter gives
// the pixel stage and whose fourth character gives major version 2.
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
  // "memory" stands in for a file name in the messages, and `false` marks the source as not coming
  // from a file.
  CompileRequest request{{source, "memory", false}, macros, entryPoint, profile, flags};
  return compileSourceIsolated(request, encodeRequest(request), result, errors, KeptProgram::Use);
}

bool compileShaderFromFile(const std::string& path, const std::vector<Macro>& macros,
                           const std::string& entryPoint, const std::string& profile,
                           unsigned flags, CompiledShader& result, std::string& errors) {
  CompileRequest request{{std::string(), path, true}, macros, entryPoint, profile, flags};
  // The text must be in the request before encodeRequest runs, so that an edited file gives a new
  // cache key.
  if (!readSourceFile(path, request.source.text, errors)) return false;
  return compileSourceIsolated(request, encodeRequest(request), result, errors, KeptProgram::Use);
}

// The saved message is used again unchanged, so the new program is stored under the same cache key
// as the one it replaces. `freshCode` is set only on success.
bool compileKeptProgramAgain(const std::string& code, std::string& freshCode) {
  std::string message, directory, errors;
  CompileRequest request;
  if (!KeptPrograms::instance().take(code, message) || !decodeRequest(message, directory, request))
    return false;
  CompiledShader compiled;
  if (!compileSourceIsolated(request, message, compiled, errors, KeptProgram::CompileAgain))
    return false;
  freshCode = writeProgramText(compiled.program);
  return true;
}

bool assembleShader(const std::string& text, ProgramText& result, std::string& errors) {
  errors.clear();
  // A text starting with the header prefix is a compiled program and is only parsed; the rest goes
  // to the assembler.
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
  // Replaces "memory" but keeps the bracket, so with path "a.vsh" the message "memory(12)" becomes
  // "a.vsh(12)". Moving on by the path's length skips what was just inserted; otherwise a path
  // that itself contains "memory(" would be matched again without end.
  for (size_t at = errors.find(memory); at != std::string::npos; at = errors.find(memory, at))
    errors.replace(at, memory.size() - 1, path), at += path.size();
  return false;
}

std::string disassembleShader(const ProgramText& program) { return writeProgramText(program); }

}  // namespace shadercc
