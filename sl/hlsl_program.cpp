// The vertex and pixel program texts of a shade tree, and the numbering they are written from.
// The texts depend only on the tree, the options and the fog flag (the driver caches compiled
// programs by their text across runs): everything is numbered in list order, never by address.
#include <cctype>
#include <cstdlib>
#include <set>
#include <stdexcept>

#include "driver3d/vertex_format.h"
#include "sl/hlsl_program.h"
#include "sl/hlsl_program_internal.h"
#include "sl/node.h"
#include "sl/param_list.h"
#include "util/base/trace.h"

namespace SL {

namespace {

// Pasted into each vertex program ahead of the generator functions. vertexBody passes matrix
// products through toVector4, so a product of two, three or four components fits a float4
// interpolator: a three-row matrix gives (x, y, z, 0), a two-row one (x, y, 0, 1). toPoint4
// differs from toVector4 in setting w to 1 for a float3.
const char* const VertexUtilities =
    "float4 toVector4(float3 v) { return float4(v.x, v.y, v.z, 0); } \n"
    "float4 toVector4(float2 v) { return float4(v.x, v.y, 0, 1);  } \n"
    "float4 toVector4(float4 v) { return v;  } \n"
    "float3 toVector3(float4 v) { return float3(v.x, v.y, v.z);  } \n"
    "float4 toPoint4(float3 v) { return float4(v.x, v.y, v.z, 1);  } \n";

const char* const PixelUtilities =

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

constexpr int NumVertexTexCoordSets = NumVertexTexCoordChannels;

bool usesSet(const CProgramLayout& layout, int set) {
  return (layout.vertexFields & (VertexTexCoord0 << set)) != 0;
}

// "float<n>" from the vertex format when the set exists there, else "float2".
std::string setType(int set, const CShaderBuildOptions& options) {
  // Sets are numbered from 0 within the program, while firstTexCoordSet says where they start in
  // the vertex format. With firstTexCoordSet 2, program set 1 takes its dimension from format set
  // 3; mainSignature adds the same offset to the semantic.
  const int formatSet = set + options.firstTexCoordSet;
  if (formatSet >= 0 && uint32_t(formatSet) < Driver3D::getNumTexCoordSets(options.vertexFormat))
    return Util::formatString(
        "float%u", Driver3D::getTexCoordDimension(uint32_t(formatSet), options.vertexFormat));
  return "float2";
}

// Both the vertex and the pixel program contain this structure, so the two texts must be written
// with the same layout and fog flag or their interpolators will not match. Interpolator n carries
// the result of unique generator n.
std::string outputStructure(const CProgramLayout& layout, bool fog) {
  std::string text = "struct VS_OUTPUT\n{\n    float4 Position  : POSITION;\n";
  if (fog) text += "    float\tFog  : FOG;\n";
  for (std::size_t n = 0; n < layout.generators.size(); ++n)
    text += Util::formatString("    float4 TexCoord%d : TEXCOORD%d; \n", int(n), int(n));
  if (layout.vertexColor0) text += "    float4 VertexColor0  : COLOR0;\n";
  if (layout.vertexColor1) text += "    float4 VertexColor1  : COLOR1;\n";
  return text + "};\n";
}

std::string vertexPrelude(const CProgramLayout& layout, bool fog,
                          const CShaderBuildOptions& options) {
  // Row-major packing puts one matrix row in each constant register, and mul(MVP, v) then dots
  // each row with the column vector v.
  std::string text = "#pragma pack_matrix (row_major) \nfloat4x4 MVP; \n";
  for (const CNamedParam& named : options.namedVertexParams) {
    // A named parameter spelled like Param3 could collide with a numbered one declared further
    // down. It is reported in the log, and its declaration is still written.
    if (paramNumber(named.name) >= 0)
      Util::debugLog("Invalid pre shader param name : %s, should not be names Param#",
                     named.name.c_str());
    // A missing parameter is declared as a single row. Three rows with an array size of 2 give
    // "float3x4 name[2];".
    const int rows = named.param ? named.param->getNumRows() : 1;
    const int size = named.param ? named.param->getArraySize() : 1;
    text += Util::formatString("float%ux4 ", unsigned(rows)) + named.name;
    if (size > 1) text += Util::formatString("[%u]", unsigned(size));
    text += ";\n";
  }
  if (fog) text += "float4 FogGradient; \n";
  for (std::size_t m = 0; m < layout.vsParams.size(); ++m) {
    // A parameter that comes from the vertex stream needs no constant, but it keeps its number:
    // with Param1 skipped, the program declares Param0 and Param2. rewriteGeneratorBody makes the
    // same test and writes the expression in place of the name.
    if (layout.vsParams[m]->isVertexExpression(options.vertexLight)) continue;
    text += paramTypeName(layout.vsParams[m]->getNumRows());
    text += Util::formatString(" Param%d;\n", int(m));
  }
  return text;
}

// The members carry no semantics, because main receives the stream values as separate arguments
// and inputCopy gathers them into this structure for the generator functions. inputStructure,
// mainSignature and inputCopy must therefore test the same fields; a field added to one needs
// adding to the others. Vertex colours stay outside it and go straight from main's arguments to
// the output.
std::string inputStructure(const CProgramLayout& layout, const CShaderBuildOptions& options) {
  std::string text = "struct VS_INPUT \n{\n    float4 Position;\n";
  if (layout.vertexFields & VertexNormal) text += "    float3 Normal;\n";
  if (options.skinning) text += "    int4 SkinPalette;\n    float3 SkinWeight;\n";
  if (layout.vertexFields & VertexTangent) text += "    float3 Tangent;\n";
  for (int i = 0; i < NumVertexTexCoordSets; ++i)
    if (usesSet(layout, i))
      text += "   " + setType(i, options) + Util::formatString(" TexCoord%d;\n", i);
  return text + "};\n";
}

// The generator's own Param<k> become the program's Param<m>, or the text of a parameter that
// comes from the vertex stream.
std::string rewriteGeneratorBody(const CTexCoordGen& generator, const CProgramLayout& layout,
                                 const CShaderBuildOptions& options) {
  std::string body;
  generator.emitHlsl(body);
  static const std::string Prefix = "Param";
  // The result is built in a separate string and the search runs on the original body, so a name
  // just written is not replaced again. A generator whose Param0 and Param1 become Param1 and
  // Param0 comes out right.
  std::string text;
  std::size_t pos = 0;
  // The search matches the letters anywhere, also inside a longer identifier, so a generator body
  // must not use names such as myParam2 for its own variables.
  for (std::size_t hit = body.find(Prefix); hit != std::string::npos;
       hit = body.find(Prefix, pos)) {
    text.append(body, pos, hit - pos);
    pos = hit + Prefix.size();
    std::size_t end = pos;
    while (end < body.size() && std::isdigit(static_cast<unsigned char>(body[end]))) ++end;
    // "Param" with no digits after it is ordinary text: it is copied and the search resumes behind
    // it.
    if (end == pos) {
      text += Prefix;
      continue;
    }
    const unsigned long k = std::strtoul(body.c_str() + pos, nullptr, 10);
    // A null parameter is refused like a number past the end, since numberTree leaves nulls out of
    // the index and the lookup below would have no entry for it.
    if (k >= generator.params.size() || !generator.params[k])
      throw std::logic_error(
          Util::formatString("shade tree: a generator reads Param%lu but has %u parameters", k,
                             unsigned(generator.params.size())));
    const int m = layout.ctx.vsParamIndex.at(generator.params[k].get());
    const CShaderParam& param = *layout.vsParams[std::size_t(m)];
    if (param.isVertexExpression(options.vertexLight)) {
      std::string expression;
      text += param.getVertexExpression(expression, options.vertexLight, options.firstTexCoordSet);
    } else {
      text += Util::formatString("Param%d", m);
    }
    pos = end;
  }
  text.append(body, pos, std::string::npos);
  return text;
}

// Each unique generator becomes a function f<n> whose body is the text the generator emits, so
// that text has to contain its own return statement.
std::string generatorFunctions(const CProgramLayout& layout, const CShaderBuildOptions& options) {
  std::string text;
  for (std::size_t n = 0; n < layout.generators.size(); ++n) {
    text += Util::formatString("float4 f%d(VS_INPUT vertex)\n{\n   ", int(n));
    text += rewriteGeneratorBody(*layout.generators[n], layout, options);
    text += "\n}\n";
  }
  return text;
}

std::string mainSignature(const CProgramLayout& layout, const CShaderBuildOptions& options) {
  std::string text = "VS_OUTPUT main( \nfloat4 position : POSITION\n";
  if (layout.vertexColor0) text += ", float4 vertexColor0 : COLOR0\n";
  if (layout.vertexColor1) text += ", float4 vertexColor1 : COLOR1\n";
  if (layout.vertexFields & VertexNormal) text += ", float3 normal : NORMAL \n";
  if (options.skinning)
    text += ", int4 skinPalette : BLENDINDICES \n, float3 skinWeight : BLENDWEIGHT \n";
  // The tangent arrives as TEXCOORD0. Texture sets move past it through firstTexCoordSet: with a
  // value of 1, texCoord0 is read from TEXCOORD1.
  if (layout.vertexFields & VertexTangent) text += ", float3 tangent : TEXCOORD0 \n";
  for (int i = 0; i < NumVertexTexCoordSets; ++i)
    if (usesSet(layout, i))
      text += ", " + setType(i, options) +
              Util::formatString(" texCoord%d : TEXCOORD%d \n", i, i + options.firstTexCoordSet);
  return text + "\n)\n{\n";
}

std::string inputCopy(const CProgramLayout& layout, const CShaderBuildOptions& options) {
  std::string text = " VS_INPUT vertex;\nvertex.Position = position;\n";
  if (layout.vertexFields & VertexNormal) text += "vertex.Normal = normal;\n";
  if (options.skinning)
    text += "vertex.SkinPalette = skinPalette;\nvertex.SkinWeight = skinWeight;\n";
  if (layout.vertexFields & VertexTangent) text += "vertex.Tangent = tangent;\n";
  for (int i = 0; i < NumVertexTexCoordSets; ++i)
    if (usesSet(layout, i)) text += Util::formatString("vertex.TexCoord%d = texCoord%d;\n", i, i);
  return text;
}

std::string vertexBody(const CProgramLayout& layout, bool fog, const CShaderBuildOptions& options) {
  // The extra code runs after inputCopy has filled the vertex structure and before anything reads
  // it, so changes it makes to the position, normal or other fields reach both the generators and
  // the output position.
  std::string text = options.extraVertexCode + "\nVS_OUTPUT output; \n";
  for (std::size_t n = 0; n < layout.generators.size(); ++n) {
    const CTexCoordGen& generator = *layout.generators[n];
    // With generator 0 and its matrix numbered 2, this writes "output.TexCoord0 =
    // toVector4(mul(Param2,  f0(vertex)));". Without a matrix the function's float4 is passed on
    // as it is.
    if (generator.matrix)
      text +=
          Util::formatString("output.TexCoord%d = toVector4(mul(Param%d,  f%d(vertex)));\n", int(n),
                             layout.ctx.vsParamIndex.at(generator.matrix.get()), int(n));
    else
      text += Util::formatString("output.TexCoord%d = f%d(vertex);\n", int(n), int(n));
  }
  text += "output.Position = mul(MVP, vertex.Position);\n";
  // Fog is taken from the clip-space position just computed, so this line has to follow the one
  // that sets output.Position.
  if (fog) text += "output.Fog = dot(output.Position, FogGradient);\n";
  if (layout.vertexColor0) text += "output.VertexColor0 = vertexColor0;\n";
  if (layout.vertexColor1) text += "output.VertexColor1 = vertexColor1;\n";
  return text + "return output;\n}\n";
}

const char* samplerType(int textureType) {
  switch (textureType) {
    case TextureType2D:
    case TextureTypeRenderable2D:
      return "sampler2D";
    case TextureType3D:
      return "sampler3D";
    case TextureTypeCube:
    case TextureTypeRenderableCube:
      return "samplerCUBE";
    default:
      // For a type with no sampler, pixelProgramText writes no declaration, while the textures
      // after it keep their numbers.
      return nullptr;
  }
}

}  // namespace

const char* vertexUtilityFunctions() { return VertexUtilities; }
const char* pixelUtilityFunctions() { return PixelUtilities; }

int paramNumber(const std::string& name) {
  static const std::string Prefix = "Param";
  if (name.size() <= Prefix.size() || name.compare(0, Prefix.size(), Prefix) != 0) return -1;
  for (std::size_t i = Prefix.size(); i < name.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return -1;
  // The limit on digits also keeps atoi within the range of an int. "Param12" gives 12, while
  // "Param" and "Param1x" give -1.
  if (name.size() - Prefix.size() > 6) return -1;  // no program has a million constants
  return std::atoi(name.c_str() + Prefix.size());
}

// Expects a fresh layout, since lists are appended to and flags and field bits are only ever
// added. The nodes are collected first because their order settles all later numbering.
// Generators, vertex parameters, pixel parameters and textures are then gathered in that order and
// merged, each merge filling an index from pointer to number that the text writers look up.
void numberTree(CNode& root, const CShaderBuildOptions& options, CProgramLayout& layout) {
  std::set<CNode*> visited;
  root.collectNodes(layout.nodes, visited);

  std::vector<CTexCoordGen*> allGenerators;
  for (CNode* node : layout.nodes) {
    if (node->kind == KindVertexColor0) layout.vertexColor0 = true;
    if (node->kind == KindVertexColor1) layout.vertexColor1 = true;
    if (node->generator) allGenerators.push_back(node->generator.get());
  }
  layout.ctx.ps20 = options.ps20;
  mergeGenerators(layout.ctx.texCoordIndex, allGenerators, layout.generators, options.ps20 != 0);

  std::vector<CShaderParam*> vertexParams;
  // Parameters are gathered in node order, a generator's own before its matrix. Both kinds share
  // one numbering, because both are declared as Param<m> in the vertex program.
  for (CTexCoordGen* generator : allGenerators) {
    for (const auto& param : generator->params)
      if (param) vertexParams.push_back(param.get());
    if (generator->matrix) vertexParams.push_back(generator->matrix.get());
  }
  mergeParams(layout.ctx.vsParamIndex, vertexParams, layout.vsParams);

  // Pixel parameters are numbered apart from the vertex ones: Param0 in one program has nothing to
  // do with Param0 in the other.
  std::vector<CShaderParam*> pixelParams;
  std::vector<CShaderTexture*> textures;
  for (CNode* node : layout.nodes) {
    for (const auto& param : node->params)
      if (param) pixelParams.push_back(param.get());
    if (node->texture) textures.push_back(node->texture.get());
  }
  mergeParams(layout.ctx.psParamIndex, pixelParams, layout.psParams);
  mergeTextures(layout.ctx.samplerIndex, textures, layout.textures);

  // Only the merged generators count here, as they are the ones written out as functions. Skinning
  // asks for the normal and tangent even when no generator reads them, so main declares them and
  // the extra vertex code can use them.
  for (CTexCoordGen* generator : layout.generators)
    layout.vertexFields |=
        generator->getUsedVertexFields(options.vertexLight, options.firstTexCoordSet);
  if (options.skinning) layout.vertexFields |= VertexPosition | VertexNormal | VertexTangent;
}

// The order of the pieces matters, as HLSL wants a name declared before it is used: constants and
// structures come first, then the utilities, the generator functions that use them, and main last.
std::string vertexProgramText(const CProgramLayout& layout, bool fog,
                              const CShaderBuildOptions& options) {
  return vertexPrelude(layout, fog, options) + outputStructure(layout, fog) +
         inputStructure(layout, options) + VertexUtilities + generatorFunctions(layout, options) +
         mainSignature(layout, options) + inputCopy(layout, options) +
         vertexBody(layout, fog, options);
}

std::string pixelProgramText(CNode& root, CProgramLayout& layout, bool fog,
                             const CShaderBuildOptions& options) {
  std::string text = outputStructure(layout, fog);
  text +=
      "struct PS_OUTPUT            \n\t\t\t    {                           \n\t\t\t\t    float4 "
      "color : COLOR0;  \n\t\t\t\t};                          \n";
  for (std::size_t m = 0; m < layout.psParams.size(); ++m)
    text +=
        paramTypeName(layout.psParams[m]->getNumRows()) + Util::formatString(" Param%d;\n", int(m));
  for (std::size_t s = 0; s < layout.textures.size(); ++s)
    if (const char* type = samplerType(layout.textures[s]->getTextureType()))
      text += Util::formatString("%s Sampler%d;\n", type, int(s));
  text += PixelUtilities;
  text += "PS_OUTPUT main(VS_OUTPUT input) \n { \nPS_OUTPUT output;\n";
  std::string expression, statements;
  // The root leaves its final value in expression and the statements that value depends on in
  // statements, so the statements must be written ahead of the colour assignment.
  root.emitHlsl(expression, layout.ctx, statements);
  text += statements + ";\n output.color = toFloat4(" + expression + ");\n";
  // Alpha 0 only when all three components are 0: a per-component test would keep red's.
  if (options.alphaFromColor)
    text += "output.color.w = all(toFloat3(output.color) == float3(0, 0, 0)) ? 0 : 1;\n";
  return text + "return output;\n} \n";
}

}  // namespace SL
