// The shading library's generated programs, written here line for line as the generator writes
// them (utility functions included), compiled for the profiles it uses and drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "compile_helpers.h"
#include "gl_harness.h"

namespace {

using shadertest::Attribute;
using shadertest::GlHarness;
using shadertest::Pixel;

// Descriptions in VertexProgram are turned into HLSL text, compiled, and in most tests linked and
// drawn on an 8 by 8 GL target. vertexText and pixelText both take their shared structure from
// outputStruct, so one description has to serve both programs if their interfaces are to match. A
// generator becomes a function of the vertex program and one texture coordinate for the pixel
// program. Drawing tests reset the harness, set constants by the registers in the table, and then
// draw. This helper cuts its result at 255 characters, so long pieces are joined by concatenation
// and not passed through it.
std::string format(const char* pattern, int a, int b = 0, int c = 0) {
  char text[256];
  std::snprintf(text, sizeof text, pattern, a, b, c);
  return text;
}

// One texture-coordinate generator of the vertex program: its body (parameters already in the
// program's numbering) and its matrix parameter, -1 for none.
struct Generator {
  std::string body;
  // An index into paramTypes: with 2, the result of the body is multiplied by Param2.
  int matrixParam = -1;
};

// Describes one program pair. The vertex text uses all of it; the pixel text uses just what shapes
// the shared output structure: the fog and colour flags and the number of generators.
struct VertexProgram {
  // Adds the FOG output and the FogGradient constant it is computed from.
  bool fog = false;
  bool colour0 = false;
  // Brings in the normal, tangent, bone indices and weights as inputs, even where `normal` and
  // `tangent` are false.
  bool skinning = false;
  // Has an effect only together with `skinning`; without it just the position is skinned.
  bool skinNormals = false;
  bool normal = false;
  bool tangent = false;
  std::vector<std::pair<int, std::string>> sets;  // (set, "float%d") in increasing set order
  // Added to a set's number to get its semantic. The default 1 leaves TEXCOORD0 to the tangent, so
  // set 0 arrives as TEXCOORD1; 0 fits only programs with neither tangent nor skinning.
  int firstTexCoordSet = 1;
  // The position in this list is the number in the name: the third type declares Param2.
  std::vector<std::string> paramTypes;  // "float4", "float3x4", ...
  std::vector<Generator> generators;
};

// Both programs have to receive the same text from the same description. The number of generators
// decides how many TEXCOORD outputs there are, whatever their bodies say.
std::string outputStruct(const VertexProgram& p) {
  std::string text = "struct VS_OUTPUT\n{\n    float4 Position  : POSITION;\n";
  if (p.fog) text += "    float\tFog  : FOG;\n";
  for (size_t n = 0; n < p.generators.size(); ++n)
    text += format("    float4 TexCoord%d : TEXCOORD%d; \n", int(n), int(n));
  if (p.colour0) text += "    float4 VertexColor0  : COLOR0;\n";
  return text + "};\n";
}

// Returns a braced block for the body of main that changes `vertex` in place. It has to come after
// the inputs are copied into `vertex` and before the generators run, so that they see skinned
// values.
std::string skinningCode(bool normals) {
  // The stream has three weights; the fourth is the remainder, so the four add up to 1. All
  // weights zero means that the fourth bone has full influence.
  std::string text =
      "{\nfloat weight0 = vertex.SkinWeight[0];\nfloat weight1 = vertex.SkinWeight[1];\n"
      "float weight2 = vertex.SkinWeight[2];\nfloat weight3 = 1.f - (weight0 + weight1 + "
      "weight2);\n";
  const char* lanes = "xyzw";
  // Bone i is picked by lane i of the palette: for i = 2 the line ends in
  // "vertex.SkinPalette.z];".
  for (int i = 0; i < 4; ++i)
    text += format("float3x4 bone%d = BoneMatrixArray[vertex.SkinPalette.", i) + lanes[i] + "];\n";
  // The sum goes into skinnedPos first, because all four products need the unskinned position. The
  // bones have three rows, so only x, y and z are replaced and w stays as it came in.
  text +=
      "float3 skinnedPos = weight0 * mul(bone0, vertex.Position) + weight1 * mul(bone1, "
      "vertex.Position)"
      " + weight2 * mul(bone2, vertex.Position) + weight3 * mul(bone3, vertex.Position);\n"
      "vertex.Position.x = skinnedPos.x;\nvertex.Position.y = skinnedPos.y;\nvertex.Position.z = "
      "skinnedPos.z;\n";
  if (normals) {
    for (const char* field : {"Normal", "Tangent"}) {
      text += std::string("vertex.") + field + " = normalize(";
      // The first term has no plus sign in front and the later ones do, giving "weight0 *
      // mul(bone0, vertex.Normal) + weight1 * mul(bone1, vertex.Normal)" and so on inside one
      // normalize.
      for (int i = 0; i < 4; ++i)
        text += format(i ? " + weight%d * mul(bone%d, vertex." : "weight%d * mul(bone%d, vertex.",
                       i, i) +
                field + ")";
      text += ");\n";
    }
  }
  return text + "}\n";
}

// Writes the text in the order HLSL needs: constants, structures, helper functions, generator
// functions, then main. The conditions for an optional input recur in VS_INPUT, in main's
// parameters and in the copying, and have to stay the same in all three places.
std::string vertexText(const VertexProgram& p) {
  std::string text = "#pragma pack_matrix (row_major) \nfloat4x4 MVP; \n";
  // Forty bones of three rows each take 120 constant registers.
  if (p.skinning) text += "float3x4 BoneMatrixArray[40];\n";
  if (p.fog) text += "float4 FogGradient; \n";
  for (size_t m = 0; m < p.paramTypes.size(); ++m)
    text += p.paramTypes[m] + format(" Param%d;\n", int(m));
  text += outputStruct(p);
  text += "struct VS_INPUT \n{\n    float4 Position;\n";
  if (p.normal || p.skinning) text += "    float3 Normal;\n";
  if (p.skinning) text += "    int4 SkinPalette;\n    float3 SkinWeight;\n";
  if (p.tangent || p.skinning) text += "    float3 Tangent;\n";
  for (const auto& set : p.sets) text += "   " + set.second + format(" TexCoord%d;\n", set.first);
  text += "};\n";
  // The overloads choose w by type: a float3 becomes a direction with w = 0, a float2 a point with
  // z = 0 and w = 1, and a float4 passes unchanged.
  text +=
      "float4 toVector4(float3 v) { return float4(v.x, v.y, v.z, 0); } \n"
      "float4 toVector4(float2 v) { return float4(v.x, v.y, 0, 1);  } \n"
      "float4 toVector4(float4 v) { return v;  } \n"
      "float3 toVector3(float4 v) { return float3(v.x, v.y, v.z);  } \n"
      "float4 toPoint4(float3 v) { return float4(v.x, v.y, v.z, 1);  } \n";
  // The bodies are appended and not formatted, since several are longer than the buffer of
  // `format`.
  for (size_t n = 0; n < p.generators.size(); ++n)
    text += format("float4 f%d(VS_INPUT vertex)\n{\n   ", int(n)) + p.generators[n].body + "\n}\n";
  // The position is there in every program and comes first, so each optional parameter can begin
  // with its own comma.
  text += "VS_OUTPUT main( \nfloat4 position : POSITION\n";
  if (p.colour0) text += ", float4 vertexColor0 : COLOR0\n";
  if (p.normal || p.skinning) text += ", float3 normal : NORMAL \n";
  if (p.skinning)
    text += ", int4 skinPalette : BLENDINDICES \n, float3 skinWeight : BLENDWEIGHT \n";
  if (p.tangent || p.skinning) text += ", float3 tangent : TEXCOORD0 \n";
  // The variable keeps the set's number while the semantic is shifted: set 0 with the default
  // offset gives "texCoord0 : TEXCOORD1".
  for (const auto& set : p.sets)
    text += ", " + set.second +
            format(" texCoord%d : TEXCOORD%d \n", set.first, set.first + p.firstTexCoordSet);
  text += "\n)\n{\n VS_INPUT vertex;\nvertex.Position = position;\n";
  if (p.normal || p.skinning) text += "vertex.Normal = normal;\n";
  if (p.skinning) text += "vertex.SkinPalette = skinPalette;\nvertex.SkinWeight = skinWeight;\n";
  if (p.tangent || p.skinning) text += "vertex.Tangent = tangent;\n";
  for (const auto& set : p.sets)
    text += format("vertex.TexCoord%d = texCoord%d;\n", set.first, set.first);
  // From here on vertex.Position is the skinned position, which the generators and the final
  // transform both read.
  if (p.skinning) text += skinningCode(p.skinNormals);
  text += "\nVS_OUTPUT output; \n";
  for (size_t n = 0; n < p.generators.size(); ++n) {
    const int matrix = p.generators[n].matrixParam;
    // With a matrix the product is widened by toVector4: a float4x4 gives four components that
    // pass through, a float3x4 gives three and so w = 0.
    text += matrix >= 0 ? format("output.TexCoord%d = toVector4(mul(Param%d,  f%d(vertex)));\n",
                                 int(n), matrix, int(n))
                        : format("output.TexCoord%d = f%d(vertex);\n", int(n), int(n));
  }
  text += "output.Position = mul(MVP, vertex.Position);\n";
  // Has to follow the line that writes output.Position, because fog is the dot product of that
  // result with the gradient.
  if (p.fog) text += "output.Fog = dot(output.Position, FogGradient);\n";
  if (p.colour0) text += "output.VertexColor0 = vertexColor0;\n";
  return text + "return output;\n}\n";
}

// Helper overloads placed in front of every pixel main, used or not, so all of them have to
// compile. Several share names with intrinsics, and `mul` of two vectors here means the product by
// component where the intrinsic gives a dot product; overload resolution has to prefer these.
const char* kPixelUtilities =
    "float4 toSeparateAlpha(float3 rgb, float alpha) { return float4(rgb.x, rgb.y, rgb.z, alpha);  "
    "} \n"
    "float3 add(const float3 arg0, const float3 arg1) { return arg0 + arg1; } \n"
    "float3 mul(const float3 arg0, const float3 arg1) { return arg0 * arg1; } \n"
    "float3 sub(const float3 arg0, const float3 arg1) { return arg0 - arg1; } \n"
    "float3 mad(const float3 arg0, const float3 arg1, float3 arg2) { return arg0 * arg1 + arg2; } "
    "\n"
    "float4 add(const float4 arg0, const float4 arg1) { return arg0 + arg1; } \n"
    "float4 mul(const float4 arg0, const float4 arg1) { return arg0 * arg1; } \n"
    "float4 sub(const float4 arg0, const float4 arg1) { return arg0 - arg1; } \n"
    "float4 mad(const float4 arg0, const float4 arg1, float4 arg2) { return arg0 * arg1 + arg2; } "
    "\n"
    "float add(const float arg0, const float arg1) { return arg0 + arg1; } \n"
    "float mul(const float arg0, const float arg1) { return arg0 * arg1; } \n"
    "float sub(const float arg0, const float arg1) { return arg0 - arg1; } \n"
    "float mad(const float arg0, const float arg1, float arg2) { return arg0 * arg1 + arg2; } \n"
    "float cmp(const float arg0, const float arg1, float arg2) { return arg0 >= 0 ? arg1 : arg2; } "
    "\n"
    "float3 cmp(const float arg0, const float3 arg1, float3 arg2) { return arg0 >= 0 ? arg1 : "
    "arg2; } \n"
    "float4 cmp(const float arg0, const float4 arg1, float4 arg2) { return arg0 >= 0 ? arg1 : "
    "arg2; } \n"
    "float cmp(const float3 arg0, const float arg1, float arg2) { return float3(arg0.x >= 0 ? arg1 "
    ": arg2, arg0.y >= 0 ? arg1 : arg2, arg0.z>= 0 ? arg1 : arg2); } \n"
    "float3 cmp(const float3 arg0, const float3 arg1, float3 arg2) { return float3(arg0.x >= 0 ? "
    "arg1.x : arg2.x, arg0.y >= 0 ? arg1.y : arg2.y, arg0.z>= 0 ? arg1.z : arg2.z); } \n"
    "float3 cmp(const float3 arg0, const float4 arg1, float4 arg2) { return float3(arg0.x >= 0 ? "
    "arg1.x : arg2.x, arg0.y >= 0 ? arg1.y : arg2.y, arg0.z>= 0 ? arg1.z : arg2.z); } \n"
    "float4 cmp(const float4 arg0, const float arg1, float arg2) { return float4(arg0.x >= 0 ? "
    "arg1 : arg2, arg0.y >= 0 ? arg1 : arg2, arg0.z>= 0 ? arg1 : arg2, arg0.w>= 0 ? arg1 : arg2); "
    "} \n"
    "float4 cmp(const float4 arg0, const float4 arg1, float4 arg2) { return float4(arg0.x >= 0 ? "
    "arg1.x : arg2.x, arg0.y >= 0 ? arg1.y : arg2.y, arg0.z>= 0 ? arg1.z : arg2.z, arg0.w>= 0 ? "
    "arg1.w : arg2.w); } \n"
    "float2 toFloat2(const float3 v) { return v.xy; } \n"
    "float2 toFloat2(const float4 v) { return v.xy; } \n"
    "float3 toFloat3(const float4 v) { return v.xyz; } \n"
    "float3 toFloat3(const float3 v) { return v; }; \n"
    "float3 toFloat3(const float v) { return v.xxx; } \n"
    "float4 toFloat4(const float4 v) { return v; }; \n"
    "float4 toFloat4(const float3 v) { return float4(v.xyz, 1); } \n"
    "float4 toFloat4(const float v) { return float4(v.xxx, 1); } \n"
    "float4 biasX2(const float4 v) { return 2 * (v - 0.5); } \n"
    "float3 biasX2(const float3 v) { return 2 * (v - 0.5); } \n";

// `declarations` are the parameter and sampler lines; `statements` and `root` the node text.
std::string pixelText(const VertexProgram& p, const std::string& declarations,
                      const std::string& statements, const std::string& root,
                      bool alphaFromColor = false) {
  // The vertex program's output structure is repeated here as the pixel input, so `p` has to
  // describe the vertex program this one will be linked with.
  std::string text = outputStruct(p);
  text +=
      "struct PS_OUTPUT            \n\t\t\t    {                           \n\t\t\t\t    float4 "
      "color : COLOR0;  \n"
      "\t\t\t\t};                          \n";
  text += declarations + kPixelUtilities;
  text += "PS_OUTPUT main(VS_OUTPUT input) \n { \nPS_OUTPUT output;\n" + statements;
  // The leading semicolon closes the last statement, or stands as an empty one when there are
  // none. toFloat4 lets the root be of any width it has an overload for: a float3 or a float gets
  // alpha 1.
  text += ";\n output.color = toFloat4(" + root + ");\n";
  // Replaces the alpha after the colour is complete, since it is worked out from that colour.
  if (alphaFromColor)
    text += "output.color.w = toFloat3(output.color) == float3(0, 0, 0) ? 0 : 1;\n";
  return text + "return output;\n} \n";
}

// Every generator body, with the parameters it names declared as float4 constants.
const char* kGeneratorBodies[] = {
    "return vertex.Position;",
    "return toVector4(vertex.TexCoord0);",
    "float4 delta =  vertex.Position - Param0; \n\t\t\t\t   delta.x *= Param1.x; \n\t\t\t\t   "
    "delta.y *= Param1.y; \n\t\t\t\t   delta.z *= Param1.z; \n\t\t\t\t   return delta; \n",
    "float3 L = normalize(toVector3(Param0 - vertex.Position));                 \n\t\t\t\t    "
    "float3 B = cross(vertex.Normal, vertex.Tangent);                            "
    "\n\t\t\t\t\treturn float4(dot(L, vertex.Tangent), dot(L, B), dot(L, vertex.Normal), 1); \n",
    "float3 L = toVector3(Param0 - vertex.Position);                            \n\t\t\t\t    "
    "float3 B = cross(vertex.Normal, vertex.Tangent);                            "
    "\n\t\t\t\t\treturn float4(dot(L, vertex.Tangent), dot(L, B), dot(L, vertex.Normal), 1); \n",
    "float3 L = normalize(toVector3(Param0 - vertex.Position));                 \n\t\t\t\t    "
    "float3 V = normalize(toVector3(Param1 - vertex.Position));                 \n\t\t\t\t\tfloat3 "
    "H = normalize(L + V);                                                \n\t\t\t\t    float3 B = "
    "cross(vertex.Normal, vertex.Tangent);                            \n\t\t\t\t\treturn "
    "float4(dot(H, vertex.Tangent), dot(H, B), dot(H, vertex.Normal), 1); \n",
    "float3 L = normalize(toVector3(Param0 - vertex.Position));                  \n\t\t\t\t    "
    "float3 V = normalize(toVector3(Param1 - vertex.Position));                  "
    "\n\t\t\t\t\tfloat3 H = L + V;\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\n\t\t\t\t    float3 B = "
    "cross(vertex.Normal, vertex.Tangent);                            \n\t\t\t\t\treturn "
    "float4(dot(H, vertex.Tangent), dot(H, B), dot(H, vertex.Normal), 1); \n",
    "return Param0 - vertex.Position; \n",
    "return normalize(Param0 - vertex.Position); \n",
    "return toVector4(vertex.Normal); \n",
    "return toVector4(vertex.Tangent); \n",
    "return toVector4(vertex.TexCoord0) + Param0;\n",
    "return toVector4(vertex.Position) * Param0;\n",
    "return toVector4(vertex.Position) + Param0;\n",
    "return toVector4(vertex.Position) * Param0 + Param1;\n",
    "return float4(dot(vertex.Position, Param0),  \n\t\t\t\t                  dot(vertex.Position, "
    "Param1),  \n\t\t\t\t\t\t\t\t  dot(vertex.Position, Param2),  \n\t\t\t\t\t\t\t\t  "
    "dot(vertex.Position, Param3)); \n",
    "float4 outputPos = mul(MVP, vertex.Position); \n\t\t\t\t    return float4(dot(outputPos, "
    "Param0),   \n\t\t\t\t\t              dot(outputPos, Param1),   \n\t\t\t\t\t\t\t\t  "
    "dot(outputPos, Param2),   \n\t\t\t\t\t\t\t\t  dot(outputPos, Param3));  \n",
    "return float4(dot(vertex.Normal, Param0),  \n\t\t\t\t                  dot(vertex.Normal, "
    "Param1),  \n\t\t\t\t\t\t\t\t  dot(vertex.Normal, Param2),  \n\t\t\t\t\t\t\t\t  "
    "dot(vertex.Normal, Param3)); \n",
    "return float4(dot(vertex.Normal, Param0),  \n\t\t\t\t                  dot(vertex.Normal, "
    "Param1),  \n\t\t\t\t\t\t\t\t  0.f,                         \n\t\t\t\t\t\t\t\t  0.f);          "
    "              \n",
    "return float4(0.5 * dot(vertex.Normal, Param0) + 0.5,  \n\t\t\t\t                  0.5 * "
    "dot(vertex.Normal, Param1) + 0.5,  \n\t\t\t\t\t\t\t\t  0.f,                         "
    "\n\t\t\t\t\t\t\t\t  0.f);                        \n",
    "float3 I = normalize(vertex.Position - toVector3(Param1)); \n\t\t\t\t    float3 IdotN = "
    "dot(I, vertex.Normal); \n\t\t\t\t\tfloat neta = Param0.y; \n\t\t\t\t\tfloat T = IdotN * "
    "IdotN; \n\t\t\t\t\tT = - Param0.z * T + Param0.w; \n\t\t\t\t\tT = sqrt(T); \n\t\t\t\t\tfloat3 "
    "k = neta * IdotN + T; \n\t\t\t\t\tfloat3 R = normalize(neta * I - k * vertex.Normal); "
    "\n\t\t\t\t\treturn float4(dot(R, toVector3(Param2)), dot(R, toVector3(Param3)), dot(R, "
    "toVector3(Param4)), 0.f); ",
    "float3 r = reflect(normalize(vertex.Position - toVector3(Param0)), vertex.Normal); "
    "\n\t\t\t\t\treturn float4(dot(r, Param1), dot(r, Param2), dot(r, Param3), 0.f);",
    "float3 B = cross(vertex.Normal, vertex.Tangent); \n\t\t\t\t    return "
    "float4(dot(vertex.Tangent, Param0), dot(B, Param0), dot(vertex.Normal, Param0), 0.f);",
    "float4 L = toVector4(toVector3(Param0) - vertex.Position); \n\t\t\t\t    return float4(dot(L, "
    "Param1),  dot(L, Param2), dot(L, Param3), 0.f);",
    "float4 v = float4(dot(vertex.Position, Param0), \n\t\t\t\t\t\t\t\t     dot(vertex.Position, "
    "Param1), \n\t\t\t\t\t\t\t\t\t dot(vertex.Position, Param2), \n\t\t\t\t\t\t\t\t\t "
    "dot(vertex.Position, Param3)); \n\t\t\t\t  return float4(Param4.y * v.x + v.w * "
    "Param4.z,\n\t\t\t\t\t            Param4.y * - v.y + v.w  * Param4.w, \n\t\t\t\t\t\t\t\tv.w * "
    "Param4.x, \n\t\t\t\t\t\t\t\tv.w * Param4.x);",
    "float3 B = cross(vertex.Normal, vertex.Tangent); \n\t\t\t\t    return float4(dot(Param1.x * "
    "vertex.Tangent, Param0), dot(Param1.x * B, Param0), dot(vertex.Normal, Param0), 0.f);",
    "return normalize(vertex.Position);",
    "float3 L = normalize(toVector3(Param0 - vertex.Position));                  \n\t\t\t\t    "
    "float3 V = normalize(toVector3(Param1 - vertex.Position));                  "
    "\n\t\t\t\t\tfloat3 H = normalize(L + V);\t\t\t\t\t\t\t\t\t\t\t\t\n\t\t\t\t\treturn "
    "toVector4(H); \n",
    "float4 v = float4(dot(vertex.Position, Param0), \n\t\t\t\t\t\t\t\t     dot(vertex.Position, "
    "Param1), \n\t\t\t\t\t\t\t\t\t dot(vertex.Position, Param2), \n\t\t\t\t\t\t\t\t\t "
    "dot(vertex.Position, Param3)); \n\t\t\t\t    float4 proj = float4(Param4.y * v.x + v.w * "
    "Param4.z,\n\t\t\t\t\t            Param4.y * - v.y + v.w  * Param4.w, \n\t\t\t\t\t\t\t\tv.w * "
    "Param4.x, \n\t\t\t\t\t\t\t\tv.w * Param4.x); \n\t\t\t\t\tproj.x = proj.x - dot(vertex.Normal, "
    "Param5) * proj.w; \n\t\t\t\t\tproj.y = proj.y + dot(vertex.Normal, Param6) * proj.w; "
    "\n\t\t\t\t\treturn proj; \n\t\t\t\t  ",
    "float3 L = normalize(toVector3(Param0 - vertex.Position));                  \n\t\t\t\t    "
    "float3 V = normalize(toVector3(Param1 - vertex.Position));                  "
    "\n\t\t\t\t\tfloat3 H = normalize(L + V);\t\t\t\t\t\t\t\t\t\t\t\t\n\t\t\t\t\treturn "
    "float4(dot(L, vertex.Normal), dot(H, vertex.Normal), 0, 1); \n",
    "float4 v = float4(dot(vertex.Position, Param0), \n\t\t\t\t\t\t\t\t      dot(vertex.Position, "
    "Param1), \n\t\t\t\t\t\t\t\t\t  dot(vertex.Position, Param2), \n\t\t\t\t\t\t\t\t\t  1); "
    "\n\t\t\t\t    return float4(dot(v, Param3), 0, 0, 1);",
    "return float4(0, dot(vertex.Position, Param0), 0, 1);",
    "return float4(mul(MVP, vertex.Position).z * Param0.x, 0, 0, 1);",
    "return toVector4(cross(vertex.Normal, vertex.Tangent)); \n",
    "return float4(mul(MVP, vertex.Position).z, 0, 0, 1);",
    // Light position and attenuation read from the vertex stream in place of a constant.
    "return float4(vertex.TexCoord0.x, vertex.TexCoord0.y, vertex.TexCoord0.z, 1.f) - "
    "vertex.Position; \n",
    "return float4(vertex.TexCoord0.www, 0.f);",
};

// With the macros the library defines for its generated programs.
shadercc::CompiledShader compileOrFail(const std::string& source, const std::string& profile) {
  // The same three macros go to vertex and pixel programs alike, whatever the profile. The
  // qualified name is needed to reach the shared helper, as the plain one would find this
  // function.
  return shadertest::compileOrFail(source, profile,
                                   {{"DIRECT3D", "1"}, {"VS_1_1", "1"}, {"PS_2_0", "1"}});
}

// Supplies every input a generator body may read, apart from skinning. Seven float4 parameters
// cover Param0 to Param6, the highest number used in the bodies.
VertexProgram everyInput(const std::string& setType) {
  VertexProgram p;
  p.fog = p.colour0 = p.normal = p.tangent = true;
  p.sets = {{0, setType}};
  p.paramTypes.assign(7, "float4");
  return p;
}

TEST(GeneratedPrograms, EveryGeneratorBodyCompilesForEachSetWidth) {
  for (const char* setType : {"float4", "float3", "float2", "float1"}) {
    for (const char* body : kGeneratorBodies) {
      const std::string text(body);
      // The width checks below apply only to bodies that read the set; others also contain ".w" or
      // ".z", as in Param0.w, and have to compile for every width.
      const bool readsSet = text.find("TexCoord0") != std::string::npos;
      // The stream-light expressions read .z and .w: they need a set that wide, on any compiler.
      if (readsSet && text.find(".w") != std::string::npos && std::string(setType) != "float4")
        continue;
      // The type names differ only in their last digit, so comparing them as text orders them by
      // width: "float1" and "float2" come before "float3" and are skipped.
      if (readsSet && text.find(".z") != std::string::npos && std::string(setType) < "float3")
        continue;
      VertexProgram p = everyInput(setType);
      // One generator per program, so a failure points to a single body.
      p.generators = {{body}};
      compileOrFail(vertexText(p), "vs_1_1");
    }
  }
}

// The pixel statements read three texture coordinates and the vertex colour, so the description
// needs three generators and colour0. Of the generators, one goes through a float4x4, one through
// a float3x4 and one through no matrix.
TEST(GeneratedPrograms, SkinningMatrixGeneratorsAndEveryPixelOperatorCompile) {
  VertexProgram p = everyInput("float2");
  p.skinning = p.skinNormals = true;
  p.paramTypes = {"float4", "float4x4", "float3x4"};
  p.generators = {{"return toVector4(vertex.TexCoord0);", 1},
                  {"return vertex.Position;", 2},
                  {"return toVector4(vertex.Normal); \n"}};
  const shadercc::CompiledShader vs = compileOrFail(vertexText(p), "vs_1_1");
  // Largest first: the bones take c0 to c119, the matrix follows them.
  EXPECT_EQ(0, vs.table.findConstant("BoneMatrixArray")->firstRegister);
  // Forty bones times three rows.
  EXPECT_EQ(120, vs.table.findConstant("BoneMatrixArray")->registerCount);
  EXPECT_EQ(120, vs.table.findConstant("MVP")->firstRegister);

  // The node texts of every operator, swizzle, wrapping and lookup kind.
  const std::string declarations =
      "float4 Param0;\nfloat4 Param1;\nfloat3x4 Param2;\n"
      "sampler2D Sampler0;\nsampler3D Sampler1;\nsamplerCUBE Sampler2;\n";
  // Each variable may use those before it, as in var12 = var7 - var8, so the order matters.
  const std::string statements =
      "float4 var0 = toFloat4(toFloat4(toFloat4(Param0)));\n"
      "float4 var1 = toFloat4(tex2D(Sampler0, input.TexCoord0));\n"
      "float3 var2 = toFloat3(toFloat3(texCUBE(Sampler2, input.TexCoord2)));\n"
      "float3 var3 = toFloat3(tex3D(Sampler1, toFloat3(input.TexCoord1)));\n"
      "float var4 = dot(var2, var3).x;\n"
      "float var5 = toFloat4(Param1).w.x;\n"
      "float var6 = Param1.y;\n"
      "float4 var7 = toFloat4(lerp(var0, var1, toFloat4(tex2Dproj(Sampler0, "
      "(toFloat4(input.TexCoord1) / input.TexCoord1.z)))));\n"
      "float4 var8 = toFloat4(mad(var0, var1, toFloat4(input.VertexColor0)));\n"
      "float3 var9 = toFloat3(cmp(var2, var3, toFloat3(normalize(toFloat3(var1)))));\n"
      "float var10 = cmp(var4, var5, pow(var6, var4));\n"
      "float3 var11 = toFloat3(cross(var2, var3));\n"
      "float4 var12 = toFloat4(sub(var7, var8));\n"
      "float var13 = length(toFloat3(var12));\n"
      "float3 var14 = toFloat3(biasX2(toFloat3(tex2D(Sampler0, toFloat3(var1)))));\n"
      "float3 var15 = toFloat3(min(var9, max(var11, var14)));\n"
      "float var16 = add(var10, mul(var13, sub(var4, mad(var5, var6, var4))));\n"
      "float4 var17 = toFloat4(tex2Dproj(Sampler0, toFloat4(var12)));\n"
      "float3 var18 = toFloat3(add(mul(var15, var9), sub(var11, mad(var2, var3, var14))));\n"
      // A scalar node with the bias flag, as a script may set it on any node.
      "float var19 = biasX2((var1.w.x));\n";
  // Wraps the last values in nested conversions with a literal factor, a saturate and a negated
  // component, so the output expression is exercised as well as the statements.
  const std::string root =
      "2.f * toFloat4(saturate(toSeparateAlpha(toFloat3(var18), (1 - (var16)))) * var17 * "
      "float4(var4, var19, -var13, 1.f))";
  for (const char* profile : {"ps_2_0", "ps_1_4"}) {
    const shadercc::CompiledShader ps =
        compileOrFail(pixelText(p, declarations, statements, root, true), profile);
    // The library binds samplers by name: any register order will do, as long as each has one.
    std::vector<std::string> samplers = ps.table.samplerNamesByRegister();
    // Sorted so that the comparison checks which samplers have a register and not which register
    // they got.
    std::sort(samplers.begin(), samplers.end());
    EXPECT_EQ((std::vector<std::string>{"Sampler0", "Sampler1", "Sampler2"}), samplers);

    auto& gl = GlHarness::instance();
    ASSERT_TRUE(gl.ready());
    std::string log;
    // Linking also checks that the pixel inputs agree with what the vertex program writes; a
    // program number of 0 means failure, with the reason in the log.
    EXPECT_NE(0u, gl.link(vs.program, ps.program, log)) << profile << log;
  }
}

// Draws a white quad whose vertices all have the same bone indices and weights, and tells from the
// columns it covers which bone took effect.
TEST(GeneratedPrograms, SkinningPicksTheBoneOfEachWeight) {
  VertexProgram p;
  p.skinning = true;
  p.paramTypes = {};
  const shadercc::CompiledShader vs = compileOrFail(vertexText(p), "vs_1_1");
  const shadercc::CompiledShader ps =
      compileOrFail(pixelText(p, "float4 Param0;\n", "", "Param0"), "ps_2_0");
  auto& gl = GlHarness::instance();
  ASSERT_TRUE(gl.ready());
  std::string log;
  const unsigned linked = gl.link(vs.program, ps.program, log);
  ASSERT_NE(0u, linked) << log;
  // The registers are asked for by name, because the bones and the matrix are not placed in the
  // order of declaration.
  const int mvp = vs.table.findConstant("MVP")->firstRegister;
  const int bones = vs.table.findConstant("BoneMatrixArray")->firstRegister;
  // Bone indices, the three explicit weights, and how many columns from the left should be white.
  // Palette {2, 2, 2, 1} with zero weights leaves weight 1 for the fourth lane, which names bone
  // 1, so 4 columns are expected.
  struct Case {
    std::array<float, 4> palette;
    std::array<float, 3> weights;
    int coveredColumns;
  };
  // Bone 0 is the identity, bone 1 squeezes x into the left half, bone 2 moves everything off
  // screen; weight 3 is what the first three leave.
  const Case cases[] = {{{1, 0, 0, 0}, {1, 0, 0}, 4},
                        {{0, 0, 1, 0}, {0, 0, 1}, 4},
                        {{2, 2, 2, 1}, {0, 0, 0}, 4},
                        {{0, 0, 0, 0}, {0, 0, 0}, 8},
                        {{2, 0, 0, 0}, {1, 0, 0}, 0}};
  for (const Case& c : cases) {
    // Clears what the former case left in the harness, so all constants are set again below.
    gl.reset();
    gl.setVertexIdentity(mvp);
    // A bone has three rows, so three registers make it the identity; the next bone starts at
    // bones + 3.
    gl.setVertexIdentity(bones, 3);
    // The x row of bone 1 gives 0.5 * x - 0.5: the edges -1 and 1 go to -1 and 0, which is the
    // left half.
    gl.setVertexRegister(bones + 3, {0.5f, 0, 0, -0.5f});
    gl.setVertexRegister(bones + 4, {0, 1, 0, 0});
    gl.setVertexRegister(bones + 5, {0, 0, 1, 0});
    // The x row of bone 2 gives x + 5, so the edges land at 4 and 6, beyond the visible limit of
    // 1.
    gl.setVertexRegister(bones + 6, {1, 0, 0, 5});
    gl.setVertexRegister(bones + 7, {0, 1, 0, 0});
    gl.setVertexRegister(bones + 8, {0, 0, 1, 0});
    gl.setPixelRegister(ps.table.findConstant("Param0")->firstRegister, {1, 1, 1, 1});
    // Attribute 1 carries three weights per vertex and attribute 2 four bone indices, given as
    // floats.
    Attribute weights{1, 3, {}}, palette{2, 4, {}};
    // The six vertices of the two triangles get the same values, so the quad moves as a whole.
    for (int v = 0; v < 6; ++v) {
      weights.values.insert(weights.values.end(), c.weights.begin(), c.weights.end());
      palette.values.insert(palette.values.end(), c.palette.begin(), c.palette.end());
    }
    const auto pixels = gl.draw(linked, {shadertest::fullScreenPositions(), weights, palette}, 6);
    ASSERT_EQ(64u, pixels.size());
    // One row is enough, as the bones change only x. Columns left of the limit have to be 255 and
    // the others 0.
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(x < c.coveredColumns ? 255 : 0, pixels[3 * 8 + x].r)
          << "palette " << c.palette[0] << c.palette[1] << c.palette[2] << c.palette[3] << " x "
          << x;
  }
}

// The library's model 1 patch of a projective interpolator n, applied to compiled code as it
// does: each "texcrd r<a>.xyz, t<n>" becomes "texcrd r<a>.xy, t<n>_dw.xyw".
std::string patchProjective(std::string code, int n) {
  // The search moves on by one character after each hit, so it goes forward through the text
  // whether or not the line was replaced.
  for (size_t hit = code.find("texcrd r"); hit != std::string::npos;
       hit = code.find("texcrd r", hit + 1)) {
    int reg = -1, set = -1;
    // Two numbers are read only if the text between them matches, so a line that already has
    // ".xy," yields one and is skipped. That lets the function run again for another interpolator.
    if (std::sscanf(code.c_str() + hit, "texcrd r%d.xyz, t%d", &reg, &set) != 2 || set != n)
      continue;
    // The scan is lenient about spacing, so the exact text is built again and compared before its
    // length is used for the replacement.
    const std::string from = format("texcrd r%d.xyz, t%d", reg, set);
    if (code.compare(hit, from.size(), from) == 0)
      code.replace(hit, from.size(), format("texcrd r%d.xy, t%d_dw.xyw", reg, set));
  }
  return code;
}

TEST(GeneratedPrograms, Model1ProjectiveInterpolatorsDivideOnceThePatchMarksThem) {
  // Interpolator 0 drives a projective lookup, interpolator 1 is read as a value; both are
  // homogeneous with w = z = 2.
  const shadercc::CompiledShader vs = compileOrFail(R"(
    struct VS_OUTPUT { float4 Position : POSITION; float4 TexCoord0 : TEXCOORD0; float4 TexCoord1 : TEXCOORD1; };
    VS_OUTPUT main(float4 p : POSITION, float2 uv : TEXCOORD0) {
      VS_OUTPUT o; o.Position = p; o.TexCoord0 = float4(uv, 1, 1) * 2; o.TexCoord1 = float4(0.5, 1, 2, 2); return o;
    })",
                                                    "vs_1_1");
  // Describes no more than the two interpolators; the vertex program is written by hand above, and
  // its output structure has to agree with the one made from this.
  VertexProgram p;
  p.generators.resize(2);
  const std::string pixel = pixelText(
      p, "sampler2D Sampler0;\n", "",
      "mul(toFloat4(tex2Dproj(Sampler0, input.TexCoord0)), toFloat4(toFloat3(input.TexCoord1)))");
  const shadercc::CompiledShader ps = compileOrFail(pixel, "ps_1_4");
  const std::string code = shadercc::disassembleShader(ps.program);
  // Both interpolators are patched, though only the second should change the picture.
  const std::string patched = patchProjective(patchProjective(code, 0), 1);
  // Makes sure that the patch found its instruction; otherwise the second case would draw the same
  // program as the first.
  ASSERT_NE(std::string::npos, patched.find("texcrd r1.xy, t1_dw.xyw")) << code;

  auto& gl = GlHarness::instance();
  ASSERT_TRUE(gl.ready());
  // Four RGBA texels: red and green in the first row, blue and white in the second.
  const std::vector<unsigned char> quadrants = {255, 0, 0,   255, 0,   255, 0,   255,
                                                0,   0, 255, 255, 255, 255, 255, 255};
  // A program text and the pixels expected from it. In the unpatched case red times (0.5, 1, 1)
  // gives (128, 0, 0), and in the patched one white times (0.25, 0.5, 1) gives (64, 128, 255).
  struct Case {
    std::string code;
    Pixel topLeft, bottomRight;
  };
  // Unpatched, the value read keeps (0.5, 1, 2), clamped to 1 by the model 1 colour range;
  // patched it is (0.25, 0.5, 1) as model 2's divide by z gives. The lookup is right either way.
  const Case cases[] = {{code, {128, 0, 0, 255}, {128, 255, 255, 255}},
                        {patched, {64, 0, 0, 255}, {64, 128, 255, 255}}};
  for (const Case& c : cases) {
    // Both texts pass through the assembler, so the patched instruction also has to be accepted as
    // written.
    shadercc::ProgramText program;
    std::string errors;
    ASSERT_TRUE(shadercc::assembleShader(c.code, program, errors)) << errors;
    std::string log;
    const unsigned linked = gl.link(vs.program, program, log);
    ASSERT_NE(0u, linked) << log << program.glsl;
    gl.reset();
    gl.bindTexture2D(0, 2, 2, quadrants);
    // Six pairs in the order of the quad's vertices. The vertex program doubles them and sets w to
    // 2, so the projective lookup divides back to the same coordinates.
    const Attribute uv = {6, 2, {0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 0, 1}};
    const auto pixels = gl.draw(linked, {shadertest::fullScreenPositions(), uv}, 6);
    // Pixel (1, 1) samples the red texel and (6, 6) the white one. Red shows whether the first
    // component was divided, and white shows all three.
    for (const auto& expected : {std::make_pair(c.topLeft, pixels[1 * 8 + 1]),
                                 std::make_pair(c.bottomRight, pixels[6 * 8 + 6])}) {
      EXPECT_NEAR(expected.first.r, expected.second.r, 1);
      EXPECT_NEAR(expected.first.g, expected.second.g, 1);
      EXPECT_NEAR(expected.first.b, expected.second.b, 1);
    }
  }
}

// A set with a single component is widened by toVector4, and the missing components have to become
// y = 0, z = 0 and w = 1. The pixel program writes the coordinate out as its colour, so each
// component can be read from a channel.
TEST(GeneratedPrograms, OneComponentSetReadsAsAPointOnX) {
  VertexProgram p;
  p.sets = {{0, "float1"}};
  // There is no tangent here, so set 0 can take TEXCOORD0, which is fed by attribute 6 below.
  p.firstTexCoordSet = 0;
  p.generators = {{"return toVector4(vertex.TexCoord0);"}};
  const shadercc::CompiledShader vs = compileOrFail(vertexText(p), "vs_1_1");
  const shadercc::CompiledShader ps =
      compileOrFail(pixelText(p, "", "", "toFloat4(input.TexCoord0)"), "ps_2_0");
  auto& gl = GlHarness::instance();
  ASSERT_TRUE(gl.ready());
  std::string log;
  const unsigned linked = gl.link(vs.program, ps.program, log);
  ASSERT_NE(0u, linked) << log;
  gl.reset();
  gl.setVertexIdentity(vs.table.findConstant("MVP")->firstRegister);
  // One value of 0.5 for each of the six vertices, so interpolation leaves it constant over the
  // quad.
  const Attribute set = {6, 1, std::vector<float>(6, 0.5f)};
  const Pixel pixel = gl.draw(linked, {shadertest::fullScreenPositions(), set}, 6)[3 * 8 + 3];
  // The coordinate (0.5, 0, 0, 1) shows as red 128 and alpha 255; an alpha of 0 would mean that
  // the value had been widened as a direction.
  EXPECT_NEAR(128, pixel.r, 1);
  EXPECT_EQ(0, pixel.g);
  EXPECT_EQ(0, pixel.b);
  EXPECT_EQ(255, pixel.a);
}

}  // namespace
