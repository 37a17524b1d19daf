/*
 * Builds shader expression trees: each function allocates a node, fills in its inputs, type and
 * flags, and returns it for use as an input elsewhere. Small helpers create the node, and the
 * arithmetic, modifier, lookup and tangent-space builders are composed from them. Lookups and
 * interpolants get a coordinate generator whose mode selects a vertex function body and whose
 * params are bound by position, so the order in each param list must match the ParamN names in
 * that body. A node may be an input in several places at once, so builders wrap their inputs and
 * do not modify them.
 */
#include "sl/sl_util.h"

#include "sl/shader_params.h"
#include "sl/sl_util_internal.h"
#include "sl/tex_coord_gen.h"

namespace SL {

namespace {

// These names and the literal line arguments below are handed to CNode as its source position. The
// numbers are fixed and do not follow the position of the code in this file.
const char* const UtilFile = ".\\sl_util";
const char* const UtilHeader = ".\\sl_util.h";

// The node is returned as a raw pointer; it gets an owner once it is stored in an operand or
// another smart pointer.
CNode* newNode(int line, int kind, int type = TypeFloat4, const char* file = UtilFile) {
  CNode* node = new CNode(file, line);
  node->kind = kind;
  node->type = type;
  return node;
}

// Wraps the input in a new node that takes over its type, or float4 when the input is null.
CNode* modifier(int line, CNode* input, int swizzle = SwizzleAuto) {
  CNode* node = newNode(line, KindModifier, input ? input->type : TypeFloat4);
  node->inputs.emplace_back(input, swizzle);
  return node;
}

// The flag goes on the wrapper, so other users of the same input still see it unflagged.
CNode* flagged(int line, CNode* input, bool CNode::*flag) {
  CNode* node = modifier(line, input);
  node->*flag = true;
  return node;
}

// Replaces the type that modifier copied from the input.
CNode* converted(int line, CNode* input, int type, int swizzle = SwizzleAuto) {
  CNode* node = modifier(line, input, swizzle);
  node->type = type;
  return node;
}

// A leaf without inputs, texture or params; the kind alone tells these nodes apart.
CNode* placeholder(int line, int kind) { return newNode(line, kind); }

// Modes 5 and 6 read the light position as Param0 and the viewer as Param1, so the order is fixed.
TParamList lightAndViewer() { return {new CShaderParamLightPos, new CShaderParamLocalViewer}; }

// The viewer is Param0 and the rows are Param1 to Param3, as mode 21 expects.
TParamList viewerAndNormalRows() {
  return {new CShaderParamLocalViewer, new CShaderParamNormalModelRow(0),
          new CShaderParamNormalModelRow(1), new CShaderParamNormalModelRow(2)};
}

// The four rows are Param0 to Param3 and the scale is Param4 in modes 24 and 30.
TParamList mvpRowsAnd(CShaderParam* scale) {
  return {new CShaderParamMVPRow(0), new CShaderParamMVPRow(1), new CShaderParamMVPRow(2),
          new CShaderParamMVPRow(3), scale};
}

// The value sits in the constant's fourth component, and alpha() narrows the node to a scalar.
CNode* scalarConstant(float w) { return alpha(constantNode(0, 0, 0, w)); }

// scale (weight f + 1 - weight) as mad(f, weight scale, (1 - weight) scale).
CNode* weighted(CNode* f, float scale, float weight) {
  // With scale 2 and weight 0.75 this is f * 1.5 + 0.5, so f = 1 gives 2 and f = 0 gives 0.5.
  return mad(f, scalarConstant(weight * scale), scalarConstant((1 - weight) * scale));
}

}  // namespace

// ---- parameters and operators ----

CNode* constantNode(float r, float g, float b, float a) {
  CNode* node = newNode(12, KindParam);
  node->params.push_back(new CShaderParamConstant(r, g, b, a));
  return node;
}

CNode* constantNode(float x) { return constantNode(x, x, x, x); }

CNode* makeConstantColor(float r, float g, float b, float a) { return constantNode(r, g, b, a); }

// The node's list takes the param as its only entry.
CNode* paramNode(CShaderParam* param) {
  CNode* node = newNode(217, KindParam, TypeFloat4, UtilHeader);
  node->params.push_back(param);
  return node;
}

// Derives the result type from the operand swizzles and not from the input nodes' types, so a
// caller can narrow an operand by its swizzle.
CNode* binaryOpNode(int operation, const CNodeOperand& a, const CNodeOperand& b, bool sat) {
  CNode* node = newNode(72, KindOperator);
  node->operation = operation;
  node->saturate = sat;
  node->inputs = {a, b};
  int ta = swizzleType(a.swizzle), tb = swizzleType(b.swizzle);
  switch (operation) {
    case OpMul:
      node->type = broadcastType(ta, tb);
      break;
    case OpDot3:
    // A dot product is a scalar however wide its operands are.
    case OpDot4:
      node->type = TypeScalar;
      break;
    case OpCross:
      node->type = TypeFloat3;
      break;
    // Addition and subtraction end up here.
    default:
      node->type = widestType(ta, tb);
      break;
  }
  return node;
}

CNode* ternaryOpNode(int operation, const CNodeOperand& a, const CNodeOperand& b,
                     const CNodeOperand& c, bool sat) {
  CNode* node = newNode(38, KindOperator);
  node->operation = operation;
  node->saturate = sat;
  node->inputs = {a, b, c};
  int ta = swizzleType(a.swizzle), tb = swizzleType(b.swizzle), tc = swizzleType(c.swizzle);
  switch (operation) {
    case OpMad:
      // Typed like a product followed by a sum, the same rules binaryOpNode applies to the two
      // steps.
      node->type = widestType(broadcastType(ta, tb), tc);
      break;
    case OpLerp:
      // c is the blend weight and multiplies both ends, so it is combined with each of their types
      // first.
      node->type = widestType(broadcastType(ta, tc), broadcastType(tb, tc));
      break;
    case OpCmp:
      // The first operand only makes the choice, so its type has no say in the result.
      node->type = broadcastType(tb, tc);
      break;
    // Other operations keep the float4 that newNode set.
    default:
      break;
  }
  return node;
}

CNode* binaryOp(int operation, CNode* a, CNode* b, bool sat) {
  return binaryOpNode(operation, CNodeOperand(a, SwizzleAuto), CNodeOperand(b, SwizzleAuto), sat);
}

CNode* ternaryOp(int operation, CNode* a, CNode* b, CNode* c, bool sat) {
  return ternaryOpNode(operation, CNodeOperand(a, SwizzleAuto), CNodeOperand(b, SwizzleAuto),
                       CNodeOperand(c, SwizzleAuto), sat);
}

CNode* mul(CNode* a, CNode* b) { return binaryOp(OpMul, a, b, false); }
CNode* add(CNode* a, CNode* b) { return binaryOp(OpAdd, a, b, false); }
CNode* sub(CNode* a, CNode* b) { return binaryOp(OpSub, a, b, false); }
CNode* dp3(CNode* a, CNode* b) { return binaryOp(OpDot3, a, b, false); }
// Saturates within the dot product node itself, where saturate() would add a wrapper.
CNode* dp3Sat(CNode* a, CNode* b) { return binaryOp(OpDot3, a, b, true); }
CNode* mad(CNode* a, CNode* b, CNode* c) { return ternaryOp(OpMad, a, b, c, false); }

// The result is float3 whatever the type of v.
CNode* normalize(CNode* v) {
  CNode* node = newNode(872, KindOperator, TypeFloat3);
  node->operation = OpNormalize;
  node->inputs.emplace_back(v, SwizzleAuto);
  return node;
}

// Computes i - 2 (i.n) n, which needs n at unit length. For i = (0, 0, -1) and n = (0, 0, 1) the
// dot product is -1, the scaled product (0, 0, 2), and the sum (0, 0, 1).
CNode* reflect(CNode* i, CNode* n) { return mad(mul(dp3(i, n), n), constantNode(-2), i); }

// Computes 2 (e.n) n - (n.n) e, which keeps the right direction when n is not unit length; only
// the length grows, by n.n. For e = (1, 0, 1) and n = (0, 0, 2) it gives (-4, 0, 4), four times
// the mirrored (-1, 0, 1).
CNode* reflectVector(CNode* e, CNode* n) {
  return mad(dp3(n, n), negate(e), mul(scale2x(dp3(e, n)), n));
}

// Built as a + f (b - a) from three plain nodes, not from OpLerp. f = 0 gives a and f = 1 gives b.
CNode* lerp(CNode* a, CNode* b, CNode* f) { return add(a, mul(f, sub(b, a))); }

// ---- modifiers and conversions ----

CNode* negate(CNode* n) { return flagged(390, n, &CNode::negate); }

CNode* complement(CNode* n) { return flagged(401, n, &CNode::complement); }

CNode* saturate(CNode* n) { return flagged(412, n, &CNode::saturate); }

// The scale is a code and not a bool, so flagged() cannot set it.
CNode* scale2x(CNode* n) {
  CNode* node = modifier(423, n);
  node->scale = ScaleX2;
  return node;
}

CNode* biasX2(CNode* n) { return flagged(434, n, &CNode::biasX2); }

// rgb and alpha change the type and leave the swizzle automatic, while red, green and blue name
// their component.
CNode* rgb(CNode* n) { return converted(786, n, TypeFloat3); }
CNode* alpha(CNode* n) { return converted(796, n, TypeScalar); }
CNode* red(CNode* n) { return converted(806, n, TypeScalar, SwizzleX); }
CNode* green(CNode* n) { return converted(817, n, TypeScalar, SwizzleY); }
CNode* blue(CNode* n) { return converted(828, n, TypeScalar, SwizzleZ); }

// ---- vectors and lookups ----

CNode* combineXYZW(CNode* a, CNode* b, CNode* c, CNode* d) {
  CNode* node = newNode(125, KindVector);
  CNode* components[4] = {a, b, c, d};
  // The last non-null argument sets the width, so arguments must be filled from the left: a null
  // before it would become an operand with no node.
  int count = d ? 4 : c ? 3 : b ? 2 : 1;
  // Input i supplies its own component i: a gives x, b gives y. This relies on the codes from
  // SwizzleX to SwizzleW being consecutive.
  for (int i = 0; i < count; ++i) node->inputs.emplace_back(components[i], SwizzleX + i);
  return node;
}

// The colour is passed three times because each position takes a different component of it. A null
// alphaNode leaves a three-component vector.
CNode* separateAlpha(CNode* colour, CNode* alphaNode) {
  return combineXYZW(colour, colour, colour, alphaNode);
}

CNode* texLookup(CShaderTexture* texture, unsigned channel) {
  CNode* node = generatorNode(147, KindLookup, TypeFloat4, texture, 1, int(channel), {});
  // generatorNode stamps the .cpp name, so it is replaced here.
  node->sourceFile = UtilHeader;
  return node;
}

// The coordinates come from another node's result, so there is no generator, unlike in texLookup.
CNode* dependentTexLookup(CNode* coordinates, CShaderTexture* texture) {
  CNode* node = newNode(725, KindDependentLookup);
  node->texture = texture;
  node->inputs.emplace_back(coordinates, SwizzleAuto);
  return node;
}

CNode* projectiveTexLookup(CNode* coordinates, CShaderTexture* texture) {
  CNode* node = newNode(740, KindProjectiveLookup);
  node->texture = texture;
  node->inputs.emplace_back(coordinates, SwizzleAuto);
  return node;
}

CNode* reflectLookup(CShaderTexture* texture) {
  return generatorNode(283, KindLookup, TypeFloat4, texture, 21, 0, viewerAndNormalRows());
}

CNode* refractLookup(CShaderTexture* texture, float eta) {
  TParamList params = viewerAndNormalRows();
  // Mode 20 reads this constant as Param0, so it goes in front and moves the viewer to Param1 and
  // the rows to Param2 to Param4. An eta of 0.5 gives (0, 0.5, 0.25, 0.75).
  params.insert(params.begin(), new CShaderParamConstant(0, eta, eta * eta, 1 - eta * eta));
  return generatorNode(262, KindLookup, TypeFloat4, texture, 20, 0, params);
}

CNode* screenProjectTex(CShaderTexture* texture, CShaderParam* scale) {
  return generatorNode(446, KindLookup, TypeFloat4, texture, 24, 0, mvpRowsAnd(scale), true);
}

CNode* screenProjectTexDistorted(CShaderTexture* texture, float k, CShaderParam* scale) {
  CNode* node = screenProjectTex(texture, scale);
  // The cast holds because generatorNode creates no other generator class. The generator was made
  // just now for this node, so changing it affects no other.
  auto* generator = static_cast<CTexCoordGenStd*>(node->generator.get());
  // Mode 30 starts with the same projection as mode 24, then shifts x and y by Param5 and Param6
  // times w. These are the two params appended below, row 0 first.
  generator->mode = 30;
  CShaderParam* shared = new CShaderParamConstant(k, k, k, 0);
  generator->params.push_back(
      new CShaderParamMultiply(new CShaderParamNormalModelViewRow(0), shared));
  generator->params.push_back(
      new CShaderParamMultiply(new CShaderParamNormalModelViewRow(1), shared));
  return node;
}

// Gives the coordinates of screenProjectTex as a value, without a lookup.
CNode* screenProjectTexCoord(CShaderParam* scale) {
  return generatorNode(486, KindInterpolant, TypeFloat3, nullptr, 24, 0, mvpRowsAnd(scale), true);
}

// ---- geometric vectors ----

CNode* tangentSpaceHalfVectorNode(CShaderTexture* texture, int mode) {
  return geometricVector(627, texture, unsigned(mode), lightAndViewer());
}

// Mode 6 leaves the sum of the two unit vectors at its own length; mode 5, used below, normalizes
// it at each vertex.
CNode* tangentSpaceHalfVector(CShaderTexture* texture) {
  return tangentSpaceHalfVectorNode(texture, 6);
}

CNode* normalizedTangentSpaceHalfVector(CShaderTexture* texture) {
  return tangentSpaceHalfVectorNode(texture, 5);
}

CNode* vertexPosition() {
  return generatorNode(618, KindInterpolant, TypeFloat3, nullptr, 0, 0, {});
}

CNode* vertexTexCoord(unsigned channel) {
  return generatorNode(508, KindInterpolant, TypeFloat3, nullptr, 1, int(channel), {});
}

// ---- tangent space ----

namespace {

template <class TRowParam>
CNode* tangentRow(int line, int row, float bumpiness) {
  // Mode 22 is mode 26 without the factor, so the common case saves a constant. Otherwise tangent
  // and binormal are multiplied by the bumpiness and the normal is not: 2 doubles the tilt, and 0
  // leaves the normal's share alone.
  if (bumpiness == 1)
    return generatorNode(line, KindInterpolant, TypeFloat3, nullptr, 22, 0, {new TRowParam(row)});
  return generatorNode(line, KindInterpolant, TypeFloat3, nullptr, 26, 0,
                       {new TRowParam(row), new CShaderParamConstant(bumpiness, 0, 0, 0)});
}

}  // namespace

CNode* tangentToWorldRow(int row, float bumpiness) {
  return tangentRow<CShaderParamNormalModelRow>(298, row, bumpiness);
}

CNode* tangentToViewRow(int row, float bumpiness) {
  return tangentRow<CShaderParamNormalModelViewRow>(319, row, bumpiness);
}

// Each component is the dot product of one interpolated row with v, and all three share the node
// v.
CNode* tangentToWorld(CNode* v, float bumpiness) {
  return combineXYZW(dp3(tangentToWorldRow(0, bumpiness), v),
                     dp3(tangentToWorldRow(1, bumpiness), v),
                     dp3(tangentToWorldRow(2, bumpiness), v));
}

// Only x and y are produced, with y negated, so the result has two components.
CNode* tangentToViewXY(CNode* v, float bumpiness) {
  return combineXYZW(dp3(tangentToViewRow(0, bumpiness), v),
                     negate(dp3(tangentToViewRow(1, bumpiness), v)));
}

// ---- colours and placeholders ----

CNode* vertexColor0() { return placeholder(857, KindVertexColor0); }
CNode* vertexColor1() { return placeholder(864, KindVertexColor1); }
CNode* diffuseAlphaPlaceholder() { return placeholder(883, KindDiffuseAlphaPlaceholder); }
CNode* normalPlaceholder() { return placeholder(891, KindNormalPlaceholder); }
CNode* diffusePlaceholder() { return placeholder(899, KindDiffusePlaceholder); }
CNode* ambientPlaceholder() { return placeholder(907, KindAmbientPlaceholder); }

// ---- Fresnel ----

CNode* fresnelFromTerm(CNode* f, float scale, float weight, bool fromNormal) {
  // The exact comparisons catch plain literal arguments, and f comes back without a new node
  // around it.
  if (weight == 1 && scale == 1) return f;
  if (weight == 1 && !fromNormal) return mul(f, scalarConstant(scale));
  // Also reached with weight 1 when the term came from a normal; the added part is then 0.
  return weighted(f, scale, weight);
}

// ---- shared pieces ----

CNode* generatorNode(int line, int kind, int type, CShaderTexture* texture, unsigned mode,
                     int index, const TParamList& params, bool projective) {
  CNode* node = newNode(line, kind, type);
  node->texture = texture;
  auto* generator = new CTexCoordGenStd(mode, index);
  generator->projective = projective;
  // Position in this list is what binds a param: entry i is ParamN with N = i in the body.
  generator->params = params;
  // From here the node's smart pointer owns the generator.
  node->generator = generator;
  return node;
}

CNode* geometricVector(int line, CShaderTexture* texture, unsigned mode, const TParamList& params,
                       int index) {
  // With a texture the vector serves as lookup coordinates and the result is the float4 texel.
  // Without one the interpolated vector itself is the result, as float3.
  if (texture) return generatorNode(line, KindLookup, TypeFloat4, texture, mode, index, params);
  return generatorNode(line, KindInterpolant, TypeFloat3, nullptr, mode, index, params);
}

}  // namespace SL
