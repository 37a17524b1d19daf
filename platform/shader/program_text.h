#pragma once
// The contract between shader compilation (platform/shader) and the graphics device
// (platform/gfx): how a compiled Direct3D 9-style program is written as GLSL and described
// in its self-contained code text.
//
// Code text layout (every header line starts with "//! "):
//   //! qarvel-program 1
//   //! stage vertex|pixel
//   //! profile vs_3_0
//   //! input <location> <SEMANTIC><index>        vertex stage inputs, one line each
//   //! const <name> <firstRegister> <registerCount>   a struct is one constant
//   //! sampler <name> <unit> 2d|cube|3d               a sampler array has a line per unit
//   //! texcrd r<n>.xyz, t<n>                     pixel programs of model 1: see below
//   //! end
//   #version 450
//   ... GLSL ...
//
// GLSL conventions both sides rely on:
// - Float constants are one vec4 register file per stage: `uniform vec4 dx9_vc[256];` in the
//   vertex stage and `uniform vec4 dx9_pc[224];` in the pixel stage, indexed by register.
// - Sampler register N is `layout(binding = N) uniform samplerXX dx9_sN;` (texture unit N).
// - Stage interface variables meet by semantic: `layout(location = varyingLocation(sem, i))`.
// - Vertex inputs use `layout(location = attributeLocation(sem, i))`; the device binds vertex
//   declaration elements to the same locations.
//   Every vertex input is declared `vec4` (missing components read 0, 0, 1); integer inputs
//   such as an `int4` BLENDINDICES are converted inside the program, so the device feeds all
//   attributes through float attribute pointers (UBYTE4 unnormalised).
// - Compiled and assembled vertex stages write all varying locations 0..15 (`vec4`, unused
//   ones (0, 0, 0, 1)), so any pixel stage links with them; pixel stages read `vec4` inputs.
//   COLORn are locations 10 + n, TEXCOORDn location n, FOG location 12.
// - The vertex stage writes gl_ClipDistance[0..5] = dot(clip-space position, dx9_clipPlane[i])
//   (`uniform vec4 dx9_clipPlane[6];`) and then shifts for Direct3D 9's pixel centres with
//   `gl_Position.xy += dx9_pixelOffset * gl_Position.w;` (`uniform vec2 dx9_pixelOffset;`).
// - The pixel stage has `uniform vec4 dx9_alphaTest;` (x: compare function 1..8 as the
//   device's compare enum, y: reference 0..1; function 8 "always" means no test; z = 1 when the
//   colour target is a float format) and `uniform vec4 dx9_fog;` plus
//   `uniform vec4 dx9_fogColor;` applied after the program's colour, as fixed-function fog is in
//   Direct3D 9 (pixel programs of model 3 do their own fog: theirs ignore dx9_fog, as on
//   Direct3D 9).
//   dx9_fog: x = 0 fog off, 1 table fog on the pixel's depth, 2 vertex fog: the factor is the
//   x of the FOG location the vertex stage wrote (unwritten: 1, no fog); y = fog start, z = fog
//   end, w = 1 when the table fog depth is the eye distance (1.0 / gl_FragCoord.w, perspective
//   projections) and 0 when it is the depth gl_FragCoord.z. Table factor
//   f = clamp((end - d) / (end - start), 0, 1); rgb = mix(dx9_fogColor.rgb, rgb, f); alpha is
//   untouched.
//   Alpha test compares 8-bit values, as Direct3D 9 does for 8-bit targets: round(alpha * 255)
//   against round(y * 255); float targets compare the unclamped alpha with y.
// - Unwritten COLOR0 and COLOR1 outputs of a vertex stage read (1, 1, 1, 1), as on Direct3D 9.
// - Pixel programs of model 1 read each texture coordinate set n (n < 6) through
//   `#define dx9_tc<n> dx9_t<n>`, announced by the header line "texcrd r<n>.xyz, t<n>", which is
//   how that model's compiled code copies a coordinate set into a register. Callers that want a
//   projective set edit the line into "texcrd r<n>.xy, t<n>_dw.xyw" (divide by w), as they would
//   the compiled instruction; reading the text then defines dx9_tc<n> as
//   dx9_divideW(dx9_t<n>) = (x / w, y / w, 1, 1), so arithmetic reads and projective lookups of
//   that set both see the divided coordinates.
#include <string>
#include <vector>

namespace shadercc {

enum class Stage { Vertex, Pixel };

// Direct3D 9 declaration usages, in the layer's own order.
enum class Semantic {
  Position,
  BlendWeight,
  BlendIndices,
  Normal,
  PointSize,
  TexCoord,
  Tangent,
  Binormal,
  Color,
  Fog,
  Depth,
  PositionT,
  Unknown
};

struct SemanticRef {
  Semantic semantic = Semantic::Unknown;
  int index = 0;
};

struct ConstantRange {
  std::string name;
  int firstRegister = 0;
  int registerCount = 0;
};

enum class SamplerKind { Tex2D, Cube, Volume };

struct SamplerBinding {
  std::string name;
  int unit = 0;
  SamplerKind kind = SamplerKind::Tex2D;
};

struct InputBinding {
  int location = 0;
  SemanticRef semantic;
};

// A coordinate set that a model 1 pixel program reads, and whether it is divided by its w.
struct TexCoordRead {
  int index = 0;
  bool divideByW = false;
};

struct ProgramText {
  Stage stage = Stage::Vertex;
  std::string profile;  // "vs_1_1" ... "ps_3_0"
  std::vector<InputBinding> inputs;
  std::vector<ConstantRange> constants;
  std::vector<SamplerBinding> samplers;
  std::vector<TexCoordRead> texCoordReads;
  std::string glsl;
};

// Attribute location of a vertex input; -1 when the semantic has no slot.
int attributeLocation(Semantic semantic, int index);
// Texture-coordinate varyings a stage interface has: TEXCOORD0 to TEXCOORD9.
constexpr int kTexCoordVaryings = 10;
// Location of a stage interface variable; -1 when the semantic has no slot.
int varyingLocation(Semantic semantic, int index);

// Number of texture coordinate sets a model 1 pixel program reads through texcrd lines.
constexpr int kTexCrdSets = 6;
// The GLSL line defining how coordinate set `read.index` is read (see above).
std::string texCoordReadDefine(const TexCoordRead& read);

// "TEXCOORD3" -> {TexCoord, 3}; "SV_Position" and "POSITION" -> {Position, 0}.
SemanticRef parseSemantic(const std::string& text);
std::string semanticName(const SemanticRef& semantic);

std::string writeProgramText(const ProgramText& program);
// False, with a reason in `error`, when the text is not a well-formed code text.
bool parseProgramText(const std::string& text, ProgramText& program, std::string& error);

}  // namespace shadercc
