// The HLSL expression text of each node kind.
#include <map>
#include <stdexcept>
#include <string>

#include "sl/hlsl_context.h"
#include "sl/node.h"
#include "util/base/trace.h"

namespace SL {

namespace {

const char* typeName(int type) {
  switch (type) {
    case TypeFloat4:
      return "float4";
    case TypeFloat3:
      return "float3";
    default:
      return "float";
  }
}

// Nodes made by scripts carry no source position.
std::string where(const CNode& node) {
  // Error messages append this directly after their text, so the leading space belongs to it and
  // an unknown position adds nothing.
  if (node.sourceFile.empty()) return std::string();
  return Util::formatString(" (node made at %s:%d)", node.sourceFile.c_str(), node.sourceLine);
}

// Finds the number by pointer, not by equality, so the key has to be the very object that was
// entered in the map. A missing key throws rather than falling back to 0, which would silently
// bind the expression to another object's register.
template <class TKey>
int numberOf(const std::map<const TKey*, int>& numbers, const TKey* key, const char* what,
             const CNode& node) {
  auto found = numbers.find(key);
  if (found == numbers.end())
    throw std::logic_error(std::string("shade tree: ") + what + " without a number" + where(node));
  return found->second;
}

// Covers both a list that is too short and an empty slot within it, so callers may dereference the
// returned operand's node.
const CNodeOperand& inputAt(const CNode& node, std::size_t i) {
  if (i >= node.inputs.size() || !node.inputs[i].node)
    throw std::logic_error(Util::formatString("shade tree: input %u missing", unsigned(i)) +
                           where(node));
  return node.inputs[i];
}

// Applies the operand's swizzle to s, the text its node emitted. The wanted type t matters only
// for the full swizzle, where a scalar reader takes w. Single components depend on the node's own
// type instead: Y of a float3 text "e" gives "e.y", while a scalar "e" stays as it is.
std::string selectComponents(const CNodeOperand& operand, const std::string& s, int t) {
  int nodeType = operand.node->type;
  switch (operand.swizzle) {
    case SwizzleXYZW:
      return t == TypeScalar ? s + ".w" : "toFloat4(" + s + ")";
    case SwizzleXYZ:
      return "toFloat3(" + s + ")";
    case SwizzleX:
    case SwizzleY:
    case SwizzleZ: {
      static const char* const Components[] = {".x", ".y", ".z"};
      return nodeType == TypeScalar ? s : s + Components[operand.swizzle - SwizzleX];
    }
    case SwizzleW:
      if (nodeType == TypeFloat4) return s + ".w";
      if (nodeType == TypeScalar) return s;
      // A float3 has no w: the text would not compile.
      throw std::invalid_argument("shade tree: the w component of a float3 node is read" +
                                  where(*operand.node));
    default:
      throw std::invalid_argument(
          Util::formatString("shade tree: swizzle code %d", operand.swizzle) +
          where(*operand.node));
  }
}

// Converts to the type the reader asked for. The scalar case appends ".x" even to text that is
// already scalar, which HLSL accepts, so "e.y" becomes "e.y.x" with the same value.
std::string deliverAs(const std::string& r, int t) {
  switch (t) {
    case TypeFloat4:
      return "toFloat4(" + r + ")";
    case TypeFloat3:
      return "toFloat3(" + r + ")";
    default:
      return r + ".x";
  }
}

// The node first appends the declarations it needs to statements and leaves only its expression in
// s. That order puts the variables ahead of the statement that will use the returned text.
std::string operandOf(const CNodeOperand& operand, int t, CHlslContext& ctx,
                      std::string& statements) {
  std::string s;
  operand.node->emitHlsl(s, ctx, statements);
  return deliverAs(selectComponents(operand, s, t), t);
}

// "<type> var<n> = <text>;\n"
void declareVariable(std::string& statements, const char* type, unsigned number,
                     const std::string& text) {
  statements += Util::formatString("%s var%u = ", type, number);
  statements += text;
  statements += ";\n";
}

// The scale code indexes the table directly, so the entries must follow the order of the scale
// constants and end at ScaleEighth. A code outside the range leaves the expression unscaled.
const char* scalePrefix(int scale) {
  static const char* const Prefixes[] = {
      "", "2.f * ", "4.f * ", "8.f * ", "(1.f / 2.f) * ", "(1.f / 4.f) * ", "(1.f / 8.f) * "};
  if (scale < 0 || scale > ScaleEighth) return "";
  return Prefixes[scale];
}

}  // namespace

std::string operandText(const CNode& node, std::size_t i, int t, CHlslContext& ctx,
                        std::string& statements) {
  return operandOf(inputAt(node, i), t, ctx, statements);
}

// Replaces the content of out but appends to statements, which is shared by the whole tree. The
// node's modifiers are put around its finished expression, so they apply to the result and not to
// its operands.
std::string& CNode::emitHlsl(std::string& out, CHlslContext& ctx, std::string& statements) {
  emitOwnExpression(out, ctx, statements);
  wrapExpression(out);
  return out;
}

std::string& CNode::emitOwnExpression(std::string& out, CHlslContext& ctx,
                                      std::string& statements) {
  switch (kind) {
    case KindParam:
      if (params.empty() || !params[0])
        throw std::logic_error("shade tree: parameter node without a parameter" + where(*this));
      out = Util::formatString("Param%d",
                               numberOf(ctx.psParamIndex, params[0].get(), "parameter", *this));
      break;
    case KindOperator:
      out = emitOperator(ctx, statements);
      break;
    case KindInterpolant:
      out = emitInterpolant(ctx);
      break;
    case KindVector:
      out = emitVector(ctx, statements);
      break;
    case KindModifier:
      // The input is delivered in this node's own type; any change of value comes from the flags
      // that wrapExpression applies afterwards.
      out = "(" + operandText(*this, 0, type, ctx, statements) + ")";
      break;
    case KindVertexColor0:
      out = "input.VertexColor0";
      break;
    case KindVertexColor1:
      out = "input.VertexColor1";
      break;
    case KindLookup:
    case KindDependentLookup:
    case KindProjectiveLookup:
      out = emitLookup(ctx, statements);
      break;
    default:
      out.clear();
      break;
  }
  return out;
}

std::string CNode::emitOperator(CHlslContext& ctx, std::string& statements) {
  switch (operation) {
    case OpLerp:
    case OpMad:
    case OpCmp:
      return emitThroughTemporaries(3, type, ctx, statements);
    case OpNormalize:
    case OpLength:
      return std::string(operationName(operation)) + "(" +
             operandText(*this, 0, TypeFloat3, ctx, statements) + ")";
    // Dot products fix the operand width by the operation, because the node's own type describes
    // the result and not the vectors being multiplied.
    case OpDot4:
      return emitThroughTemporaries(2, TypeFloat4, ctx, statements);
    case OpDot3:
      return emitThroughTemporaries(2, TypeFloat3, ctx, statements);
    case OpPow: {
      // The second operand is emitted before the first, so its declarations come earlier in
      // statements and take the lower variable numbers. The call still lists them in the usual
      // order.
      std::string b = operandText(*this, 1, TypeScalar, ctx, statements);
      std::string a = operandText(*this, 0, TypeScalar, ctx, statements);
      return "pow(" + a + ", " + b + ")";
    }
    case OpMul:
    case OpAdd:
    case OpSub:
    case OpMin:
    case OpMax:
    case OpCross:
      return emitThroughTemporaries(2, type, ctx, statements);
    default:
      return std::string();
  }
}

// Stores each operand in a variable and returns a call on those variables. With nextVariable at 5
// and two operands, var5 and var6 are reserved; a nested two-operand node then takes var7 and
// var8, and the result reads "name(var5, var6)".
std::string CNode::emitThroughTemporaries(unsigned operands, int operandType, CHlslContext& ctx,
                                          std::string& statements) {
  // Numbers are reserved before the operands write theirs, so theirs come higher.
  unsigned first = ctx.nextVariable;
  ctx.nextVariable += operands;
  std::string call = std::string(operationName(operation)) + "(";
  for (unsigned i = 0; i < operands; ++i) {
    // The operand's text is worked out before declareVariable runs, so nested declarations land in
    // statements ahead of this one, even though their numbers are higher.
    declareVariable(statements, typeName(operandType), first + i,
                    operandText(*this, i, operandType, ctx, statements));
    call += Util::formatString(i == 0 ? "var%u" : ", var%u", first + i);
  }
  return call + ")";
}

std::string CNode::emitInterpolant(const CHlslContext& ctx) const {
  int n = numberOf(ctx.texCoordIndex, generator.get(), "interpolator", *this);
  // Without ps20 no division is written here, even for a projective generator; CProgramBuild
  // patches the compiled texcrd instructions for that case instead.
  if (!ctx.ps20) return Util::formatString("toFloat3(input.TexCoord%d)", n);
  // A scalar node also takes the width of 4; only float3 narrows it.
  int width = type == TypeFloat3 ? 3 : 4;
  if (generator->projective)
    return Util::formatString("(toFloat%d(input.TexCoord%d) / input.TexCoord%d.z)", width, n, n);
  return Util::formatString("toFloat%d(input.TexCoord%d)", width, n);
}

std::string CNode::emitVector(CHlslContext& ctx, std::string& statements) {
  // Recognises x, y and z of one node followed by the w of some node. The colour is then written
  // once as a float3 instead of three times, which matters because each emission repeats the
  // node's whole subtree and its declarations.
  bool separateAlpha = inputs.size() == 4 && inputs[0].node && inputs[0].node == inputs[1].node &&
                       inputs[0].node == inputs[2].node && inputs[0].swizzle == SwizzleX &&
                       inputs[1].swizzle == SwizzleY && inputs[2].swizzle == SwizzleZ &&
                       inputs[3].swizzle == SwizzleW;
  if (separateAlpha) {
    std::string a = operandText(*this, 3, TypeScalar, ctx, statements);
    CNodeOperand colour(inputs[0].node, SwizzleXYZ);
    std::string c = operandOf(colour, TypeFloat3, ctx, statements);
    return "toSeparateAlpha(" + c + ", " + a + ")";
  }
  std::string e = "float4(";
  // Exactly four components are written: absent inputs become "0.f" and inputs past the fourth are
  // ignored.
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0) e += ", ";
    if (i < inputs.size() && inputs[i].node)
      e += operandOf(inputs[i], TypeScalar, ctx, statements);
    else
      e += "0.f";
  }
  return e + ")";
}

std::string CNode::emitLookup(CHlslContext& ctx, std::string& statements) {
  int sampler = 0;
  if (texture) sampler = numberOf(ctx.samplerIndex, texture.get(), "sampler", *this);
  std::string coordinates;
  bool projectiveCoordinates = kind == KindProjectiveLookup;
  if (kind == KindLookup) {
    // The interpolator is passed at its declared width, without a toFloat conversion, and the
    // generator decides whether the lookup is projective.
    coordinates = Util::formatString(
        "input.TexCoord%d", numberOf(ctx.texCoordIndex, generator.get(), "interpolator", *this));
    projectiveCoordinates = generator->projective;
  } else {
    // A projective lookup needs all four components, since tex2Dproj divides by the last one; a
    // dependent lookup is given three.
    coordinates = operandText(*this, 0, kind == KindDependentLookup ? TypeFloat3 : TypeFloat4, ctx,
                              statements);
  }
  std::string function;
  if (texture) {
    switch (texture->getTextureType()) {
      case TextureType2D:
      case TextureTypeRenderable2D:
        // Only the 2D types have a projective form here; cube and volume lookups ignore the flag.
        function = projectiveCoordinates ? "tex2Dproj" : "tex2D";
        break;
      case TextureTypeCube:
      case TextureTypeRenderableCube:
        function = "texCUBE";
        break;
      default:
        function = "tex3D";
        break;
    }
  }
  return function + "(" + Util::formatString("Sampler%d", sampler) + ", " + coordinates + ")";
}

// The order is part of the result. With biasX2, negate and complement set, "e" becomes "(1 -
// (-biasX2(e)))". Saturation comes before the scale, so a saturated value scaled by 2 can still
// reach 2.
void CNode::wrapExpression(std::string& e) const {
  if (biasX2) e = "biasX2(" + e + ")";
  if (negate) e = "-" + e;
  if (complement) e = "(1 - (" + e + "))";
  if (saturate) e = "saturate(" + e + ")";
  if (type == TypeFloat4)
    e = "toFloat4(" + e + ")";
  else if (type == TypeFloat3)
    e = "toFloat3(" + e + ")";
  // The product is left without parentheses. A component appended later binds to the right-hand
  // factor, as in "2.f * toFloat3(e).y", which is still the scaled component because the scale is
  // uniform.
  e = scalePrefix(scale) + e;
}

}  // namespace SL
