#include "platform/shader/hlsl_screen.h"

#include <cctype>
#include <cstring>
#include <map>
#include <set>

namespace shadercc {
namespace {

bool isIdentifierStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string errorLine(const std::string& fileName, long line, const std::string& message) {
  return fileName + "(" + std::to_string(line) + "): error: " + message + "\n";
}

bool isParameterModifier(const std::string& word) {
  static const std::set<std::string> kModifiers = {
      "in",      "out",      "inout",           "uniform",       "const",
      "linear",  "centroid", "nointerpolation", "noperspective", "sample",
      "precise", "static"};
  return kModifiers.count(word) != 0;
}

// glslang's HLSL grammar can crash on unbalanced brackets; they are errors anyway.
std::string checkBrackets(const std::vector<Token>& tokens, const std::string& fileName) {
  std::vector<const Token*> open;
  for (const Token& token : tokens) {
    if (token.kind != Token::Punctuation || token.text.size() != 1) continue;
    const char c = token.text[0];
    if (c == '(' || c == '[' || c == '{') open.push_back(&token);
    if (c != ')' && c != ']' && c != '}') continue;
    const char expected = c == ')' ? '(' : c == ']' ? '[' : '{';
    if (open.empty() || open.back()->text[0] != expected)
      return errorLine(fileName, token.line, std::string("unexpected '") + c + "'");
    open.pop_back();
  }
  if (!open.empty())
    return errorLine(fileName, open.back()->line, "'" + open.back()->text + "' is never closed");
  return std::string();
}

// glslang's front end crashes on an entry point parameter without a name.
std::string checkEntryParameters(const std::vector<Token>& tokens, const std::string& fileName,
                                 const std::string& entryPoint) {
  for (size_t i = 1; i + 1 < tokens.size(); ++i) {
    if (tokens[i].text != entryPoint || tokens[i + 1].text != "(" ||
        tokens[i - 1].kind != Token::Identifier)
      continue;
    // Identifier words of each parameter before its semantic or default value.
    std::vector<std::vector<const Token*>> parameters(1);
    std::vector<bool> declarationDone(1, false);
    int depth = 1, angle = 0;
    for (size_t at = i + 2; at < tokens.size() && depth > 0; ++at) {
      const Token& token = tokens[at];
      if (token.text == "(") ++depth;
      if (token.text == ")" && --depth == 0) break;
      if (token.text == "<") ++angle;
      if (token.text == ">" && angle > 0) --angle;
      if (token.text == "," && depth == 1 && angle == 0) {
        parameters.emplace_back();
        declarationDone.push_back(false);
        continue;
      }
      if (depth == 1 && angle == 0 && (token.text == ":" || token.text == "="))
        declarationDone.back() = true;
      if (!declarationDone.back() && depth == 1 && angle == 0 && token.kind == Token::Identifier &&
          !isParameterModifier(token.text))
        parameters.back().push_back(&token);
    }
    for (size_t p = 0; p < parameters.size(); ++p) {
      const auto& names = parameters[p];
      const bool only = parameters.size() == 1;
      if ((names.empty() && only) || (names.size() == 1 && names[0]->text == "void" && only) ||
          names.size() >= 2)
        continue;
      const long line = !names.empty() ? names[0]->line : tokens[i].line;
      return errorLine(fileName, line, "a parameter of '" + entryPoint + "' has no name");
    }
  }
  return std::string();
}

// glslang crashes on a `string` parameter, with or without a default; Direct3D 9 programs only
// use strings in annotations and effect blocks, outside any parameter list.
std::string checkStringParameters(const std::vector<Token>& tokens, const std::string& fileName) {
  int depth = 0;
  for (const Token& token : tokens) {
    if (token.text == "(") ++depth;
    if (token.text == ")") --depth;
    if (depth > 0 && token.text == "string")
      return errorLine(fileName, token.line, "string parameters are not supported");
  }
  return std::string();
}

// Names a `case` label may use: constants declared with an initialiser and macros whose body
// is a number or an arithmetic of numbers.
std::set<std::string> constantNames(const std::vector<Token>& tokens) {
  std::set<std::string> names = {"true", "false"};
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].text == "const") {
      for (size_t at = i + 1; at + 1 < tokens.size(); ++at) {
        const std::string& text = tokens[at].text;
        if (text == ";" || text == "{" || text == "(" || text == ")") break;
        if (tokens[at].kind == Token::Identifier && tokens[at + 1].text == "=") {
          names.insert(text);
          break;
        }
      }
    }
    if (tokens[i].text == "#" && i + 2 < tokens.size() && tokens[i + 1].text == "define" &&
        tokens[i + 2].kind == Token::Identifier) {
      bool numeric = true;
      for (size_t at = i + 3; at < tokens.size() && tokens[at].line == tokens[i].line; ++at)
        numeric &= tokens[at].kind == Token::Number || tokens[at].kind == Token::Punctuation;
      if (numeric) names.insert(tokens[i + 2].text);
    }
  }
  return names;
}

// glslang crashes on a `case` label that is not a constant expression.
std::string checkCaseLabels(const std::vector<Token>& tokens, const std::string& fileName) {
  std::set<std::string> constants;
  bool constantsRead = false;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].text != "case") continue;
    if (!constantsRead) constants = constantNames(tokens), constantsRead = true;
    for (size_t at = i + 1; at < tokens.size() && tokens[at].text != ":"; ++at) {
      const Token& token = tokens[at];
      const bool allowed = token.kind == Token::Number ||
                           (token.kind == Token::Identifier && constants.count(token.text)) ||
                           (token.kind == Token::Punctuation && token.text != ";" &&
                            token.text != "{" && token.text != "}" && token.text != "=");
      if (!allowed)
        return errorLine(fileName, token.line, "a case label must be a constant expression");
    }
  }
  return std::string();
}

// After a function's parameter list comes its semantic, its body or a semicolon; glslang's
// recovery from a name there can crash.
std::string checkFunctionHeaders(const std::vector<Token>& tokens, const std::string& fileName) {
  int braces = 0;
  for (size_t i = 0; i + 1 < tokens.size(); ++i) {
    const Token& token = tokens[i];
    if (token.directive) continue;
    if (token.text == "{") ++braces;
    if (token.text == "}") --braces;
    const Token& next = tokens[i + 1];
    if (braces == 0 && token.text == ")" && next.kind == Token::Identifier && !next.directive)
      return errorLine(fileName, next.line, "unexpected '" + next.text + "'");
  }
  return std::string();
}

// Whether `name` (at `at`) is the name in a global variable declaration: a type name before it
// and the end of a declarator after it.
bool declaresGlobal(const std::vector<Token>& tokens, size_t at) {
  static const std::set<std::string> kNotTypes = {
      "struct",        "cbuffer",   "tbuffer",   "technique", "technique9", "technique10",
      "pass",          "namespace", "interface", "class",     "typedef",    "return",
      "sampler_state", "compile",   "register",  "packoffset"};
  if (at == 0 || tokens[at].kind != Token::Identifier) return false;
  const Token& before = tokens[at - 1];
  const bool typed = before.kind == Token::Identifier ? !kNotTypes.count(before.text)
                                                      : before.text == "}" || before.text == ">";
  if (!typed) return false;
  if (at + 1 == tokens.size()) return true;
  static const std::set<std::string> kEnds = {";", "=", ":", "[", ",", "<", "{"};
  return kEnds.count(tokens[at + 1].text) != 0;
}

// glslang crashes when a global variable is declared again with another type, and
// Direct3D 9's compiler refuses any second declaration.
std::string checkGlobalRedeclarations(const std::vector<Token>& tokens,
                                      const std::string& fileName) {
  std::set<std::string> declared, functions;
  int braces = 0, parens = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const Token& token = tokens[i];
    if (token.directive) continue;
    if (token.text == "{") ++braces;
    if (token.text == "}") --braces;
    if (token.text == "(") ++parens;
    if (token.text == ")") --parens;
    if (braces == 0 && parens == 0 && token.text == "<") {
      // Annotations and template arguments declare nothing global.
      for (int angles = 0; i < tokens.size(); ++i) {
        if (tokens[i].text == "<") ++angles;
        if (tokens[i].text == ">" && --angles == 0) break;
      }
      continue;
    }
    if (braces != 0 || parens != 0 || token.kind != Token::Identifier) continue;
    // A function may have overloads, but not the name of a variable.
    const bool function = i > 0 && tokens[i - 1].kind == Token::Identifier &&
                          i + 1 < tokens.size() && tokens[i + 1].text == "(";
    if (function) {
      functions.insert(token.text);
      if (declared.count(token.text))
        return errorLine(fileName, token.line, "'" + token.text + "' is already declared");
      continue;
    }
    if (!declaresGlobal(tokens, i)) continue;
    if (!declared.insert(token.text).second || functions.count(token.text))
      return errorLine(fileName, token.line, "'" + token.text + "' is already declared");
  }
  return std::string();
}

// A number as HLSL writes one: decimal with an optional fraction, exponent and type suffix, or
// hexadecimal.
bool wellFormedNumber(const std::string& text) {
  size_t at = 0;
  auto digits = [&](bool hex) {
    const size_t start = at;
    while (at < text.size() && (hex ? std::isxdigit(static_cast<unsigned char>(text[at]))
                                    : std::isdigit(static_cast<unsigned char>(text[at]))))
      ++at;
    return at > start;
  };
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    at = 2;
    if (!digits(true)) return false;
  } else {
    const bool whole = digits(false);
    bool fraction = false;
    if (at < text.size() && text[at] == '.') {
      ++at;
      fraction = digits(false);
      // "1.xxxx": a swizzle of the number follows, which the tokens do not split off.
      if (at < text.size() && std::strchr("rgbawxyz", text[at]) && whole && !fraction) return true;
    }
    if (!whole && !fraction) return false;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
      ++at;
      if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
      if (!digits(false)) return false;
    }
  }
  while (at < text.size() && std::strchr("fFhHlLuU", text[at])) ++at;
  return at == text.size();
}

std::string checkNumbers(const std::vector<Token>& tokens, const std::string& fileName) {
  for (const Token& token : tokens)
    if (token.kind == Token::Number && !token.directive && !wellFormedNumber(token.text))
      return errorLine(fileName, token.line, "unexpected '" + token.text + "'");
  return std::string();
}

// An incremented or decremented value is never called: "x++(" is a syntax error glslang's
// recovery can crash on.
std::string checkCallsOfIncrements(const std::vector<Token>& tokens, const std::string& fileName) {
  for (size_t i = 1; i + 2 < tokens.size(); ++i) {
    const std::string& op = tokens[i].text;
    const bool adjacent = tokens[i + 1].offset == tokens[i].offset + 1;  // "++", not "+ +"
    if ((op != "+" && op != "-") || tokens[i + 1].text != op || !adjacent ||
        tokens[i + 2].text != "(")
      continue;
    const Token& before = tokens[i - 1];
    const bool operand = before.kind == Token::Identifier || before.kind == Token::Number ||
                         before.text == ")" || before.text == "]";
    if (operand && before.text != "return")
      return errorLine(fileName, tokens[i + 2].line, "unexpected '('");
  }
  return std::string();
}

// glslang crashes on a conditional whose branch is an unknown name. A name that appears once
// in the whole program, is no macro and is not called, cannot have been declared.
std::string checkConditionalBranches(const std::vector<Token>& tokens, const std::string& fileName,
                                     const std::set<std::string>& macros) {
  std::map<std::string, int> uses;
  for (const Token& token : tokens) {
    // Names may come from an included file, whose text this check does not see.
    if (token.directive && token.text == "include") return std::string();
    if (token.kind == Token::Identifier) ++uses[token.text];
  }
  for (size_t i = 1; i + 1 < tokens.size(); ++i) {
    const Token& name = tokens[i];
    const std::string& before = tokens[i - 1].text;
    if (name.kind != Token::Identifier || name.directive || (before != "?" && before != ":"))
      continue;
    if (before == ":") {
      // Only the colon of a conditional: a '?' still open in the statement.
      int open = 0;
      for (size_t at = i - 1; at-- > 0;) {
        const std::string& text = tokens[at].text;
        if (text == ";" || text == "{" || text == "}") break;
        open += text == "?" ? 1 : text == ":" ? -1 : 0;
      }
      if (open <= 0) continue;
    }
    const std::string& after = tokens[i + 1].text;
    const bool value = after != "(" && after != "." && after != "[";
    if (value && uses[name.text] == 1 && !macros.count(name.text) && name.text != "true" &&
        name.text != "false")
      return errorLine(fileName, name.line, "'" + name.text + "' is not declared");
  }
  return std::string();
}

// Two names or numbers in a row inside square brackets are never an expression; glslang's
// recovery from them can crash.
std::string checkIndexExpressions(const std::vector<Token>& tokens, const std::string& fileName) {
  std::vector<char> open;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const Token& token = tokens[i];
    if (token.directive) continue;
    if (token.text == "[" || token.text == "(" || token.text == "{") open.push_back(token.text[0]);
    if ((token.text == "]" || token.text == ")" || token.text == "}") && !open.empty())
      open.pop_back();
    const bool operand = token.kind == Token::Identifier || token.kind == Token::Number;
    if (!operand || open.empty() || open.back() != '[' || i == 0) continue;
    const Token& before = tokens[i - 1];
    if (before.kind == Token::Identifier || before.kind == Token::Number)
      return errorLine(fileName, token.line, "unexpected '" + token.text + "'");
  }
  return std::string();
}

bool isDeclarationModifier(const std::string& word) {
  static const std::set<std::string> kModifiers = {
      "static",    "const",        "uniform", "extern",  "volatile", "shared", "groupshared",
      "row_major", "column_major", "inline",  "precise", "unsigned", "snorm",  "unorm",
      "typedef",   "struct",       "in",      "out",     "inout"};
  return kModifiers.count(word) != 0;
}

// The shape of global declarations: modifiers, a type, one name; and a body or block only
// after a parameter list, a semantic, a type name or an initialiser's '='. glslang's recovery
// from other shapes can crash.
std::string checkGlobalShapes(const std::vector<Token>& tokens, const std::string& fileName,
                              const std::set<std::string>& macros) {
  int braces = 0, parens = 0;
  bool structBody = false;  // the global block being read is a struct's
  size_t run = 0;           // identifiers in a row at global scope
  for (size_t i = 0; i < tokens.size(); ++i) {
    const Token& token = tokens[i];
    if (token.directive) continue;
    const bool global = braces == 0 && parens == 0;
    if (global && token.kind == Token::Identifier) {
      ++run;
      // A type and a name after any modifiers; after a struct's body, the name alone.
      const size_t first = i + 1 - run;
      size_t modifiers = 0;
      // A macro may stand for a modifier or for nothing.
      for (size_t at = first; at < first + run; ++at) {
        const std::string& word = tokens[at].text;
        modifiers += isDeclarationModifier(word) || macros.count(word);
      }
      const bool afterStruct = first > 0 && tokens[first - 1].text == "}" && structBody;
      if (run - modifiers > (afterStruct ? 1u : 2u))
        return errorLine(fileName, token.line, "unexpected '" + token.text + "'");
    } else if (token.kind != Token::Identifier) {
      run = 0;
    }
    if (global && token.text == "{") {
      const Token* before = i > 0 ? &tokens[i - 1] : nullptr;
      const bool opens = before && (before->text == ")" || before->text == "=" ||
                                    before->text == ">" || before->kind == Token::Identifier);
      if (!opens) return errorLine(fileName, token.line, "unexpected '{'");
      structBody =
          (i >= 1 && tokens[i - 1].text == "struct") || (i >= 2 && tokens[i - 2].text == "struct");
    }
    if (token.text == "{") ++braces;
    if (token.text == "}") --braces;
    if (token.text == "(") ++parens;
    if (token.text == ")") --parens;
  }
  return std::string();
}

// A declared name is never followed by a member access; glslang reads "float4x4 o.x" as a
// declaration and can crash on it.
std::string checkDeclaredNames(const std::vector<Token>& tokens, const std::string& fileName,
                               const std::set<std::string>& macros) {
  static const std::set<std::string> kStatementWords = {"return", "else", "do", "case"};
  for (size_t i = 0; i + 2 < tokens.size(); ++i) {
    const Token& type = tokens[i];
    if (type.directive || type.kind != Token::Identifier || kStatementWords.count(type.text) ||
        macros.count(type.text))
      continue;
    if (tokens[i + 1].kind == Token::Identifier && tokens[i + 2].text == "." &&
        !tokens[i + 2].directive)
      return errorLine(fileName, tokens[i + 2].line, "unexpected '.'");
  }
  return std::string();
}

}  // namespace

std::vector<Token> tokenize(const std::string& text) {
  std::vector<Token> tokens;
  long line = 1;
  bool directive = false, lineStart = true;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      // A directive continues over escaped line ends.
      directive = directive && i > 0 && text[i - 1] == '\\';
      lineStart = true;
    }
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    if (lineStart && c == '#') directive = true;
    lineStart = false;
    Token token;
    token.line = line;
    token.offset = i;
    token.directive = directive;
    size_t end = i + 1;
    if (isIdentifierStart(c)) {
      token.kind = Token::Identifier;
      while (end < text.size() && isIdentifierChar(text[end])) ++end;
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '.' && i + 1 < text.size() &&
                std::isdigit(static_cast<unsigned char>(text[i + 1])))) {
      token.kind = Token::Number;
      while (end < text.size() && (isIdentifierChar(text[end]) || text[end] == '.' ||
                                   ((text[end] == '+' || text[end] == '-') &&
                                    (text[end - 1] == 'e' || text[end - 1] == 'E'))))
        ++end;
    } else if (c == '"') {
      token.kind = Token::String;
      while (end < text.size() && text[end] != '"' && text[end] != '\n') ++end;
      if (end < text.size() && text[end] == '"') ++end;
    }
    token.text = text.substr(i, end - i);
    tokens.push_back(std::move(token));
    i = end;
  }
  return tokens;
}

std::vector<std::string> globalNames(const std::vector<Token>& tokens) {
  std::vector<std::string> names;
  int braces = 0, parens = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const Token& token = tokens[i];
    if (token.directive) continue;
    if (token.text == "{") ++braces;
    if (token.text == "}") --braces;
    if (token.text == "(") ++parens;
    if (token.text == ")") --parens;
    if (braces == 0 && parens == 0 && declaresGlobal(tokens, i)) names.push_back(token.text);
  }
  return names;
}

std::string screenSource(const std::string& text, const std::string& fileName,
                         const std::string& entryPoint,
                         const std::vector<std::string>& macroNames) {
  const std::vector<Token> tokens = tokenize(text);
  std::string error = checkBrackets(tokens, fileName);
  if (error.empty()) error = checkNumbers(tokens, fileName);
  if (error.empty()) error = checkEntryParameters(tokens, fileName, entryPoint);
  if (error.empty()) error = checkStringParameters(tokens, fileName);
  if (error.empty()) error = checkCaseLabels(tokens, fileName);
  if (error.empty()) error = checkFunctionHeaders(tokens, fileName);
  if (error.empty()) {
    std::set<std::string> macros(macroNames.begin(), macroNames.end());
    for (size_t i = 0; i + 2 < tokens.size(); ++i)
      if (tokens[i].directive && tokens[i].text == "define") macros.insert(tokens[i + 1].text);
    error = checkGlobalShapes(tokens, fileName, macros);
    if (error.empty()) error = checkDeclaredNames(tokens, fileName, macros);
    if (error.empty()) error = checkConditionalBranches(tokens, fileName, macros);
  }
  if (error.empty()) error = checkGlobalRedeclarations(tokens, fileName);
  if (error.empty()) error = checkIndexExpressions(tokens, fileName);
  if (error.empty()) error = checkCallsOfIncrements(tokens, fileName);
  return error;
}

}  // namespace shadercc
