/*
 * Produces the vertex shader text that computes texture coordinates, then answers questions about
 * it by searching that text. A generator's mode selects a body, in which Param0, Param1 and so on
 * stand for positions in the param list. writeVertexCode adds the expressions of params that are
 * themselves computed from the vertex, and the two queries after it scan the result for vertex
 * field names, so a new body needs no separate list of the fields it uses. Equality also works on
 * the text, together with the params and the matrix. Serializing writes the shared fields first
 * and the mode and index after them.
 */
#include "sl/tex_coord_gen.h"

#include <cctype>
#include <cstring>

#include "sl/shader_params.h"
#include "sl/sl_stream.h"
#include "util/base/trace.h"

namespace SL {

namespace {

// The vertex function bodies, by mode. Modes 1 and 11 format theirs with the set index.
const char* const Bodies[CTexCoordGenStd::NumModes] = {
    /* 0 */ "return vertex.Position;",
    /* 1 */ "return toVector4(vertex.TexCoord%d);",
    /* 2 */
    "float4 delta =  vertex.Position - Param0; \n\t\t\t\t   delta.x *= Param1.x; \n\t\t\t\t   "
    "delta.y *= Param1.y; \n\t\t\t\t   delta.z *= Param1.z; \n\t\t\t\t   return delta; \n",
    /* 3 */
    "float3 L = normalize(toVector3(Param0 - vertex.Position));                 \n\t\t\t\t    "
    "float3 B = cross(vertex.Normal, vertex.Tangent);                            "
    "\n\t\t\t\t\treturn float4(dot(L, vertex.Tangent), dot(L, B), dot(L, vertex.Normal), 1); \n",
    /* 4 */
    "float3 L = toVector3(Param0 - vertex.Position);                            \n\t\t\t\t    "
    "float3 B = cross(vertex.Normal, vertex.Tangent);                            "
    "\n\t\t\t\t\treturn float4(dot(L, vertex.Tangent), dot(L, B), dot(L, vertex.Normal), 1); \n",
    /* 5 */
    "float3 L = normalize(toVector3(Param0 - vertex.Position));                 \n\t\t\t\t    "
    "float3 V = normalize(toVector3(Param1 - vertex.Position));                 \n\t\t\t\t\tfloat3 "
    "H = normalize(L + V);                                                \n\t\t\t\t    float3 B = "
    "cross(vertex.Normal, vertex.Tangent);                            \n\t\t\t\t\treturn "
    "float4(dot(H, vertex.Tangent), dot(H, B), dot(H, vertex.Normal), 1); \n",
    /* 6 */
    "float3 L = normalize(toVector3(Param0 - vertex.Position));                  \n\t\t\t\t    "
    "float3 V = normalize(toVector3(Param1 - vertex.Position));                  "
    "\n\t\t\t\t\tfloat3 H = L + V;\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\n\t\t\t\t    float3 B = "
    "cross(vertex.Normal, vertex.Tangent);                            \n\t\t\t\t\treturn "
    "float4(dot(H, vertex.Tangent), dot(H, B), dot(H, vertex.Normal), 1); \n",
    /* 7 */ "return Param0 - vertex.Position; \n",
    /* 8 */ "return normalize(Param0 - vertex.Position); \n",
    /* 9 */ "return toVector4(vertex.Normal); \n",
    /* 10 */ "return toVector4(vertex.Tangent); \n",
    /* 11 */ "return toVector4(vertex.TexCoord%d) + Param0;\n",
    /* 12 */ "return toVector4(vertex.Position) * Param0;\n",
    /* 13 */ "return toVector4(vertex.Position) + Param0;\n",
    /* 14 */ "return toVector4(vertex.Position) * Param0 + Param1;\n",
    /* 15 */
    "return float4(dot(vertex.Position, Param0),  \n\t\t\t\t                  dot(vertex.Position, "
    "Param1),  \n\t\t\t\t\t\t\t\t  dot(vertex.Position, Param2),  \n\t\t\t\t\t\t\t\t  "
    "dot(vertex.Position, Param3)); \n",
    /* 16 */
    "float4 outputPos = mul(MVP, vertex.Position); \n\t\t\t\t    return float4(dot(outputPos, "
    "Param0),   \n\t\t\t\t\t              dot(outputPos, Param1),   \n\t\t\t\t\t\t\t\t  "
    "dot(outputPos, Param2),   \n\t\t\t\t\t\t\t\t  dot(outputPos, Param3));  \n",
    /* 17 */
    "return float4(dot(vertex.Normal, Param0),  \n\t\t\t\t                  dot(vertex.Normal, "
    "Param1),  \n\t\t\t\t\t\t\t\t  dot(vertex.Normal, Param2),  \n\t\t\t\t\t\t\t\t  "
    "dot(vertex.Normal, Param3)); \n",
    /* 18 */
    "return float4(dot(vertex.Normal, Param0),  \n\t\t\t\t                  dot(vertex.Normal, "
    "Param1),  \n\t\t\t\t\t\t\t\t  0.f,                         \n\t\t\t\t\t\t\t\t  0.f);          "
    "              \n",
    /* 19 */
    "return float4(0.5 * dot(vertex.Normal, Param0) + 0.5,  \n\t\t\t\t                  0.5 * "
    "dot(vertex.Normal, Param1) + 0.5,  \n\t\t\t\t\t\t\t\t  0.f,                         "
    "\n\t\t\t\t\t\t\t\t  0.f);                        \n",
    /* 20 */
    "float3 I = normalize(vertex.Position - toVector3(Param1)); \n\t\t\t\t    float3 IdotN = "
    "dot(I, vertex.Normal); \n\t\t\t\t\tfloat neta = Param0.y; \n\t\t\t\t\tfloat T = IdotN * "
    "IdotN; \n\t\t\t\t\tT = - Param0.z * T + Param0.w; \n\t\t\t\t\tT = sqrt(T); \n\t\t\t\t\tfloat3 "
    "k = neta * IdotN + T; \n\t\t\t\t\tfloat3 R = normalize(neta * I - k * vertex.Normal); "
    "\n\t\t\t\t\treturn float4(dot(R, toVector3(Param2)), dot(R, toVector3(Param3)), dot(R, "
    "toVector3(Param4)), 0.f); ",
    /* 21 */
    "float3 r = reflect(normalize(vertex.Position - toVector3(Param0)), vertex.Normal); "
    "\n\t\t\t\t\treturn float4(dot(r, Param1), dot(r, Param2), dot(r, Param3), 0.f);",
    /* 22 */
    "float3 B = cross(vertex.Normal, vertex.Tangent); \n\t\t\t\t    return "
    "float4(dot(vertex.Tangent, Param0), dot(B, Param0), dot(vertex.Normal, Param0), 0.f);",
    /* 23 */
    "float4 L = toVector4(toVector3(Param0) - vertex.Position); \n\t\t\t\t    return float4(dot(L, "
    "Param1),  dot(L, Param2), dot(L, Param3), 0.f);",
    /* 24 */
    "float4 v = float4(dot(vertex.Position, Param0), \n\t\t\t\t\t\t\t\t     dot(vertex.Position, "
    "Param1), \n\t\t\t\t\t\t\t\t\t dot(vertex.Position, Param2), \n\t\t\t\t\t\t\t\t\t "
    "dot(vertex.Position, Param3)); \n\t\t\t\t  return float4(Param4.y * v.x + v.w * "
    "Param4.z,\n\t\t\t\t\t            Param4.y * - v.y + v.w  * Param4.w, \n\t\t\t\t\t\t\t\tv.w * "
    "Param4.x, \n\t\t\t\t\t\t\t\tv.w * Param4.x);",
    /* 25 */
    "float3 L = normalize(toVector3(Param0 - vertex.Position));                 \n\t\t\t\t    "
    "float3 B = cross(vertex.Normal, vertex.Tangent);                            "
    "\n\t\t\t\t\treturn float4(dot(L, vertex.Tangent), dot(L, B), dot(L, vertex.Normal), 1); \n",
    /* 26 */
    "float3 B = cross(vertex.Normal, vertex.Tangent); \n\t\t\t\t    return float4(dot(Param1.x * "
    "vertex.Tangent, Param0), dot(Param1.x * B, Param0), dot(vertex.Normal, Param0), 0.f);",
    /* 27 */ "return normalize(vertex.Position);",
    /* 28 */
    "float3 L = toVector3(Param0 - vertex.Position);                            \n\t\t\t\t    "
    "float3 B = cross(vertex.Normal, vertex.Tangent);                            "
    "\n\t\t\t\t\treturn float4(dot(L, vertex.Tangent), dot(L, B), dot(L, vertex.Normal), 1); \n",
    /* 29 */
    "float3 L = normalize(toVector3(Param0 - vertex.Position));                  \n\t\t\t\t    "
    "float3 V = normalize(toVector3(Param1 - vertex.Position));                  "
    "\n\t\t\t\t\tfloat3 H = normalize(L + V);\t\t\t\t\t\t\t\t\t\t\t\t\n\t\t\t\t\treturn "
    "toVector4(H); \n",
    /* 30 */
    "float4 v = float4(dot(vertex.Position, Param0), \n\t\t\t\t\t\t\t\t     dot(vertex.Position, "
    "Param1), \n\t\t\t\t\t\t\t\t\t dot(vertex.Position, Param2), \n\t\t\t\t\t\t\t\t\t "
    "dot(vertex.Position, Param3)); \n\t\t\t\t    float4 proj = float4(Param4.y * v.x + v.w * "
    "Param4.z,\n\t\t\t\t\t            Param4.y * - v.y + v.w  * Param4.w, \n\t\t\t\t\t\t\t\tv.w * "
    "Param4.x, \n\t\t\t\t\t\t\t\tv.w * Param4.x); \n\t\t\t\t\tproj.x = proj.x - dot(vertex.Normal, "
    "Param5) * proj.w; \n\t\t\t\t\tproj.y = proj.y + dot(vertex.Normal, Param6) * proj.w; "
    "\n\t\t\t\t\treturn proj; \n\t\t\t\t  ",
    /* 31 */
    "float3 L = normalize(toVector3(Param0 - vertex.Position));                  \n\t\t\t\t    "
    "float3 V = normalize(toVector3(Param1 - vertex.Position));                  "
    "\n\t\t\t\t\tfloat3 H = normalize(L + V);\t\t\t\t\t\t\t\t\t\t\t\t\n\t\t\t\t\treturn "
    "float4(dot(L, vertex.Normal), dot(H, vertex.Normal), 0, 1); \n",
    /* 32 */
    "float4 v = float4(dot(vertex.Position, Param0), \n\t\t\t\t\t\t\t\t      dot(vertex.Position, "
    "Param1), \n\t\t\t\t\t\t\t\t\t  dot(vertex.Position, Param2), \n\t\t\t\t\t\t\t\t\t  1); "
    "\n\t\t\t\t    return float4(dot(v, Param3), 0, 0, 1);",
    /* 33 */ "return float4(0, dot(vertex.Position, Param0), 0, 1);",
    /* 34 */ "return float4(mul(MVP, vertex.Position).z * Param0.x, 0, 0, 1);",
    /* 35 */ "return toVector4(cross(vertex.Normal, vertex.Tangent)); \n",
    /* 36 */ "return float4(mul(MVP, vertex.Position).z, 0, 0, 1);",
};

// The pointer test also makes two nulls equal; a null and a non-null param differ.
bool sameParam(const CShaderParam* a, const CShaderParam* b) {
  if (a == b) return true;
  return a && b && a->equals(*b);
}

// Turns the field name that starts at pos into its mask bit. Callers pass the position just after
// the "vertex." prefix, which is at most the end of the text.
uint32_t fieldAt(const std::string& text, std::size_t pos) {
  auto follows = [&](const char* name) { return text.compare(pos, std::strlen(name), name) == 0; };
  if (follows("Position")) return VertexPosition;
  if (follows("Normal")) return VertexNormal;
  if (follows("Tangent")) return VertexTangent;
  // The whole number: TexCoord1 is not the start of TexCoord10.
  for (int i = 0; i < NumVertexTexCoordChannels; ++i) {
    const std::string name = Util::formatString("TexCoord%d", i);
    // A match may reach the end of the text, where indexing a std::string at its size yields a
    // null character and so no digit. The cast is needed because isdigit does not accept negative
    // char values.
    if (follows(name.c_str()) && !std::isdigit(static_cast<unsigned char>(text[pos + name.size()])))
      return VertexTexCoord0 << i;
  }
  // Unknown names add no bit, and neither does a set number the format does not have.
  return 0;
}

}  // namespace

CTexCoordGen::CTexCoordGen() = default;
CTexCoordGen::~CTexCoordGen() = default;

// Expects 16 floats stored row by row; row 1 uses values 4 to 7. The rows are appended, so they
// become Param0 to Param3, as modes 15 to 17 read them, only if the list was empty.
void CTexCoordGen::addConstantRows(const float* values) {
  for (int row = 0; row < 4; ++row) {
    const float* v = values + 4 * row;
    params.push_back(new CShaderParamConstant(v[0], v[1], v[2], v[3]));
  }
}

// Compares what the generators produce and not how they were set up. Modes 3 and 25 have the same
// body, so they can be equal, and an index counts only where it appears in the text.
bool CTexCoordGen::equals(const CTexCoordGen& other, bool ignoreProjective) const {
  if (this == &other) return true;
  if (!ignoreProjective && projective != other.projective) return false;
  // Comes before the text is built because it is cheap, and it keeps the loop below within both
  // lists.
  if (params.size() != other.params.size()) return false;
  // Must start empty, since emitHlsl leaves its argument untouched for a mode out of range.
  std::string mine, theirs;
  emitHlsl(mine);
  other.emitHlsl(theirs);
  if (mine != theirs) return false;
  for (std::size_t i = 0; i < params.size(); ++i)
    if (!sameParam(other.params[i], params[i])) return false;
  // The matrix does not show up in the text, so it needs its own comparison.
  return sameParam(matrix, other.matrix);
}

std::string CTexCoordGen::writeVertexCode(const CVertexLightInput& light,
                                          int firstTexCoordSet) const {
  std::string text;
  emitHlsl(text);
  // Working storage lent to each getVertexExpression call; what gets appended is the returned
  // value.
  std::string expression;
  for (const auto& param : params) {
    // Constant params read nothing from the vertex and add no text. Appended expressions follow
    // the body's return statement, which does no harm to the two searches below.
    if (param && param->isVertexExpression(light))
      text += param->getVertexExpression(expression, light, firstTexCoordSet);
  }
  return text;
}

// Combines one bit per field name found. The body of mode 3 yields position, normal and tangent,
// and mode 1 with index 2 yields VertexTexCoord0 << 2, besides whatever the params add.
uint32_t CTexCoordGen::getUsedVertexFields(const CVertexLightInput& light,
                                           int firstTexCoordSet) const {
  const std::string text = writeVertexCode(light, firstTexCoordSet);
  static const char Prefix[] = "vertex.";
  uint32_t mask = 0;
  for (std::size_t pos = text.find(Prefix); pos != std::string::npos;
       pos = text.find(Prefix, pos)) {
    // sizeof counts the terminating null, hence the - 1. Moving past the prefix also makes the
    // next search start beyond this match.
    pos += sizeof(Prefix) - 1;
    mask |= fieldAt(text, pos);
  }
  return mask;
}

// Returns the first channel number outside the vertex format, or nothing when all are within it.
// getUsedVertexFields would pass over such a channel without a bit, so this is how a caller can
// learn of it.
std::optional<long long> CTexCoordGen::findChannelTheFormatLacks(const CVertexLightInput& light,
                                                                 int firstTexCoordSet) const {
  const std::string text = writeVertexCode(light, firstTexCoordSet);
  static const char Prefix[] = "vertex.TexCoord";
  for (std::size_t pos = text.find(Prefix); pos != std::string::npos;
       pos = text.find(Prefix, pos)) {
    pos += sizeof(Prefix) - 1;
    // c_str() ends in a null character, which stops the digit loop at the end of the text.
    const char* digits = text.c_str() + pos;
    // An index of -1 is formatted as TexCoord-1, so a sign has to be read as well.
    const bool negative = *digits == '-';
    if (negative) ++digits;
    // No number follows, so there is no channel to judge; the search goes on after the prefix.
    if (*digits < '0' || *digits > '9') continue;
    // A channel too large to read is past the format all the same.
    long long channel = 0;
    // Once the value reaches 2^40, further digits are dropped. The largest step is just under 2^40
    // times 10 plus 9, about 1.1e13, which a long long holds, and the value stays beyond the
    // format.
    for (; *digits >= '0' && *digits <= '9'; ++digits)
      channel = channel < (1LL << 40) ? channel * 10 + (*digits - '0') : channel;
    if (negative) channel = -channel;
    // Channel 0 and NumVertexTexCoordChannels - 1 are the outermost valid ones.
    if (channel < 0 || channel >= NumVertexTexCoordChannels) return channel;
  }
  return std::nullopt;
}

// The part common to all generators. Derived classes call it before their own fields, and the
// order here is the stored order.
void CTexCoordGen::serial(Util::IMStream& stream) {
  stream.serialTag(Util::makeTag("tcgn"));
  serialParamVector(stream, params);
  serialParamPtr(stream, matrix);
  stream.serial(projective);
}

CTexCoordGenStd::CTexCoordGenStd(unsigned m, int i) : mode(m), index(i) {}

void CTexCoordGenStd::emitHlsl(std::string& out) const {
  // Keeps the table index in range, which matters because a mode can come straight from a stream.
  // mode is unsigned, so the upper bound is enough. Such a generator leaves out as it was.
  if (mode >= NumModes) return;
  // Mode 1 with index 3 becomes "return toVector4(vertex.TexCoord3);". The other bodies have no
  // placeholder and are copied as they are, so index plays no part in them.
  if (mode == 1 || mode == 11)
    out = Util::formatString(Bodies[mode], index);
  else
    out = Bodies[mode];
}

CTexCoordGen* CTexCoordGenStd::clone() const {
  auto* copy = new CTexCoordGenStd(mode, index);
  copy->projective = projective;
  // Copies the list but not the params: both generators point at the same param objects, while
  // replacing an entry in one list leaves the other alone.
  copy->params = params;
  // Unlike the params, the matrix is duplicated; a null one stays null in the copy.
  if (matrix) copy->matrix = matrix->clone();
  return copy;
}

void CTexCoordGenStd::serial(Util::IMStream& stream) {
  CTexCoordGen::serial(stream);
  // A short record ends after the common fields, and mode and index keep the values they had. The
  // answer must be the same when writing and when reading, or everything after this record would
  // be read from the wrong place.
  if (!storesFullRecord()) return;
  stream.serial(mode);
  stream.serial(index);
}

}  // namespace SL
