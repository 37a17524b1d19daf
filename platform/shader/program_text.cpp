/*
 * Turns a compiled program into one text, a header of bindings followed by GLSL, and reads that
 * text back. Writing emits the header lines in a fixed order and appends the GLSL unchanged.
 * Reading checks each header line into a program held aside, then rewrites the coordinate-set
 * defines in the GLSL so that edited texcrd lines take effect, and only then hands the program
 * over. The same semantic table serves both directions, and the location functions give vertex
 * inputs and stage interface variables their fixed slots.
 */
#include "platform/shader/program_text.h"

#include <cctype>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <utility>

namespace shadercc {
namespace {

struct SemanticName {
  Semantic semantic;
  const char* name;
};

// Searched by name in parseSemantic and by value in semanticName. Names carry no digits, because
// trailing digits are split off as the index before the comparison.
const SemanticName kSemanticNames[] = {
    {Semantic::Position, "POSITION"},
    {Semantic::BlendWeight, "BLENDWEIGHT"},
    {Semantic::BlendIndices, "BLENDINDICES"},
    {Semantic::Normal, "NORMAL"},
    {Semantic::PointSize, "PSIZE"},
    {Semantic::TexCoord, "TEXCOORD"},
    {Semantic::Tangent, "TANGENT"},
    {Semantic::Binormal, "BINORMAL"},
    {Semantic::Color, "COLOR"},
    {Semantic::Fog, "FOG"},
    {Semantic::Depth, "DEPTH"},
    {Semantic::PositionT, "POSITIONT"},
};

// The trailing space is part of the prefix. assembleShader tests for the same four characters to
// tell a code text from assembly, so the two must change together.
const char* kHeaderPrefix = "//! ";

// The cast to unsigned char matters: toupper is undefined for negative values, which a plain char
// may hold.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

const char* stageName(Stage stage) { return stage == Stage::Vertex ? "vertex" : "pixel"; }

const char* samplerKindName(SamplerKind kind) {
  switch (kind) {
    case SamplerKind::Cube:
      return "cube";
    case SamplerKind::Volume:
      return "3d";
    default:
      return "2d";
  }
}

// Inverse of samplerKindName; a word accepted here must be one that function writes.
bool parseSamplerKind(const std::string& text, SamplerKind& kind) {
  if (text == "2d")
    kind = SamplerKind::Tex2D;
  else if (text == "cube")
    kind = SamplerKind::Cube;
  else if (text == "3d")
    kind = SamplerKind::Volume;
  else
    return false;
  return true;
}

// For set 2 this gives "texcrd r2.xyz, t2", or "texcrd r2.xy, t2_dw.xyw" when divided by w.
// parseTexCrd matches these spellings exactly, down to the single spaces.
std::string texCrdLine(const TexCoordRead& read) {
  const std::string n = std::to_string(read.index);
  return read.divideByW ? "texcrd r" + n + ".xy, t" + n + "_dw.xyw"
                        : "texcrd r" + n + ".xyz, t" + n;
}

// Either form of the texcrd line, with the register numbers equal and in range.
bool parseTexCrd(const std::string& line, ProgramText& program, std::string& error) {
  static const std::regex kForm(R"(texcrd r(\d)\.(xyz|xy), t(\d)(_dw\.xyw)?)");
  std::smatch match;
  const bool matched = std::regex_match(line, match, kForm);
  // The last test ties the two halves together: "xy" goes only with "_dw.xyw", and "xyz" only
  // without it. So "texcrd r2.xy, t2" is refused, as is "texcrd r1.xyz, t2" for its unequal
  // numbers.
  if (!matched || match[1] != match[3] || (match[2] == "xy") != match[4].matched) {
    error = "bad texcrd line '" + line + "'";
    return false;
  }
  TexCoordRead read;
  // The pattern allows exactly one digit, so stoi can neither throw nor overflow here.
  read.index = std::stoi(match[1]);
  read.divideByW = match[4].matched;
  for (const TexCoordRead& known : program.texCoordReads) {
    if (known.index == read.index) {
      error = "texcrd line for t" + std::to_string(read.index) + " repeated";
      return false;
    }
  }
  if (read.index >= kTexCrdSets) {
    error = "texcrd line for t" + std::to_string(read.index) + " out of range";
    return false;
  }
  program.texCoordReads.push_back(read);
  return true;
}

// Makes each coordinate-set define of the GLSL follow its header line.
bool applyTexCoordReads(ProgramText& program, std::string& error) {
  for (const TexCoordRead& read : program.texCoordReads) {
    // The leading newline ties the match to the start of a line, and the trailing space ends the
    // number, so set 1 cannot match a name such as dx9_tc10.
    const std::string start = "\n#define dx9_tc" + std::to_string(read.index) + " ";
    const size_t at = program.glsl.find(start);
    if (at == std::string::npos) {
      error = "texcrd line for t" + std::to_string(read.index) + " without its coordinate set";
      return false;
    }
    // The search starts past the newline that was matched. The replacement covers only what lies
    // between the two newlines, so the neighbouring lines stay intact; a define on the last line
    // is replaced up to the end of the text.
    const size_t end = program.glsl.find('\n', at + 1);
    program.glsl.replace(at + 1, end == std::string::npos ? std::string::npos : end - at - 1,
                         texCoordReadDefine(read));
  }
  return true;
}

// Takes one header line without its prefix and adds what it says to `program`. The first word
// selects the form; an unknown word fails the whole text rather than being skipped.
bool parseHeaderLine(const std::string& line, ProgramText& program, std::string& error) {
  std::istringstream in(line);
  std::string word;
  in >> word;
  if (word == "stage") {
    in >> word;
    if (word == "vertex")
      program.stage = Stage::Vertex;
    else if (word == "pixel")
      program.stage = Stage::Pixel;
    else {
      error = "unknown stage '" + word + "'";
      return false;
    }
  } else if (word == "profile") {
    in >> program.profile;
    if (program.profile.empty()) {
      error = "missing profile";
      return false;
    }
  } else if (word == "input") {
    InputBinding input;
    std::string semantic;
    if (!(in >> input.location >> semantic)) {
      error = "bad input line";
      return false;
    }
    // Semantic indices of stage inputs have at most two digits; longer ones would overflow.
    size_t digits = 0;
    while (digits < semantic.size() &&
           std::isdigit(static_cast<unsigned char>(semantic[semantic.size() - 1 - digits])))
      ++digits;
    // "TEXCOORD10" passes with two digits, "TEXCOORD100" is refused before parseSemantic converts
    // the number.
    if (digits > 2) {
      error = "bad input semantic '" + semantic + "'";
      return false;
    }
    input.semantic = parseSemantic(semantic);
    if (input.location < 0 || input.location > 15) {
      error = "input location out of range";
      return false;
    }
    program.inputs.push_back(input);
  } else if (word == "const") {
    // The upper bound is tested by subtraction, after the count is known to be 1..256, so huge
    // numbers cannot overflow a sum. First register 250 with 6 registers passes (250 > 250 is
    // false); with 7 it fails (250 > 249).
    ConstantRange range;
    if (!(in >> range.name >> range.firstRegister >> range.registerCount)) {
      error = "bad const line";
      return false;
    }
    // Cached texts come from files: keep ranges inside the largest register file.
    if (range.firstRegister < 0 || range.registerCount < 1 || range.registerCount > 256 ||
        range.firstRegister > 256 - range.registerCount) {
      error = "constant '" + range.name + "' out of register range";
      return false;
    }
    program.constants.push_back(range);
  } else if (word == "sampler") {
    SamplerBinding sampler;
    std::string kind;
    if (!(in >> sampler.name >> sampler.unit >> kind) || !parseSamplerKind(kind, sampler.kind)) {
      error = "bad sampler line";
      return false;
    }
    if (sampler.unit < 0 || sampler.unit > 15) {
      error = "sampler unit out of range";
      return false;
    }
    program.samplers.push_back(sampler);
  } else if (word == "texcrd") {
    // This form gets the whole line, since its pattern covers the word "texcrd" as well.
    return parseTexCrd(line, program, error);
  } else {
    error = "unknown header line '" + word + "'";
    return false;
  }
  return true;
}

}  // namespace

// The slots fill 0..15 without overlap: COLOR takes 4 and 5, TEXCOORD 6 to 13, just below TANGENT
// at 14. POSITION and POSITIONT share slot 0, so one vertex layout can hold only one of them.
int attributeLocation(Semantic semantic, int index) {
  switch (semantic) {
    case Semantic::Position:
    case Semantic::PositionT:
      return index == 0 ? 0 : -1;
    case Semantic::BlendWeight:
      return index == 0 ? 1 : -1;
    case Semantic::BlendIndices:
      return index == 0 ? 2 : -1;
    case Semantic::Normal:
      return index == 0 ? 3 : -1;
    case Semantic::Color:
      return index >= 0 && index < 2 ? 4 + index : -1;
    case Semantic::TexCoord:
      return index >= 0 && index < 8 ? 6 + index : -1;
    case Semantic::Tangent:
      return index == 0 ? 14 : -1;
    case Semantic::Binormal:
      return index == 0 ? 15 : -1;
    default:
      return -1;
  }
}

// A different numbering from attributeLocation: TEXCOORD3 is varying 3 but attribute 9. COLOR
// starts at 10, right after the ten texture coordinates, so raising kTexCoordVaryings alone would
// make TEXCOORD10 collide with COLOR0.
int varyingLocation(Semantic semantic, int index) {
  switch (semantic) {
    case Semantic::TexCoord:
      return index >= 0 && index < kTexCoordVaryings ? index : -1;
    case Semantic::Color:
      return index >= 0 && index < 2 ? 10 + index : -1;
    case Semantic::Fog:
      return index == 0 ? 12 : -1;
    case Semantic::Normal:
      return index == 0 ? 13 : -1;
    case Semantic::Tangent:
      return index == 0 ? 14 : -1;
    case Semantic::Binormal:
      return index == 0 ? 15 : -1;
    default:
      return -1;
  }
}

// Returns the line without a newline, as applyTexCoordReads puts it between existing ones. It must
// keep starting with "#define dx9_tc<n> ", which is what that function searches for when the text
// is read again.
std::string texCoordReadDefine(const TexCoordRead& read) {
  const std::string n = std::to_string(read.index);
  return "#define dx9_tc" + n + " " +
         (read.divideByW ? "dx9_divideW(dx9_t" + n + ")" : "dx9_t" + n);
}

// Works on an upper-case copy: drops "SV_", splits off the trailing digits, then looks the rest
// up. "SV_Target1" becomes "TARGET1", then "TARGET" with index 1, and ends as {Color, 1}.
SemanticRef parseSemantic(const std::string& text) {
  std::string name = upper(text);
  if (name.rfind("SV_", 0) == 0) name = name.substr(3);
  size_t digits = name.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1]))) --digits;
  SemanticRef ref;
  // Must run before the resize below, which cuts the digits off. A name without digits gets index
  // 0.
  ref.index = digits < name.size() ? std::atoi(name.c_str() + digits) : 0;
  name.resize(digits);
  if (name == "TARGET") name = "COLOR";
  for (const SemanticName& entry : kSemanticNames) {
    if (name == entry.name) {
      ref.semantic = entry.semantic;
      return ref;
    }
  }
  ref.semantic = Semantic::Unknown;
  return ref;
}

// The index is written even when it is 0, so "POSITION" comes back as "POSITION0", which parses to
// the same pair.
std::string semanticName(const SemanticRef& semantic) {
  for (const SemanticName& entry : kSemanticNames) {
    if (entry.semantic == semantic.semantic) return entry.name + std::to_string(semantic.index);
  }
  return "UNKNOWN" + std::to_string(semantic.index);
}

// Equal programs give equal texts, because the order of lines is fixed and the lists keep their
// own order. KeptPrograms relies on this when it finds a program by the digest of its text.
std::string writeProgramText(const ProgramText& program) {
  std::ostringstream out;
  out << kHeaderPrefix << "qarvel-program 1\n";
  out << kHeaderPrefix << "stage " << stageName(program.stage) << "\n";
  out << kHeaderPrefix << "profile " << program.profile << "\n";
  for (const InputBinding& input : program.inputs)
    out << kHeaderPrefix << "input " << input.location << " " << semanticName(input.semantic)
        << "\n";
  for (const ConstantRange& range : program.constants)
    out << kHeaderPrefix << "const " << range.name << " " << range.firstRegister << " "
        << range.registerCount << "\n";
  for (const SamplerBinding& sampler : program.samplers)
    out << kHeaderPrefix << "sampler " << sampler.name << " " << sampler.unit << " "
        << samplerKindName(sampler.kind) << "\n";
  for (const TexCoordRead& read : program.texCoordReads)
    out << kHeaderPrefix << texCrdLine(read) << "\n";
  out << kHeaderPrefix << "end\n";
  out << program.glsl;
  return out.str();
}

bool parseProgramText(const std::string& text, ProgramText& result, std::string& error) {
  // Read aside: a refused text leaves the caller's program as it was.
  ProgramText program;
  std::istringstream in(text);
  std::string line;
  const std::string prefix = kHeaderPrefix;
  if (!std::getline(in, line) || line != prefix + "qarvel-program 1") {
    error = "not a compiled program text";
    return false;
  }
  // Counts the characters read so far, with 1 for the newline that getline drops, to find where
  // the GLSL begins.
  size_t consumed = line.size() + 1;
  while (std::getline(in, line)) {
    consumed += line.size() + 1;
    if (line.rfind(prefix, 0) != 0) {
      error = "header ends without an end line";
      return false;
    }
    const std::string body = line.substr(prefix.size());
    if (body == "end") {
      // The writer always writes a profile line: a text without one would not read back.
      if (program.profile.empty()) {
        error = "missing profile";
        return false;
      }
      // If the end line is the last and has no newline, `consumed` is one more than the text's
      // size, and substr would throw; the test gives empty GLSL instead.
      program.glsl = consumed < text.size() ? text.substr(consumed) : std::string();
      // Has to wait until here, as the texcrd lines come before the GLSL they change.
      if (!applyTexCoordReads(program, error)) return false;
      result = std::move(program);
      return true;
    }
    if (!parseHeaderLine(body, program, error)) return false;
  }
  error = "header ends without an end line";
  return false;
}

}  // namespace shadercc
