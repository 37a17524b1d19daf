#pragma once
// Checks made on HLSL text before glslang sees it. glslang and SPIRV-Cross crash or abort on
// some constructs instead of reporting them; those programs are refused here with a
// "<file>(<line>): error: <message>" line, so that no program text can take the process down.
#include <string>
#include <vector>

namespace shadercc {

struct Token {
  enum Kind { Identifier, Number, String, Punctuation };
  Kind kind = Punctuation;
  std::string text;
  long line = 1;
  size_t offset = 0;       // in the text
  bool directive = false;  // on a preprocessor line
};

// Tokens of a text whose comments are blanked. Preprocessor lines are kept as tokens.
std::vector<Token> tokenize(const std::string& text);

// Names of the global variables in declaration order.
std::vector<std::string> globalNames(const std::vector<Token>& tokens);

// The first refused construct as one error line, or "" when the text passes.
// `text` is the source with its comments blanked; `macroNames` are the macros defined for it
// from outside.
std::string screenSource(const std::string& text, const std::string& fileName,
                         const std::string& entryPoint,
                         const std::vector<std::string>& macroNames = {});

}  // namespace shadercc
