/*
 * Changes HLSL text so that glslang reads it as Direct3D 9's compiler would. A series of passes
 * walks the same token list and appends edits whose offsets refer to the unchanged text, so no
 * pass sees the result of another. rewriteForFrontEnd then drops edits that lie within longer ones
 * and applies the rest from the end of the text backwards. No replacement adds a line break of its
 * own, which keeps later lines from moving down. Functions that renamed calls depend on are
 * appended to `helpers`, and the caller has to place them ahead of the program.
 */
#include "platform/shader/hlsl_rewrite.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <memory>

namespace shadercc {
namespace {

// The offset counts bytes of the original text. A length of 0 inserts the replacement before that
// offset, and the replacement may be longer or shorter than what it covers.
struct Edit {
  size_t offset = 0;
  size_t length = 0;
  std::string replacement;
};

// Operators are compared as one-character tokens: "+" followed by "=" is a compound assignment,
// while "=" followed by "=" is a comparison. Past the end of the tokens the answer is false.
bool isAssignment(const std::vector<Token>& tokens, size_t at) {
  if (at >= tokens.size()) return false;
  const std::string& op = tokens[at].text;
  const bool nextIsEquals = at + 1 < tokens.size() && tokens[at + 1].text == "=";
  if (op == "=") return !nextIsEquals;
  return nextIsEquals && (op == "+" || op == "-" || op == "*" || op == "/" || op == "%");
}

// A global `const float4 tint;` without a value is a uniform that the application sets, so its
// `const` is replaced by blanks. The search runs over the tokens before each global semicolon.
void blankUniformConsts(const std::vector<Token>& tokens, std::vector<Edit>& edits) {
  int braces = 0, parens = 0;
  size_t start = 0;  // first token of the current global statement
  for (size_t i = 0; i < tokens.size(); ++i) {
    const Token& token = tokens[i];
    if (token.directive) continue;
    // Taken before the counts change. Semicolons inside braces or parentheses, such as those of
    // struct members or a for header, therefore do not end a global statement.
    const bool global = braces == 0 && parens == 0;
    if (token.text == "{") ++braces;
    if (token.text == "}") --braces;
    if (token.text == "(") ++parens;
    if (token.text == ")") --parens;
    if (!global || token.text != ";") {
      if (global && (token.text == "}" || token.text == "{")) start = i + 1;
      continue;
    }
    bool initialised = false, isStatic = false;
    size_t constAt = tokens.size();
    for (size_t at = start; at < i; ++at) {
      const std::string& word = tokens[at].text;
      if (word == "const" && constAt == tokens.size()) constAt = at;
      isStatic |= word == "static";
      initialised |= word == "=" || word == "(";
    }
    // A constant with a value and a static variable keep their `const`. The five blanks match the
    // word's length, so columns stay the same.
    if (constAt < tokens.size() && !initialised && !isStatic)
      edits.push_back({tokens[constAt].offset, 5, std::string(5, ' ')});
    start = i + 1;
  }
}

void spellUnsignedInt(const std::vector<Token>& tokens, std::vector<Edit>& edits) {
  for (size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i].text != "unsigned" || tokens[i + 1].text != "int") continue;
    // 3 is the length of "int". With one space between the words the range is 12 characters, and
    // "uint" plus 8 blanks fills it again.
    const size_t end = tokens[i + 1].offset + 3;
    edits.push_back({tokens[i].offset, end - tokens[i].offset,
                     "uint" + std::string(end - tokens[i].offset - 4, ' ')});
  }
}

// The elements of a matrix swizzle ("_m10", "_21"), empty when the name is not one.
std::vector<std::string> matrixElements(const std::string& swizzle) {
  std::vector<std::string> elements;
  for (size_t at = 0; at < swizzle.size();) {
    // The two spellings differ in prefix and range: "_m" takes digits 0 to 3, a bare "_" takes 1
    // to 4. "_m10_m11" splits into "_m10" and "_m11", while "_05" is no swizzle and empties the
    // result.
    const bool zeroBased = swizzle.compare(at, 2, "_m") == 0;
    const size_t digits = at + (zeroBased ? 2 : 1);
    if (swizzle[at] != '_' || digits + 2 > swizzle.size()) return {};
    const char low = zeroBased ? '0' : '1', high = zeroBased ? '3' : '4';
    for (size_t d = digits; d < digits + 2; ++d)
      if (swizzle[d] < low || swizzle[d] > high) return {};
    elements.push_back(swizzle.substr(at, digits + 2 - at));
    at = digits + 2;
  }
  return elements;
}

// First token of the expression that ends at `last`: names joined by '.', with index and
// call brackets.
size_t expressionStart(const std::vector<Token>& tokens, size_t last) {
  // Walks backwards from `last`, jumping over bracket pairs and stepping across dots. For
  // `bones[i].world` it goes from `world` to "]", back to "[", and ends on `bones`. A return of
  // last + 1 means that no start was found.
  size_t at = last;
  for (;;) {
    const std::string& text = tokens[at].text;
    if (text == "]" || text == ")") {
      const char open = text == "]" ? '[' : '(';
      int depth = 0;
      // Runs back to the partner of the closing bracket, counting nested pairs of the same kind;
      // reaching the first token without it is a failure.
      for (;; --at) {
        if (tokens[at].text == text) ++depth;
        if (tokens[at].text[0] == open && tokens[at].text.size() == 1 && --depth == 0) break;
        if (at == 0) return last + 1;
      }
      if (at == 0) return open == '(' ? at : last + 1;
      // With no name in front, the parenthesis groups an expression, as in `(a + b)`, and is
      // itself the start.
      if (open == '(' && tokens[at - 1].kind != Token::Identifier) return at;
      --at;
      continue;
    }
    if (tokens[at].kind != Token::Identifier) return last + 1;
    if (at >= 2 && tokens[at - 1].text == "." &&
        (tokens[at - 2].kind == Token::Identifier || tokens[at - 2].text == "]" ||
         tokens[at - 2].text == ")")) {
      at -= 2;
      continue;
    }
    return at;
  }
}

// Turns a swizzle of several matrix elements into a vector constructor: `m._m00_m11` becomes
// `float2((m)._m00, (m)._m11)`.
void expandMatrixSwizzles(const std::string& text, const std::vector<Token>& tokens,
                          std::vector<Edit>& edits) {
  for (size_t i = 2; i < tokens.size(); ++i) {
    if (tokens[i].kind != Token::Identifier || tokens[i - 1].text != "." || tokens[i].directive)
      continue;
    const std::vector<std::string> elements = matrixElements(tokens[i].text);
    // A single element needs no change. An assigned swizzle stays as it is, because a constructor
    // call cannot be written to.
    if (elements.size() < 2 || isAssignment(tokens, i + 1)) continue;
    const size_t first = expressionStart(tokens, i - 2);
    // Catches the failure value of expressionStart, which is one past the token it was given.
    if (first > i - 2) continue;
    // The end is the offset of the dot, so the prefix holds the matrix expression alone.
    const size_t begin = tokens[first].offset, end = tokens[i - 1].offset;
    const std::string prefix = text.substr(begin, end - begin);
    // The prefix is repeated for each element, so a line break in it would be repeated too and
    // shift the lines below.
    if (prefix.find('\n') != std::string::npos) continue;
    std::string vector = "float" + std::to_string(elements.size()) + "(";
    for (size_t e = 0; e < elements.size(); ++e)
      vector += (e ? ", (" : "(") + prefix + ")." + elements[e];
    vector += ")";
    edits.push_back({begin, tokens[i].offset + tokens[i].text.size() - begin, vector});
  }
}

// How many numbers fill a value of a type, and how they group.
struct Shape {
  int scalars = 1;                                  // a scalar when no parts
  std::vector<std::shared_ptr<const Shape>> parts;  // elements or members, each braced
  // A struct of a float3 and a float[2] has the parts 3 and (1 + 1), so it counts 5.
  int count() const {
    if (parts.empty()) return scalars;
    int total = 0;
    for (const auto& part : parts) total += part->count();
    return total;
  }
};

using ShapePtr = std::shared_ptr<const Shape>;

// Null when the type is not numeric. "float4x3" leaves "4x3" after its base and gives 4 * 3 = 12
// scalars; "float3" gives 3.
ShapePtr numericShape(const std::string& type) {
  static const char* kScalars[] = {"float", "half", "double", "int", "uint", "bool", "min16float"};
  for (const char* scalar : kScalars) {
    const std::string base = scalar;
    if (type.compare(0, base.size(), base) != 0) continue;
    const std::string rest = type.substr(base.size());
    auto shape = std::make_shared<Shape>();
    if (rest.empty()) return shape;
    if (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '4') {
      shape->scalars = rest[0] - '0';
      return shape;
    }
    if (rest.size() == 3 && rest[1] == 'x' && rest[0] >= '1' && rest[0] <= '4' && rest[2] >= '1' &&
        rest[2] <= '4') {
      shape->scalars = (rest[0] - '0') * (rest[2] - '0');
      return shape;
    }
    // No name in the list is a prefix of another, so once one has matched, the remaining ones
    // cannot.
    return nullptr;
  }
  return nullptr;
}

// A braced value of `count` copies of `element`.
ShapePtr arrayShape(const ShapePtr& element, int count) {
  auto shape = std::make_shared<Shape>();
  // The parts share one element object, which is possible because shapes are const once built.
  for (int i = 0; i < count; ++i) shape->parts.push_back(element);
  return shape;
}

// Array sizes after a name: "[2]" or "[2][3]"; false when a size is not a number.
bool arraySizes(const std::vector<Token>& tokens, size_t& at, std::vector<int>& sizes) {
  // Moves `at` past the brackets it reads. Without brackets it succeeds and leaves `sizes` empty.
  while (at + 2 < tokens.size() && tokens[at].text == "[") {
    if (tokens[at + 1].kind != Token::Number || tokens[at + 2].text != "]") return false;
    const int size = std::atoi(tokens[at + 1].text.c_str());
    // The bound limits how many parts arrayShape creates for one dimension.
    if (size < 1 || size > 4096) return false;
    sizes.push_back(size);
    at += 3;
  }
  return true;
}

ShapePtr withArrays(ShapePtr shape, const std::vector<int>& sizes) {
  // The last size is the innermost, so it is wrapped first: for `[2][3]` a group of 3 is built,
  // then 2 of those groups.
  for (auto it = sizes.rbegin(); it != sizes.rend(); ++it) shape = arrayShape(shape, *it);
  return shape;
}

// Struct shapes from `struct Name { type member[n]; ... }`, for structs of numbers only.
std::map<std::string, ShapePtr> structShapes(const std::vector<Token>& tokens) {
  // Structs are recorded in text order, so a member of struct type is recognised when that struct
  // was declared earlier.
  std::map<std::string, ShapePtr> shapes;
  for (size_t i = 0; i + 2 < tokens.size(); ++i) {
    if (tokens[i].text != "struct" || tokens[i + 1].kind != Token::Identifier ||
        tokens[i + 2].text != "{")
      continue;
    auto shape = std::make_shared<Shape>();
    bool known = true;
    size_t at = i + 3;
    while (known && at < tokens.size() && tokens[at].text != "}") {
      // type name [sizes] [: semantic] ;
      if (at + 1 >= tokens.size()) break;
      ShapePtr member = numericShape(tokens[at].text);
      auto nested = shapes.find(tokens[at].text);
      if (!member && nested != shapes.end()) member = nested->second;
      if (!member || tokens[at + 1].kind != Token::Identifier) {
        // One member that is not made of numbers, or that starts with a modifier, rules out the
        // whole struct.
        known = false;
        break;
      }
      at += 2;
      std::vector<int> sizes;
      if (!arraySizes(tokens, at, sizes)) known = false;
      // Skips the colon and the semantic's name. Anything but a semicolon after that, such as the
      // comma in `float a, b;`, makes the struct unknown.
      if (at < tokens.size() && tokens[at].text == ":") at += 2;
      if (at >= tokens.size() || tokens[at].text != ";") known = false;
      shape->parts.push_back(withArrays(member, sizes));
      ++at;
    }
    // A struct without members is left out, since a Shape without parts would count as one scalar.
    if (known && !shape->parts.empty()) shapes[tokens[i + 1].text] = shape;
  }
  return shapes;
}

// Consumes shape.count() items starting at `next`, so the caller checks the number first. A struct
// of a float3 and a float with items 1 to 4 comes out as {{1, 2, 3}, 4}.
void writeNested(const Shape& shape, const std::vector<std::string>& items, size_t& next,
                 std::string& out) {
  if (shape.parts.empty()) {
    if (shape.scalars > 1) out += "{";
    for (int s = 0; s < shape.scalars; ++s) out += (s ? ", " : "") + items[next++];
    if (shape.scalars > 1) out += "}";
    return;
  }
  out += "{";
  for (size_t p = 0; p < shape.parts.size(); ++p) {
    if (p) out += ", ";
    writeNested(*shape.parts[p], items, next, out);
  }
  out += "}";
}

// Adds the inner braces to a flat list: `float2 a[2] = {1, 2, 3, 4};` becomes `float2 a[2] = {{1,
// 2}, {3, 4}};`.
void nestFlatInitialisers(const std::string& text, const std::vector<Token>& tokens,
                          std::vector<Edit>& edits) {
  const std::map<std::string, ShapePtr> structs = structShapes(tokens);
  for (size_t i = 1; i + 1 < tokens.size(); ++i) {
    if (tokens[i].kind != Token::Identifier || tokens[i - 1].kind != Token::Identifier) continue;
    ShapePtr shape = numericShape(tokens[i - 1].text);
    auto known = structs.find(tokens[i - 1].text);
    if (!shape && known != structs.end()) shape = known->second;
    if (!shape) continue;
    size_t at = i + 1;
    std::vector<int> sizes;
    // Only arrays and structs: a plain vector or matrix takes a flat list already.
    if (!arraySizes(tokens, at, sizes) || (sizes.empty() && known == structs.end())) continue;
    if (at + 1 >= tokens.size() || tokens[at].text != "=" || tokens[at + 1].text != "{") continue;
    shape = withArrays(shape, sizes);
    // The flat list: numbers with an optional sign, nothing braced.
    std::vector<std::string> items;
    size_t close = at + 2;
    bool flat = true;
    // A sign and its number are joined into one item. A name, a call or an inner brace clears
    // `flat`, and the initialiser is left as written.
    for (std::string item; close < tokens.size() && tokens[close].text != "}"; ++close) {
      const Token& token = tokens[close];
      if (token.text == ",") {
        items.push_back(item);
        item.clear();
        continue;
      }
      if (token.kind == Token::Number || token.text == "-" || token.text == "+")
        item += token.text;
      else
        flat = false;
      // The last item has no comma after it, so it is stored on seeing the closing brace ahead. A
      // trailing comma skips this test and adds no empty item.
      if (close + 1 < tokens.size() && tokens[close + 1].text == "}") items.push_back(item);
    }
    // The number of items must match exactly; a list that is too short, too long or unclosed is
    // not touched.
    if (!flat || close >= tokens.size() || static_cast<int>(items.size()) != shape->count())
      continue;
    std::string nested;
    size_t next = 0;
    writeNested(*shape, items, next, nested);
    const size_t begin = tokens[at + 1].offset, end = tokens[close].offset + 1;
    if (text.find('\n', begin) < end) continue;  // keep the lines where they are
    edits.push_back({begin, end - begin, nested});
  }
}

// Whether the program calls `name` without defining it.
bool callsWithoutDefining(const std::vector<Token>& tokens, const std::string& name) {
  bool called = false;
  for (size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i].text != name || tokens[i + 1].text != "(") continue;
    // A type name in front, as in `float4 lit(`, marks a definition. `return` and `else` are words
    // too but come before a call, so they are excepted.
    if (i > 0 && tokens[i - 1].kind == Token::Identifier && tokens[i - 1].text != "return" &&
        tokens[i - 1].text != "else")
      return false;
    called = true;
  }
  return called;
}

// Calls of an intrinsic go to the layer's own version ("dx9_" and its name) unless the program
// defines the function itself.
bool renameCalls(const std::vector<Token>& tokens, const std::string& name,
                 std::vector<Edit>& edits) {
  // True tells the caller that calls were renamed and the "dx9_" function has to be supplied.
  if (!callsWithoutDefining(tokens, name)) return false;
  for (size_t i = 0; i + 1 < tokens.size(); ++i)
    if (tokens[i].text == name && tokens[i + 1].text == "(")
      edits.push_back({tokens[i].offset, name.size(), "dx9_" + name});
  return true;
}

Edit blankRange(const std::string& text, size_t begin, size_t end) {
  std::string blank = text.substr(begin, end - begin);
  for (char& c : blank)
    if (c != '\n') c = ' ';
  return {begin, end - begin, blank};
}

// Index of the token closing the bracket opened at `open`, or tokens.size().
size_t closingToken(const std::vector<Token>& tokens, size_t open) {
  // Counts brackets of the opening kind alone and ignores the others: for "{ a { b } }" the depth
  // goes 1, 2, 1, 0 and the last token is returned.
  const std::string& opening = tokens[open].text;
  const std::string closing = opening == "{"   ? "}"
                              : opening == "(" ? ")"
                              : opening == "<" ? ">"
                                               : "]";
  int depth = 0;
  for (size_t at = open; at < tokens.size(); ++at) {
    if (tokens[at].text == opening) ++depth;
    if (tokens[at].text == closing && --depth == 0) return at;
  }
  return tokens.size();
}

// The effect-file parts a Direct3D 9 program may carry and its compiler ignores: technique
// blocks, texture declarations and sampler_state initialisers.
void blankEffectParts(const std::string& text, const std::vector<Token>& tokens,
                      std::vector<Edit>& edits) {
  static const std::set<std::string> kTechniques = {"technique", "technique9", "technique10"};
  static const std::set<std::string> kTextures = {"texture",   "texture1D",   "texture2D",
                                                  "texture3D", "textureCUBE", "Texture"};
  int braces = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const Token& token = tokens[i];
    if (token.directive) continue;
    // Checked at global scope, so the same words inside a function or struct are left alone.
    if (braces == 0 && kTechniques.count(token.text)) {
      size_t open = i + 1;
      while (open < tokens.size() && tokens[open].text != "{") ++open;
      const size_t close = open < tokens.size() ? closingToken(tokens, open) : tokens.size();
      // Without a closing brace the extent is unknown, so the pass ends and leaves the rest of the
      // text as it is.
      if (close == tokens.size()) return;
      edits.push_back(blankRange(text, token.offset, tokens[close].offset + 1));
      // Resuming at the closing brace skips both braces of the block, which keeps the depth count
      // balanced.
      i = close;
      continue;
    }
    if (braces == 0 && kTextures.count(token.text) && (i == 0 || tokens[i - 1].text != "=")) {
      size_t end = i;
      // An annotation in angle brackets may hold semicolons of its own, so it is jumped over as a
      // whole before looking for the one that ends the declaration.
      while (end < tokens.size() && tokens[end].text != ";")
        end = tokens[end].text == "<" ? closingToken(tokens, end) : end + 1;
      if (end == tokens.size()) return;
      edits.push_back(blankRange(text, token.offset, tokens[end].offset + 1));
      i = end;
      continue;
    }
    if (token.text == "sampler_state" && i > 0 && tokens[i - 1].text == "=" &&
        i + 1 < tokens.size() && tokens[i + 1].text == "{") {
      const size_t close = closingToken(tokens, i + 1);
      if (close == tokens.size()) return;
      // Blanking starts at the "=", so `sampler2D s = sampler_state {...};` is left as a plain
      // declaration with its semicolon.
      edits.push_back(blankRange(text, tokens[i - 1].offset, tokens[close].offset + 1));
      i = close;
      continue;
    }
    if (token.text == "{") ++braces;
    if (token.text == "}") --braces;
  }
}

// An untyped `sampler` takes its kind from its lookups, as Direct3D 9's compiler gives it;
// glslang makes every one two-dimensional.
void typeUntypedSamplers(const std::vector<Token>& tokens, std::vector<Edit>& edits) {
  std::map<std::string, std::string> kinds;  // sampler name -> "3D" or "CUBE"
  for (size_t i = 0; i + 2 < tokens.size(); ++i) {
    const std::string& call = tokens[i].text;
    if (tokens[i + 1].text != "(" || tokens[i + 2].kind != Token::Identifier) continue;
    // Comparing the prefix also catches variants such as tex3Dlod and tex3Dproj; the first
    // argument names the sampler.
    if (call.compare(0, 5, "tex3D") == 0) kinds[tokens[i + 2].text] = "3D";
    if (call.compare(0, 7, "texCUBE") == 0) kinds[tokens[i + 2].text] = "CUBE";
  }
  int braces = 0;
  for (size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i].text == "{") ++braces;
    if (tokens[i].text == "}") --braces;
    // Limited to global declarations. With `texCUBE(env, d)` in the program, `sampler env;`
    // becomes `samplerCUBE env;`, while a sampler without a 3D or cube lookup is not changed.
    if (braces != 0 || tokens[i].text != "sampler" || tokens[i].directive) continue;
    auto kind = kinds.find(tokens[i + 1].text);
    if (kind != kinds.end()) edits.push_back({tokens[i].offset, 7, "sampler" + kind->second});
  }
}

bool isMatrixType(const std::string& type) {
  if (type == "matrix") return true;
  static const char* kScalars[] = {"float", "half", "double", "int", "uint", "bool", "min16float"};
  for (const char* scalar : kScalars) {
    const std::string base = scalar;
    // Past the base, three characters must remain with "x" in the middle: "float4x4" passes,
    // "float4" does not.
    if (type.size() == base.size() + 3 && type.compare(0, base.size(), base) == 0 &&
        type[base.size() + 1] == 'x' && std::isdigit(static_cast<unsigned char>(type.back())))
      return true;
  }
  return false;
}

// glslang applies `#pragma pack_matrix` to every declaration of the program and drops the
// packing a typedef was declared with; Direct3D 9 applies the pragma to the declarations after
// it, and a typedef keeps its packing. So each global matrix declaration without its own
// packing is given the one in force, and the pragmas are blanked.
void spellMatrixPacking(const std::string& text, const std::vector<Token>& tokens,
                        bool rowMajorDefault, std::vector<Edit>& edits) {
  const char* kRow = "row_major";
  const char* kColumn = "column_major";
  std::string mode = rowMajorDefault ? kRow : kColumn;
  std::map<std::string, std::string> typedefs;  // matrix typedef name -> its packing
  int braces = 0, parens = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const Token& token = tokens[i];
    if (token.directive) {
      if (token.text == "pragma" && i + 4 < tokens.size() && tokens[i + 1].text == "pack_matrix" &&
          tokens[i + 3].directive) {
        const std::string& chosen = tokens[i + 3].text;
        if (chosen == kRow || chosen == kColumn) mode = chosen;
        const size_t hash = tokens[i - 1].offset;
        // On a last line without a line break, find gives npos and the end of the text is used
        // instead.
        const size_t end = std::min(text.find('\n', hash), text.size());
        edits.push_back({hash, end - hash, std::string(end - hash, ' ')});
      }
      continue;
    }
    if (token.text == "{") ++braces;
    if (token.text == "}") --braces;
    if (token.text == "(") ++parens;
    if (token.text == ")") --parens;
    // Parameters, locals and struct members are passed over; what remains is at global scope.
    if (braces != 0 || parens != 0 || token.kind != Token::Identifier) continue;
    auto typedefed = typedefs.find(token.text);
    if (!isMatrixType(token.text) && typedefed == typedefs.end()) continue;
    // The statement's words before the type: modifiers, or `typedef`.
    bool explicitPacking = false, isTypedef = false;
    std::string own;
    // The test comes before the decrement, so the unsigned index stops cleanly at 0. The walk ends
    // at the first token that is not a word, such as the semicolon of the previous statement.
    for (size_t at = i; at-- > 0;) {
      const std::string& word = tokens[at].text;
      if (tokens[at].kind != Token::Identifier || tokens[at].directive) break;
      if (word == kRow || word == kColumn) explicitPacking = true, own = word;
      isTypedef |= word == "typedef";
    }
    std::string packing = typedefed != typedefs.end() ? typedefed->second : mode;
    if (isTypedef) {
      // typedef [packing] type name: the name keeps the packing of its declaration.
      size_t name = i + 1;
      if (token.text == "matrix" && name < tokens.size() && tokens[name].text == "<")
        while (name < tokens.size() && tokens[name].text != ">") ++name;
      if (token.text == "matrix") ++name;
      if (name < tokens.size() && tokens[name].kind == Token::Identifier)
        typedefs[tokens[name].text] = explicitPacking ? own : packing;
      continue;
    }
    // A function's return type has no packing.
    const bool function = i + 2 < tokens.size() && tokens[i + 2].text == "(";
    // Length 0 inserts the packing directly before the type, after modifiers such as `uniform`.
    if (!explicitPacking && !function) edits.push_back({token.offset, 0, packing + " "});
  }
}

}  // namespace

// The offsets in `tokens` must fit `text`, so the tokens may come from a copy with blanked
// comments but not from one of another length. `helpers` is appended to, not cleared.
std::string rewriteForFrontEnd(const std::string& text, const std::vector<Token>& tokens,
                               bool rowMajorDefault, std::string& helpers) {
  std::vector<Edit> edits;
  blankEffectParts(text, tokens, edits);
  typeUntypedSamplers(tokens, edits);
  spellMatrixPacking(text, tokens, rowMajorDefault, edits);
  // glslang's lit multiplies n.h by the exponent; Direct3D 9 raises n.h to it, and only where
  // both n.l and n.h are positive.
  if (renameCalls(tokens, "lit", edits))
    helpers +=
        "float4 dx9_lit(float l, float h, float m) {\n"
        "  return float4(1, max(l, 0), (l > 0 && h > 0) ? pow(h, m) : 0, 1);\n"
        "}\n";
  // glslang finds normalize of one component ambiguous; it is the component's sign.
  if (renameCalls(tokens, "normalize", edits)) {
    helpers += "float dx9_normalize(float v) { return v / abs(v); }\n";
    // Every call was renamed, those on vectors included, so these overloads hand them on to the
    // intrinsic.
    for (const char* type : {"float2", "float3", "float4"})
      helpers += std::string(type) + " dx9_normalize(" + type + " v) { return normalize(v); }\n";
  }
  blankUniformConsts(tokens, edits);
  spellUnsignedInt(tokens, edits);
  expandMatrixSwizzles(text, tokens, edits);
  nestFlatInitialisers(text, tokens, edits);
  if (edits.empty()) return text;
  // An edit inside a blanked range has nothing left to change.
  std::vector<Edit> kept;
  // Only a strictly longer edit removes another, so two edits over the same range do not cancel
  // each other. An insertion at either edge of a longer edit counts as inside it.
  for (const Edit& edit : edits) {
    bool inside = false;
    for (const Edit& other : edits)
      inside |= &other != &edit && other.length > edit.length && other.offset <= edit.offset &&
                edit.offset + edit.length <= other.offset + other.length;
    if (!inside) kept.push_back(edit);
  }
  edits.swap(kept);
  // From the end, so that earlier offsets stay valid; an edit inside another is dropped.
  std::sort(edits.begin(), edits.end(),
            [](const Edit& a, const Edit& b) { return a.offset > b.offset; });
  std::string out = text;
  size_t limit = out.size();
  for (const Edit& edit : edits) {
    // `limit` is the start of the edit applied last. After one at 40, an edit covering 38 to 42
    // would reach into replaced text and is skipped.
    if (edit.offset + edit.length > limit) continue;
    out.replace(edit.offset, edit.length, edit.replacement);
    limit = edit.offset;
  }
  return out;
}

}  // namespace shadercc
