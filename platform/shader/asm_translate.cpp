/*
 * Translates Direct3D vs.1.1 and ps.1.4 shader assembly into GLSL text. translateAssembly splits
 * the source into tokens, parses them into instructions and hands these to an AsmTranslator, which
 * appends GLSL statements to a body and notes the registers it meets. Declarations are made from
 * those notes at the end and joined with the body by buildStageGlsl. Failures are thrown, mostly
 * as AsmError with a source line, and become an error text at the entry point. Parsing brings
 * register names and indexes to one spelling, and the translator's lookups depend on that.
 */
#include "platform/shader/asm_translate.h"

#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/shader/stage_shell.h"

namespace shadercc {
namespace {

// Carries the source line beside the message, so that translateAssembly can report where the text
// is wrong.
struct AsmError : std::runtime_error {
  AsmError(int lineNumber, const std::string& message)
      : std::runtime_error(message), line(lineNumber) {}
  int line;
};

struct Token {
  std::string text;
  int line = 1;
};

// Gives opcodes and registers one spelling, so oT0 and OT0 match the same names later. The cast
// keeps negative char values away from tolower, which is undefined for them.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Words (with dots, underscores and a bracketed index kept whole), commas, and '+'/'-' signs.
std::vector<Token> tokenize(const std::string& text) {
  std::vector<Token> tokens;
  int line = 1;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      ++i;
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    // Both // and ; start a comment. The newline that ends it is left in place, so that the branch
    // above counts the line.
    if ((c == '/' && i + 1 < text.size() && text[i + 1] == '/') || c == ';') {
      while (i < text.size() && text[i] != '\n') ++i;
      continue;
    }
    // Signs are split off only where a word starts: -0.5 becomes '-' and 0.5, while 1e-5 stays
    // whole because the loop below does not stop at signs.
    if (c == ',' || c == '+' || c == '-') {
      tokens.push_back({std::string(1, c), line});
      ++i;
      continue;
    }
    size_t start = i;
    int depth = 0;
    // Inside brackets, spaces and commas belong to the word, so c[a0.x + 3] comes out as one
    // token.
    while (i < text.size()) {
      const char d = text[i];
      if (d == '[')
        ++depth;
      else if (d == ']')
        --depth;
      else if (depth == 0 && (std::isspace(static_cast<unsigned char>(d)) || d == ',' || d == ';'))
        break;
      if (d == '\n') ++line;
      ++i;
    }
    if (depth != 0) throw AsmError(line, "unbalanced '['");
    tokens.push_back({text.substr(start, i - start), line});
  }
  return tokens;
}

// One parsed operand. A non-empty literal marks a number, and then the register fields stay empty.
// For c[a0.x + 3].xy the name is "c", the index "a0.x + 3", relative is true and the swizzle is
// "xy".
struct Operand {
  bool negate = false;
  std::string name;   // register file letters, lower case: "c", "r", "v", "ot" ...
  std::string index;  // GLSL index expression
  bool relative = false;
  std::string modifier;  // "_bx2", "_dw" ...
  std::string swizzle;   // as written, lower case
  std::string literal;   // number operands of def
};

// One parsed statement, with the register it sets or declares as first operand. For mul_x2_sat the
// opcode is "mul" and the modifiers are "x2" and "sat".
struct Instruction {
  std::string opcode;
  std::vector<std::string> modifiers;
  bool coIssue = false;
  std::vector<Operand> operands;
  int line = 1;
};

// strtod has to use up the whole text: 0.5 passes, c0 and 1.0f do not.
bool isNumber(const std::string& text) {
  if (text.empty()) return false;
  char* end = nullptr;
  std::strtod(text.c_str(), &end);
  return end && *end == '\0';
}

// Reads one operand and moves at past it. The caller makes sure that at is inside the tokens; only
// the step over a minus sign is checked here.
Operand parseOperand(const std::vector<Token>& tokens, size_t& at) {
  Operand operand;
  const int line = tokens[at].line;
  if (tokens[at].text == "-") {
    operand.negate = true;
    if (++at >= tokens.size()) throw AsmError(line, "operand expected");
  }
  std::string word = lower(tokens[at++].text);
  if (isNumber(word)) {
    // The tokenizer made the sign a token of its own, so it is put back in front of the number.
    operand.literal = (operand.negate ? "-" : "") + word;
    return operand;
  }
  const size_t bracket = word.find('[');
  std::string suffix;
  if (bracket != std::string::npos) {
    const size_t close = word.find(']', bracket);
    operand.name = word.substr(0, bracket);
    std::string inside = word.substr(bracket + 1, close - bracket - 1);
    suffix = word.substr(close + 1);
    std::string compact;
    for (char c : inside)
      if (!std::isspace(static_cast<unsigned char>(c))) compact += c;
    // Spaces are gone by now, so c[a0.x+12] and c[a0.x + 12] both give the index "a0.x + 12", and
    // c[a0.x] gives "a0.x".
    if (compact.rfind("a0.x", 0) == 0) {
      operand.relative = true;
      std::string offset = compact.substr(4);
      if (!offset.empty() && offset[0] == '+') offset = offset.substr(1);
      if (!offset.empty() && !isNumber(offset))
        throw AsmError(line, "bad relative index '" + inside + "'");
      operand.index =
          "a0.x" + (offset.empty() ? std::string() : " + " + std::to_string(std::stoi(offset)));
    } else {
      if (!isNumber(compact)) throw AsmError(line, "bad register index '" + inside + "'");
      // Going through an integer drops leading zeros, so c[05] and c5 end up with the same index
      // string. defined_ and inputs_ are keyed by that string.
      operand.index = std::to_string(std::stoi(compact));
    }
  } else {
    // Cuts the word into letters, digits and the rest: r1_bx2.a gives name "r", index "1" and
    // suffix "_bx2.a", which is then split at the dot. A name without digits, such as oPos, gets
    // an empty index.
    size_t letters = 0;
    while (letters < word.size() && std::isalpha(static_cast<unsigned char>(word[letters])))
      ++letters;
    size_t digits = letters;
    while (digits < word.size() && std::isdigit(static_cast<unsigned char>(word[digits]))) ++digits;
    operand.name = word.substr(0, letters);
    operand.index =
        digits > letters ? std::to_string(std::stoi(word.substr(letters, digits - letters))) : "";
    suffix = word.substr(digits);
  }
  const size_t dot = suffix.find('.');
  operand.modifier = suffix.substr(0, dot);
  if (dot != std::string::npos) operand.swizzle = suffix.substr(dot + 1);
  if (operand.name.empty()) throw AsmError(line, "register expected, found '" + word + "'");
  return operand;
}

// Takes the first token as the version and the rest as instructions. Line breaks play no part: an
// instruction ends where no comma follows its last operand.
std::vector<Instruction> parse(const std::vector<Token>& tokens, std::string& version) {
  if (tokens.empty()) throw AsmError(1, "empty shader");
  version = lower(tokens[0].text);
  std::vector<Instruction> program;
  size_t at = 1;
  while (at < tokens.size()) {
    Instruction instruction;
    instruction.line = tokens[at].line;
    if (tokens[at].text == "+") {
      instruction.coIssue = true;
      if (++at >= tokens.size()) throw AsmError(instruction.line, "instruction expected after '+'");
    }
    std::string word = lower(tokens[at++].text);
    // What follows dcl_ is the input's usage, not a result modifier, so the word is kept whole for
    // declare.
    if (word.rfind("dcl_", 0) == 0) {
      instruction.opcode = word;
    } else {
      std::istringstream parts(word);
      std::getline(parts, instruction.opcode, '_');
      std::string modifier;
      while (std::getline(parts, modifier, '_')) instruction.modifiers.push_back(modifier);
    }
    // These two stand alone. Reading an operand for them would swallow the opcode of the next
    // instruction.
    const bool takesOperands = instruction.opcode != "phase" && instruction.opcode != "nop";
    if (takesOperands && at < tokens.size()) {
      instruction.operands.push_back(parseOperand(tokens, at));
      while (at < tokens.size() && tokens[at].text == ",") {
        if (++at >= tokens.size()) throw AsmError(instruction.line, "operand expected");
        instruction.operands.push_back(parseOperand(tokens, at));
      }
    }
    program.push_back(instruction);
  }
  return program;
}

// Maps colour letters to their position letters, so "rgb" becomes "xyz". It serves write masks as
// well as source swizzles, so a short text stays short; source does its own widening.
std::string normaliseSwizzle(const std::string& swizzle, int line) {
  std::string out;
  for (char c : swizzle) {
    switch (c) {
      case 'x':
      case 'r':
        out += 'x';
        break;
      case 'y':
      case 'g':
        out += 'y';
        break;
      case 'z':
      case 'b':
        out += 'z';
        break;
      case 'w':
      case 'a':
        out += 'w';
        break;
      default:
        throw AsmError(line, "bad swizzle '" + swizzle + "'");
    }
  }
  if (out.size() > 4) throw AsmError(line, "bad swizzle '" + swizzle + "'");
  return out;
}

// Builds the GLSL for a single program. emit fills body_ and the register sets as it goes, and
// finish reads them once all instructions are through. Since nothing is cleared between runs, each
// program needs a translator of its own.
class AsmTranslator {
 public:
  explicit AsmTranslator(const std::string& version) {
    if (version == "vs.1.1" || version == "vs_1_1") {
      shell_.stage = Stage::Vertex;
      profile_ = "vs_1_1";
    } else if (version == "ps.1.4" || version == "ps_1_4") {
      shell_.stage = Stage::Pixel;
      profile_ = "ps_1_4";
    } else {
      throw AsmError(1, "unsupported shader version '" + version + "'");
    }
    shell_.clampColors = true;
  }

  void translate(const std::vector<Instruction>& program, ProgramText& result) {
    for (size_t i = 0; i < program.size(); ++i) {
      // A co-issued pair reads its sources before either writes.
      std::vector<const Instruction*> group{&program[i]};
      while (i + 1 < program.size() && program[i + 1].coIssue) group.push_back(&program[++i]);
      // emit puts each computed value into a temporary in body_ at once and only queues the
      // register write here. For mul r0.rgb, r0, r1 followed by +mov r0.a, r1, both temporaries
      // are computed before r0 changes.
      std::vector<std::string> writes;
      for (const Instruction* instruction : group) emit(*instruction, writes);
      for (const std::string& write : writes) body_ << "  " << write << "\n";
    }
    finish(result);
  }

 private:
  bool vertex() const { return shell_.stage == Stage::Vertex; }

  std::string temp() { return "dx9_tmp" + std::to_string(temps_++); }

  // Gives the GLSL expression that reads a whole register, without modifiers or swizzle, and
  // throws for a register this stage cannot read.
  std::string registerValue(const Operand& operand, int line) {
    const std::string& n = operand.name;
    const std::string& i = operand.index;
    if (n == "c") {
      // A constant set by def is written straight into the expression instead of being read from
      // the uniform array. The lookup happens while instructions are emitted, so the def has to
      // come before its uses.
      if (!operand.relative && defined_.count(i)) return defined_[i];
      const std::string file = vertex() ? "dx9_vc" : "dx9_pc";
      // The address is known only when the shader runs. Clamping keeps it inside the array,
      // because GLSL leaves an index out of range undefined.
      if (operand.relative)
        return file + "[clamp(" + i + ", 0, " + std::to_string(kVertexRegisters - 1) + ")]";
      if (std::stoi(i) >= (vertex() ? kVertexRegisters : 8))
        throw AsmError(line, "constant register out of range");
      return file + "[" + i + "]";
    }
    if (n == "r") return useTemp(i, line);
    if (vertex() && n == "v") {
      // inputs_ is filled by declare, so the dcl has to come before the first read of its
      // register.
      if (!inputs_.count(i)) throw AsmError(line, "input v" + i + " is not declared");
      return "v" + i;
    }
    if (!vertex() && n == "t") {
      const int index = std::stoi(i);
      if (index > 5) throw AsmError(line, "texture coordinate register out of range");
      return StageShell::varyingInName(varyingLocation(Semantic::TexCoord, index));
    }
    if (!vertex() && n == "v") {
      const int index = std::stoi(i);
      if (index > 1) throw AsmError(line, "colour register out of range");
      return StageShell::varyingInName(varyingLocation(Semantic::Color, index));
    }
    throw AsmError(line, "register '" + n + i + "' cannot be read here");
  }

  // Reads and writes of a temporary both pass through here, so that finish declares each one the
  // body mentions. The range is r0 to r11 for vertex shaders and r0 to r5 for pixel shaders.
  std::string useTemp(const std::string& index, int line) {
    if (index.empty() || std::stoi(index) > (vertex() ? 11 : 5))
      throw AsmError(line, "temporary register out of range");
    temps_used_.insert(std::stoi(index));
    return "r" + index;
  }

  // Applies division, swizzle, bias or scale, and sign, in that order. The division has to come
  // before the swizzle because it needs the register's own w or z. As an example, -r1_bx2.a
  // becomes (-(2.0 * r1.wwww - 1.0)).
  std::string source(const Operand& operand, int line) {
    if (!operand.literal.empty()) throw AsmError(line, "number where a register is expected");
    std::string value = registerValue(operand, line);
    if (operand.modifier == "_dw" || operand.modifier == "_da")
      value = "(" + value + " / " + value + ".w)";
    else if (operand.modifier == "_dz" || operand.modifier == "_db")
      value = "(" + value + " / " + value + ".z)";
    if (!operand.swizzle.empty()) {
      // A short swizzle repeats its last letter, "x" to "xxxx" and "xy" to "xyyy", so that the
      // source stays a vec4 for the expressions in emit.
      std::string swizzle = normaliseSwizzle(operand.swizzle, line);
      while (swizzle.size() < 4) swizzle += swizzle.back();
      value = value + "." + swizzle;
    }
    if (operand.modifier == "_bias")
      value = "(" + value + " - 0.5)";
    else if (operand.modifier == "_bx2")
      value = "(2.0 * " + value + " - 1.0)";
    else if (operand.modifier == "_x2")
      value = "(2.0 * " + value + ")";
    else if (!operand.modifier.empty() && operand.modifier != "_dw" && operand.modifier != "_da" &&
             operand.modifier != "_dz" && operand.modifier != "_db")
      throw AsmError(line, "unsupported source modifier '" + operand.modifier + "'");
    return operand.negate ? "(-" + value + ")" : value;
  }

  // The destination variable and the components written, e.g. {"r0", "xyz"}.
  std::pair<std::string, std::string> destination(const Operand& operand, int line) {
    // On a destination the letters are a write mask, so they are not widened: "rgb" writes only
    // xyz, and no mask writes all four.
    std::string mask = operand.swizzle.empty() ? "xyzw" : normaliseSwizzle(operand.swizzle, line);
    const std::string& n = operand.name;
    const std::string& i = operand.index;
    if (operand.negate || !operand.modifier.empty() || operand.relative)
      throw AsmError(line, "bad destination");
    if (n == "r") return {useTemp(i, line), mask};
    if (vertex()) {
      if (n == "opos") return {"oPos", mask};
      if (n == "od" && (i == "0" || i == "1"))
        return {use("oD" + i, varyingLocation(Semantic::Color, std::stoi(i))), mask};
      if (n == "ot" && !i.empty() && std::stoi(i) < 8)
        return {use("oT" + i, varyingLocation(Semantic::TexCoord, std::stoi(i))), mask};
      if (n == "ofog") return {use("oFog", varyingLocation(Semantic::Fog, 0)), mask};
      if (n == "a" && i == "0") return {"a0", mask};
    }
    throw AsmError(line, "register '" + n + i + "' cannot be written");
  }

  // Notes an output in both places that need it: the varying at its location, and the name for its
  // declaration in finish. Writing the same output again changes nothing.
  std::string use(const std::string& name, int location) {
    shell_.varyings[location] = name;
    outputs_.insert(name);
    return name;
  }

  void emit(const Instruction& in, std::vector<std::string>& writes) {
    const std::string& op = in.opcode;
    auto need = [&](size_t count) {
      if (in.operands.size() != count)
        throw AsmError(in.line, "'" + op + "' takes " + std::to_string(count) + " operands");
    };
    if (op.rfind("dcl_", 0) == 0) return declare(in);
    if (op == "def") return define(in);
    // No GLSL is needed for these. Registers keep their values across phase, since both halves end
    // up in one function.
    if (op == "phase" || op == "nop") return;
    if (!vertex() && (op == "texld" || op == "texcrd")) return texture(in, writes);
    // Counts the sources only. The destination is added in the check below, so mad needs four
    // operands.
    static const std::map<std::string, size_t> kArity = {
        {"mov", 1},  {"add", 2},  {"sub", 2},  {"mul", 2}, {"mad", 3}, {"dp3", 2},
        {"dp4", 2},  {"min", 2},  {"max", 2},  {"slt", 2}, {"sge", 2}, {"rcp", 1},
        {"rsq", 1},  {"lrp", 3},  {"cnd", 3},  {"cmp", 3}, {"frc", 1}, {"m4x4", 2},
        {"m4x3", 2}, {"m3x4", 2}, {"m3x3", 2}, {"m3x2", 2}};
    auto arity = kArity.find(op);
    if (arity == kArity.end()) throw AsmError(in.line, "unsupported instruction '" + op + "'");
    need(arity->second + 1);
    std::vector<std::string> s;
    // For m4x4 and its kin the second source names the first of several consecutive rows, so it is
    // left to matrixProduct instead of being read as one value.
    if (op[0] == 'm' && op.size() == 4 && std::isdigit(static_cast<unsigned char>(op[1]))) {
      s.push_back(source(in.operands[1], in.line));
    } else {
      for (size_t k = 1; k < in.operands.size(); ++k) s.push_back(source(in.operands[k], in.line));
    }
    // Each branch yields a vec4, so assign can mask them all alike. rcp and rsq read .w, which
    // after widening is the chosen component: r1.x became r1.xxxx, whose w is x. mix(a, b, t)
    // gives a at 0 and b at 1, which is why lrp, cnd and cmp pass their third source first.
    std::string value;
    if (op == "mov")
      value = s[0];
    else if (op == "add")
      value = s[0] + " + " + s[1];
    else if (op == "sub")
      value = s[0] + " - " + s[1];
    else if (op == "mul")
      value = s[0] + " * " + s[1];
    else if (op == "mad")
      value = s[0] + " * " + s[1] + " + " + s[2];
    else if (op == "dp3")
      value = "vec4(dot(" + s[0] + ".xyz, " + s[1] + ".xyz))";
    else if (op == "dp4")
      value = "vec4(dot(" + s[0] + ", " + s[1] + "))";
    else if (op == "min")
      value = "min(" + s[0] + ", " + s[1] + ")";
    else if (op == "max")
      value = "max(" + s[0] + ", " + s[1] + ")";
    else if (op == "slt")
      value = "vec4(lessThan(" + s[0] + ", " + s[1] + "))";
    else if (op == "sge")
      value = "vec4(greaterThanEqual(" + s[0] + ", " + s[1] + "))";
    else if (op == "rcp")
      value = "vec4(1.0 / " + s[0] + ".w)";
    else if (op == "rsq")
      value = "vec4(inversesqrt(abs(" + s[0] + ".w)))";
    else if (op == "lrp")
      value = "mix(" + s[2] + ", " + s[1] + ", " + s[0] + ")";
    else if (op == "cnd")
      value = "mix(" + s[2] + ", " + s[1] + ", vec4(greaterThan(" + s[0] + ", vec4(0.5))))";
    else if (op == "cmp")
      value = "mix(" + s[2] + ", " + s[1] + ", vec4(greaterThanEqual(" + s[0] + ", vec4(0.0))))";
    else if (op == "frc")
      value = "fract(" + s[0] + ")";
    else
      value = matrixProduct(in, s[0]);
    assign(in, value, writes);
  }

  // The opcode's digits give the vector size and the number of rows: m4x3 r0, v0, c4 yields the
  // dot products of v0 with c4, c5 and c6, then 0.0. With size 3 only the xyz parts are
  // multiplied.
  std::string matrixProduct(const Instruction& in, const std::string& vector) {
    const int size = in.opcode[1] - '0';
    const int rows = in.opcode[3] - '0';
    const Operand& matrix = in.operands[2];
    if (matrix.name != "c" || matrix.relative || !matrix.swizzle.empty() || matrix.negate)
      throw AsmError(in.line, "matrix operand must be a constant register");
    std::string value = "vec4(";
    for (int row = 0; row < 4; ++row) {
      if (row) value += ", ";
      if (row >= rows) {
        value += "0.0";
        continue;
      }
      // Each row goes through registerValue under its own index, so rows set by def are found and
      // the range check covers the last row too.
      Operand element = matrix;
      element.index = std::to_string(std::stoi(matrix.index) + row);
      const std::string reg = registerValue(element, in.line);
      value += size == 4 ? "dot(" + vector + ", " + reg + ")"
                         : "dot(" + vector + ".xyz, " + reg + ".xyz)";
    }
    return value + ")";
  }

  // Applies the result modifiers, stores the value in a fresh temporary and queues the masked
  // write for translate to append after the whole group.
  void assign(const Instruction& in, const std::string& value, std::vector<std::string>& writes) {
    std::string result = "(" + value + ")";
    for (const std::string& modifier : in.modifiers) {
      // Saturation waits for the second loop, after all scaling: with _x2_sat, 0.7 becomes 1.4 and
      // then 1.0.
      if (modifier == "sat") continue;
      static const std::map<std::string, std::string> kScale = {{"x2", "2.0"},  {"x4", "4.0"},
                                                                {"x8", "8.0"},  {"d2", "0.5"},
                                                                {"d4", "0.25"}, {"d8", "0.125"}};
      auto scale = kScale.find(modifier);
      if (scale == kScale.end())
        throw AsmError(in.line, "unsupported modifier '_" + modifier + "'");
      result = "(" + result + " * " + scale->second + ")";
    }
    for (const std::string& modifier : in.modifiers)
      if (modifier == "sat") result = "clamp(" + result + ", 0.0, 1.0)";
    const auto target = destination(in.operands[0], in.line);
    const std::string t = temp();
    body_ << "  vec4 " << t << " = " << result << ";\n";
    if (target.first == "a0") {
      // A mov to a0 without a mask is refused as well, because its mask reads "xyzw".
      if (target.second != "x") throw AsmError(in.line, "only a0.x is supported");
      writes.push_back("a0.x = int(floor(" + t + ".x + 0.5));");
      return;
    }
    writes.push_back(target.first + "." + target.second + " = " + t + "." + target.second + ";");
  }

  void declare(const Instruction& in) {
    if (!vertex()) throw AsmError(in.line, "'" + in.opcode + "' is not a ps.1.4 instruction");
    if (in.operands.size() != 1 || in.operands[0].name != "v")
      throw AsmError(in.line, "dcl needs an input register");
    std::string usage = in.opcode.substr(4);
    // A usage without a number means index 0, so "position" becomes "position0" before it is
    // parsed.
    if (!usage.empty() && !std::isdigit(static_cast<unsigned char>(usage.back()))) usage += "0";
    const SemanticRef semantic = parseSemantic(usage);
    const int location = attributeLocation(semantic.semantic, semantic.index);
    if (location < 0) throw AsmError(in.line, "unsupported input '" + in.opcode + "'");
    const std::string& index = in.operands[0].index;
    // insert tells whether the register was new, so one test both records the input and refuses a
    // second dcl for it.
    if (index.empty() || std::stoi(index) > 15 || !inputs_.insert(index).second)
      throw AsmError(in.line, "bad or repeated input register");
    shell_.inputs.push_back({location, semantic});
    shell_.declarations.push_back("vec4 v" + index + ";");
    // The body reads plain vN names, so the attribute is copied into that variable before the
    // translated code runs.
    shell_.prologue.push_back("v" + index + " = " + StageShell::attributeName(location) + ";");
  }

  // Keeps the constant as GLSL text for registerValue and emits no statement. A later def of the
  // same register replaces the value for the instructions after it.
  void define(const Instruction& in) {
    if (in.operands.size() != 5 || in.operands[0].name != "c")
      throw AsmError(in.line, "def needs cN and four numbers");
    std::string value = "vec4(";
    for (int k = 1; k <= 4; ++k) {
      if (in.operands[k].literal.empty()) throw AsmError(in.line, "def needs four numbers");
      value += (k > 1 ? ", " : "") + std::to_string(std::stod(in.operands[k].literal));
    }
    defined_[in.operands[0].index] = value + ")";
  }

  void texture(const Instruction& in, std::vector<std::string>& writes) {
    if (in.operands.size() != 2) throw AsmError(in.line, "'" + in.opcode + "' takes two operands");
    const Operand& target = in.operands[0];
    if (target.name != "r") throw AsmError(in.line, "texture result must be a temporary register");
    std::string coordinates = source(in.operands[1], in.line);
    const std::string t = temp();
    if (in.opcode == "texcrd") {
      body_ << "  vec4 " << t << " = vec4(" << coordinates << ".xyz, 1.0);\n";
    } else {
      // The target register's number also picks the sampler: texld r3, t0 samples dx9_s3 at the
      // coordinates of t0.
      const int unit = std::stoi(target.index);
      samplers_.insert(unit);
      body_ << "  vec4 " << t << " = texture(dx9_s" << unit << ", " << coordinates << ".xy);\n";
    }
    // destination checks the register range too, so a target such as r6 still fails here although
    // its unit was already noted.
    const auto dst = destination(target, in.line);
    writes.push_back(dst.first + "." + dst.second + " = " + t + "." + dst.second + ";");
  }

  // Runs after all instructions, since only then are the registers in use known. Temporaries start
  // at zero, so a component that was never written still has a defined value.
  void finish(ProgramText& result) {
    for (int index : temps_used_)
      shell_.declarations.push_back("vec4 r" + std::to_string(index) + " = vec4(0.0);");
    if (vertex()) {
      shell_.declarations.push_back("vec4 oPos = vec4(0.0, 0.0, 0.0, 1.0);");
      shell_.declarations.push_back("ivec4 a0 = ivec4(0);");
      // An output written only in part keeps these defaults in its other components.
      for (const std::string& output : outputs_)
        shell_.declarations.push_back("vec4 " + output + " = vec4(0.0, 0.0, 0.0, 1.0);");
      shell_.position = "oPos";
    } else {
      if (!temps_used_.count(0)) throw AsmError(1, "r0 is never written");
      // ps.1.4 has no separate colour output: what r0 holds at the end is the pixel's colour.
      shell_.colors[0] = "r0";
      for (int unit : samplers_) {
        shell_.declarations.push_back("layout(binding = " + std::to_string(unit) +
                                      ") uniform sampler2D dx9_s" + std::to_string(unit) + ";");
        result.samplers.push_back({"s" + std::to_string(unit), unit, SamplerKind::Tex2D});
      }
    }
    result.stage = shell_.stage;
    result.profile = profile_;
    result.inputs = shell_.inputs;
    result.glsl = buildStageGlsl(shell_, "void dx9_main() {\n" + body_.str() + "}\n");
  }

  StageShell shell_;
  std::string profile_;
  // Statements of dx9_main in program order, temporaries and register writes alike.
  std::ostringstream body_;
  std::set<std::string> inputs_;
  std::set<int> temps_used_;
  std::set<std::string> outputs_;
  std::set<int> samplers_;
  // Constants set by def, from register index to the vec4 text that stands for them.
  std::map<std::string, std::string> defined_;
  // Numbers the dx9_tmp names; it has nothing to do with the r registers in temps_used_.
  int temps_ = 0;
};

}  // namespace

// Writes errors only on failure. program is cleared once the text has parsed and its version is
// accepted, so an earlier failure leaves it as it was.
bool translateAssembly(const std::string& text, ProgramText& program, std::string& errors) {
  try {
    std::string version;
    const std::vector<Instruction> instructions = parse(tokenize(text), version);
    AsmTranslator translator(version);
    program = ProgramText();
    translator.translate(instructions, program);
    return true;
  } catch (const AsmError& error) {
    // AsmError is a std::exception too, so its handler has to come first or the line would be
    // lost.
    errors = "memory(" + std::to_string(error.line) + "): error: " + error.what() + "\n";
  } catch (const std::exception& error) {
    errors = std::string("memory(1): error: ") + error.what() + "\n";
  }
  return false;
}

}  // namespace shadercc
