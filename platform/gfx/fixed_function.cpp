/*
 * Writes the GLSL source that stands in for the fixed-function vertex and pixel stages. A key
 * describes one configuration: fixedVertexSource and fixedPixelSource turn it into a complete
 * shader, and text() flattens it into a string. Values such as matrices, material colours and fog
 * settings are not in the keys but reach the shaders as uniforms. The two stages meet at fixed
 * interface locations: 0 to 7 for texture coordinates, 10 and 11 for the colours, 12 for fog.
 * Pixel shaders end in dx9Finish, which applies the alpha test and then fog.
 */
#include "platform/gfx/fixed_function.h"

#include <sstream>

#include "platform/gfx/types.h"
#include "platform/shader/system_uniforms.h"

namespace gfx {

using shadercc::declareUniforms;
using U = shadercc::SystemUniform;

// The including shader must declare the three uniforms first and define dx9_vertexFog beforehand
// if it has a fog input. Unless dx9_alphaTest.z asks for exact values, alpha and reference are
// both rounded to 8-bit steps, so alpha 0.5 equals a reference of 128/255. In dx9_fog, x picks
// none, per-pixel or vertex fog, y and z are start and end, and w selects 1/gl_FragCoord.w over
// window depth. With start 10, end 50 and depth 20, (50 - 20) / 40 keeps 0.75 of the colour. Equal
// start and end give a hard step instead of a division by zero.
const char* const kPixelFinishBody = R"(
#ifndef dx9_vertexFog
#define dx9_vertexFog 1.0
#endif
bool dx9AlphaPass(float alpha) {
  bool exact = dx9_alphaTest.z > 0.5;
  float value = exact ? alpha : floor(clamp(alpha, 0.0, 1.0) * 255.0 + 0.5);
  float ref = exact ? dx9_alphaTest.y : floor(dx9_alphaTest.y * 255.0 + 0.5);
  switch (int(dx9_alphaTest.x + 0.5)) {
    case 1: return false;
    case 2: return value < ref;
    case 3: return value == ref;
    case 4: return value <= ref;
    case 5: return value > ref;
    case 6: return value != ref;
    case 7: return value >= ref;
    default: return true;
  }
}
vec4 dx9Finish(vec4 color) {
  if (!dx9AlphaPass(color.a)) discard;
  if (dx9_fog.x > 1.5) {
    color.rgb = mix(dx9_fogColor.rgb, color.rgb, clamp(dx9_vertexFog, 0.0, 1.0));
  } else if (dx9_fog.x > 0.5) {
    float depth = dx9_fog.w > 0.5 ? 1.0 / gl_FragCoord.w : gl_FragCoord.z;
    float range = dx9_fog.z - dx9_fog.y;
    float f = range != 0.0 ? clamp((dx9_fog.z - depth) / range, 0.0, 1.0)
                           : (depth <= dx9_fog.z ? 1.0 : 0.0);
    color.rgb = mix(dx9_fogColor.rgb, color.rgb, f);
  }
  return color;
}
)";

// Puts the declarations ahead of the functions that use them. Insert it once per shader, since a
// second copy would define the functions again.
std::string pixelFinishGlsl() {
  return declareUniforms({U::AlphaTest, U::Fog, U::FogColor}) + kPixelFinishBody;
}

// Covers every field fixedVertexSource reads, so keys with equal text yield the same shader. A new
// field that affects the source must be added here too.
std::string FixedVertexKey::text() const {
  std::ostringstream out;
  out << "v" << pretransformed << hasDiffuse << hasSpecular << lighting;
  // Going through int prints a number even if the elements are a character-sized type.
  for (int c : texComponents) out << c;
  return out.str();
}

// As with the vertex key, whatever shapes the source must appear here. Stages at or above
// stageCount are left out because fixedPixelSource does not read them. The separators keep
// neighbouring numbers apart, so 1,12 differs from 11,2.
std::string FixedPixelKey::text() const {
  std::ostringstream out;
  out << "p" << vertexOutputs << "/" << addSpecular << "/" << stageCount;
  for (int i = 0; i < stageCount; ++i) {
    const FixedStage& s = stages[i];
    out << ":" << s.colorOp << "," << s.colorArg0 << "," << s.colorArg1 << "," << s.colorArg2 << ","
        << s.alphaOp << "," << s.alphaArg0 << "," << s.alphaArg1 << "," << s.alphaArg2 << ","
        << s.resultArg << "," << s.texCoordIndex << "," << s.transformFlags << ","
        << static_cast<int>(s.texture);
  }
  return out.str();
}

// Attribute locations are fixed: position at 0, colours at 4 and 5, and texture set i at 6 + i, so
// set 2 is read from location 8. The vertex data has to be bound to match.
std::string fixedVertexSource(const FixedVertexKey& key) {
  std::ostringstream s;
  s << "#version 450\n"
       "layout(location = 0) in vec4 a_position;\n"
       "layout(location = 4) in vec4 a_color0;\n"
       "layout(location = 5) in vec4 a_color1;\n";
  // Only sets that are present are declared. They are always vec4: OpenGL fills components the
  // vertex data lacks from (0, 0, 0, 1).
  for (int i = 0; i < 8; ++i)
    if (key.texComponents[i]) s << "layout(location = " << 6 + i << ") in vec4 a_tex" << i << ";\n";
  s << declareUniforms({U::WorldViewProj, U::World, U::Screen, U::MaterialEmissive,
                        U::MaterialAmbient, U::MaterialDiffuse, U::Ambient, U::ClipPlanes,
                        U::PixelOffset})
    << "out float gl_ClipDistance[6];\n"
       "layout(location = 10) out vec4 v_color0;\n"
       "layout(location = 11) out vec4 v_color1;\n";
  // All eight are declared even when the key has no such set; the end of main gives the absent
  // ones a default.
  for (int i = 0; i < 8; ++i) s << "layout(location = " << i << ") out vec4 v_tex" << i << ";\n";
  // Every other interface location is written too, as compiled vertex stages do, so that any
  // compiled pixel stage links with this one.
  const int others[] = {8, 9, 12, 13, 14, 15};
  for (int location : others)
    s << "layout(location = " << location << ") out vec4 v_other" << location << ";\n";
  s << "void main() {\n";
  // Location 12 carries fog, which fixedPixelSource reads from its x component. A value of 1 there
  // keeps the pixel's own colour.
  for (int location : others)
    s << "  v_other" << location << " = "
      << (location == 12 ? "vec4(1.0, 0.0, 0.0, 1.0)" : "vec4(0.0, 0.0, 0.0, 1.0)") << ";\n";
  // Pretransformed positions are in pixels, with ff_screen holding the origin in xy and the size
  // in zw. On a 640 x 480 screen at the origin, pixel (320, 120) maps to (0, 0.5), y being
  // flipped. The input w is a reciprocal: 0.5 gives a clip w of 2, and multiplying by it cancels
  // the later divide while keeping perspective-correct interpolation. Zero is treated as 1.
  // Constant positive clip distances keep the user planes from cutting these vertices.
  if (key.pretransformed) {
    s << "  float w = a_position.w != 0.0 ? 1.0 / a_position.w : 1.0;\n"
         "  vec2 ndc = vec2((a_position.x - ff_screen.x) / ff_screen.z * 2.0 - 1.0,\n"
         "                  1.0 - (a_position.y - ff_screen.y) / ff_screen.w * 2.0);\n"
         "  gl_Position = vec4(ndc * w, a_position.z * w, w);\n"
         "  for (int i = 0; i < 6; ++i) gl_ClipDistance[i] = 1.0;\n";
  } else {
    // Row vector times matrix, the form compiled vertex stages use for mul(), so that a pass
    // drawn without a shader lands on exactly the depth of one drawn with a shader.
    s << "  vec4 p = vec4(a_position.xyz, 1.0);\n"
         "  gl_Position = p * ff_worldViewProj;\n"
         "  vec4 worldPos = p * ff_world;\n"
         "  for (int i = 0; i < 6; ++i) gl_ClipDistance[i] = dot(worldPos, dx9_clipPlane[i]);\n";
  }
  const char* diffuse = key.hasDiffuse ? "a_color0" : "vec4(1.0)";
  const char* specular = key.hasSpecular ? "a_color1" : "vec4(0.0)";
  // Pretransformed vertices skip lighting and keep their own colours. In the lit case emissive
  // 0.1, material ambient 0.5 and scene ambient 0.4 give 0.1 + 0.5 * 0.4 = 0.3, and the vertex
  // specular colour is not used.
  if (key.lighting && !key.pretransformed) {
    // No lights are ever set: emissive plus ambient, alpha from the diffuse source.
    s << "  v_color0 = clamp(vec4(ff_materialEmissive.rgb + ff_materialAmbient.rgb * "
         "ff_ambient.rgb, "
      << (key.hasDiffuse ? "a_color0.a" : "ff_materialDiffuse.a") << "), 0.0, 1.0);\n"
      << "  v_color1 = vec4(0.0);\n";
  } else {
    s << "  v_color0 = " << diffuse << ";\n  v_color1 = " << specular << ";\n";
  }
  // The default has w = 1, so a projected lookup that divides by w leaves it unchanged.
  for (int i = 0; i < 8; ++i)
    s << "  v_tex" << i << " = "
      << (key.texComponents[i] ? "a_tex" + std::to_string(i) : "vec4(0.0, 0.0, 0.0, 1.0)") << ";\n";
  // Comes last so that it shifts both kinds of position. Multiplying by w cancels the perspective
  // divide: with w = 2, an offset of 0.001 adds 0.002 in clip space and ends as 0.001 on screen.
  s << "  gl_Position.xy += dx9_pixelOffset * gl_Position.w;\n}\n";
  return s.str();
}

namespace {

// Turns an argument code into a GLSL vec4 expression. The names it returns are locals and uniforms
// of the shader fixedPixelSource writes, so they must be renamed together.
std::string argument(uint32_t arg) {
  std::string base;
  switch (arg & TextureArg::SelectMask) {
    case TextureArg::Diffuse:
      base = "diffuse";
      break;
    case TextureArg::Current:
      base = "current";
      break;
    case TextureArg::Texture:
      base = "tex";
      break;
    case TextureArg::TFactor:
      base = "ff_textureFactor";
      break;
    case TextureArg::Specular:
      base = "specular";
      break;
    case TextureArg::Temp:
      base = "temp";
      break;
    default:
      base = "current";
      break;
  }
  // Replication is applied before the complement, so a texture argument with both flags becomes
  // (vec4(1.0) - tex.aaaa).
  if (arg & TextureArg::AlphaReplicate) base = base + ".aaaa";
  if (arg & TextureArg::Complement) base = "(vec4(1.0) - " + base + ")";
  return base;
}

// The operation on one channel group: `sw` is ".rgb" or ".a".
std::string operation(uint32_t op, const std::string& a0, const std::string& a1,
                      const std::string& a2, const std::string& sw) {
  // The swizzle is attached to the whole bracketed argument, so the same formulas serve colour and
  // alpha. Results may leave the 0 to 1 range; fixedPixelSource clamps them once the stage is
  // complete.
  const std::string x0 = "(" + a0 + ")" + sw, x1 = "(" + a1 + ")" + sw, x2 = "(" + a2 + ")" + sw;
  const bool rgb = sw == ".rgb";
  // The factor weighs argument 1: at 0.25 the result is a quarter of argument 1 and three quarters
  // of argument 2.
  auto blend = [&](const std::string& f) { return "mix(" + x2 + ", " + x1 + ", " + f + ")"; };
  switch (static_cast<TextureOp>(op)) {
    case TextureOp::SelectArg1:
      return x1;
    case TextureOp::SelectArg2:
      return x2;
    case TextureOp::Modulate:
      return x1 + " * " + x2;
    case TextureOp::Modulate2x:
      return x1 + " * " + x2 + " * 2.0";
    case TextureOp::Modulate4x:
      return x1 + " * " + x2 + " * 4.0";
    case TextureOp::Add:
      return x1 + " + " + x2;
    case TextureOp::AddSigned:
      return x1 + " + " + x2 + " - 0.5";
    case TextureOp::AddSigned2x:
      return "(" + x1 + " + " + x2 + " - 0.5) * 2.0";
    case TextureOp::Subtract:
      return x1 + " - " + x2;
    // For inputs from 0 to 1 the sum cannot pass 1: 0.5 and 0.5 give 1.0 - 0.25 = 0.75.
    case TextureOp::AddSmooth:
      return x1 + " + " + x2 + " - " + x1 + " * " + x2;
    case TextureOp::BlendDiffuseAlpha:
      return blend("diffuse.a");
    case TextureOp::BlendTextureAlpha:
      return blend("tex.a");
    case TextureOp::BlendFactorAlpha:
      return blend("ff_textureFactor.a");
    case TextureOp::BlendCurrentAlpha:
      return blend("current.a");
    // Argument 1 is added at full strength because its colour is taken as already multiplied by
    // the texture alpha.
    case TextureOp::BlendTextureAlphaPM:
      return x1 + " + " + x2 + " * (1.0 - tex.a)";
    // This operation and the next three mix argument 1's alpha into the colour, so they need the
    // unswizzled `a1`. In the alpha channel they just pass argument 1 on.
    case TextureOp::ModulateAlphaAddColor:
      return rgb ? x1 + " + (" + a1 + ").a * " + x2 : x1;
    case TextureOp::ModulateColorAddAlpha:
      return rgb ? x1 + " * " + x2 + " + (" + a1 + ").a" : x1;
    case TextureOp::ModulateInvAlphaAddColor:
      return rgb ? x1 + " + (1.0 - (" + a1 + ").a) * " + x2 : x1;
    case TextureOp::ModulateInvColorAddAlpha:
      return rgb ? "(1.0 - " + x1 + ") * " + x2 + " + (" + a1 + ").a" : x1;
    // Subtracting 0.5 turns stored values into signed ones of half size, and the factor 4 makes up
    // for both halves. Two vectors of (0.5, 0.5, 1.0) give 4 * 0.25 = 1. The scalar is spread over
    // all three channels for colour.
    case TextureOp::DotProduct3: {
      const std::string dot =
          "clamp(4.0 * dot((" + a1 + ").rgb - 0.5, (" + a2 + ").rgb - 0.5), 0.0, 1.0)";
      return rgb ? "vec3(" + dot + ")" : dot;
    }
    case TextureOp::MultiplyAdd:
      return x0 + " + " + x1 + " * " + x2;
    // Argument 0 is the weight: 1 selects argument 1 and 0 selects argument 2.
    case TextureOp::Lerp:
      return "mix(" + x2 + ", " + x1 + ", " + x0 + ")";
    case TextureOp::PreModulate:
      return x1;
    default:
      return "current" + sw;  // bump mapping and disabled alpha pass the colour on
  }
}

bool readsTexture(uint32_t arg0, uint32_t arg1, uint32_t arg2) {
  // Masks off the modifiers, so a complemented or alpha-replicated texture argument still counts.
  auto isTexture = [](uint32_t arg) {
    return (arg & TextureArg::SelectMask) == TextureArg::Texture;
  };
  return isTexture(arg0) || isTexture(arg1) || isTexture(arg2);
}

const char* samplerType(StageTexture texture) {
  switch (texture) {
    case StageTexture::Cube:
      return "samplerCube";
    case StageTexture::Volume:
      return "sampler3D";
    default:
      return "sampler2D";
  }
}

}  // namespace

// Emits one block per stage, each reading and updating the running values `current`, `temp` and
// `bump`, then the shared finish. vertexOutputs says which interface locations the vertex stage
// writes, one bit per location.
std::string fixedPixelSource(const FixedPixelKey& key) {
  std::ostringstream s;
  // Declares either a real input or a constant of the same name, so the rest of the source can use
  // the name in both cases. For v_color0 the test is bit 10, or 0x400.
  auto input = [&](int location, const char* name, const char* fallback) {
    if (key.vertexOutputs & (1u << location))
      s << "layout(location = " << location << ") in vec4 " << name << ";\n";
    else
      s << "const vec4 " << name << " = " << fallback << ";\n";
  };
  s << "#version 450\n";
  input(10, "v_color0", "vec4(1.0)");
  input(11, "v_color1", "vec4(0.0)");
  // The define has to precede the finish code, which otherwise supplies its own value of 1.0.
  if (key.vertexOutputs & (1u << 12))
    s << "layout(location = 12) in vec4 v_fog;\n#define dx9_vertexFog v_fog.x\n";
  // Several stages may share one coordinate set, and declaring an input twice would not compile,
  // so the sets are collected first. Stages 0 and 1 both using set 0 give a single v_tex0. The
  // mask keeps the index within the eight sets.
  bool used[8] = {};
  for (int i = 0; i < key.stageCount; ++i)
    if (key.stages[i].texture != StageTexture::None) used[key.stages[i].texCoordIndex & 7] = true;
  for (int i = 0; i < 8; ++i)
    if (used[i]) input(i, ("v_tex" + std::to_string(i)).c_str(), "vec4(0.0, 0.0, 0.0, 1.0)");
  // The binding is the stage number, not the coordinate set, so textures must be bound by stage.
  for (int i = 0; i < key.stageCount; ++i)
    if (key.stages[i].texture != StageTexture::None)
      s << "layout(binding = " << i << ") uniform " << samplerType(key.stages[i].texture)
        << " ff_tex" << i << ";\n";
  // `current` starts as the diffuse colour, so a first stage that reads it gets the vertex colour.
  // `temp` starts at zero until a stage writes to it.
  s << declareUniforms({U::TextureFactor, U::BumpMatrices})
    << "layout(location = 0) out vec4 o_color0;\n"
    << pixelFinishGlsl()
    << "void main() {\n"
       "  vec4 diffuse = v_color0;\n"
       "  vec4 specular = v_color1;\n"
       "  vec4 current = diffuse;\n"
       "  vec4 temp = vec4(0.0);\n"
       "  vec2 bump = vec2(0.0);\n";
  for (int i = 0; i < key.stageCount; ++i) {
    const FixedStage& st = key.stages[i];
    // Each stage gets its own braces because the blocks reuse the same local names.
    s << "  {\n    vec4 tex = vec4(1.0);\n";
    if (st.texture != StageTexture::None) {
      s << "    vec4 tc = v_tex" << (st.texCoordIndex & 7) << ";\n";
      // Projected coordinates divide by their last component; with no count given (as under
      // a vertex shader) that is w.
      const uint32_t count = st.transformFlags & 0xFF;
      // A count of 3 divides xyz by z, so the lookup uses x/z and y/z. A count of 1 or above 4
      // leaves the coordinates as they are.
      if ((st.transformFlags & TextureTransform::Projected) &&
          (count == 0 || (count >= 2 && count <= 4))) {
        const char* last = count == 2 ? "y" : count == 3 ? "z" : "w";
        s << "    tc.xyz /= tc." << last << ";\n";
      }
      // Uses the bump value and matrix of the preceding stage, after projection and before
      // sampling. With a matrix of (0.1, 0, 0, 0.1) and a bump of (0.5, -0.5), the coordinates
      // move by (0.05, -0.05).
      if (i > 0 &&
          (key.stages[i - 1].colorOp == static_cast<uint32_t>(TextureOp::BumpEnvMap) ||
           key.stages[i - 1].colorOp == static_cast<uint32_t>(TextureOp::BumpEnvMapLuminance)))
        s << "    vec4 m = ff_bumpMat[" << i - 1
          << "];\n"
             "    tc.xy += vec2(m.x * bump.x + m.z * bump.y, m.y * bump.x + m.w * bump.y);\n";
      s << "    tex = texture(ff_tex" << i << ", "
        << (st.texture == StageTexture::Tex2D ? "tc.xy" : "tc.xyz") << ");\n";
    }
    const std::string c0 = argument(st.colorArg0), c1 = argument(st.colorArg1),
                      c2 = argument(st.colorArg2);
    const std::string a0 = argument(st.alphaArg0), a1 = argument(st.alphaArg1),
                      a2 = argument(st.alphaArg2);
    const bool bumpStage = st.colorOp == static_cast<uint32_t>(TextureOp::BumpEnvMap) ||
                           st.colorOp == static_cast<uint32_t>(TextureOp::BumpEnvMapLuminance);
    if (bumpStage) {
      // The stage's texture perturbs the next stage's coordinates; the colour passes on.
      s << "    bump = tex.rg;\n    vec4 result = current;\n";
    } else {
      // A stage without a texture passes the colour on where its operation reads the
      // texture, so untextured draws with the default stages show their vertex colour.
      const bool noTexture = st.texture == StageTexture::None;
      // Colour and alpha are judged separately, so one can pass through while the other is still
      // computed.
      const bool colorSkipped = noTexture && readsTexture(st.colorArg0, st.colorArg1, st.colorArg2);
      const bool alphaSkipped = noTexture && readsTexture(st.alphaArg0, st.alphaArg1, st.alphaArg2);
      s << "    vec3 rgb = "
        << (colorSkipped ? std::string("current.rgb") : operation(st.colorOp, c0, c1, c2, ".rgb"))
        << ";\n";
      // Checked before the alpha operation, which a dot product stage therefore ignores. All three
      // channels are equal, so red stands for the result.
      if (st.colorOp == static_cast<uint32_t>(TextureOp::DotProduct3) && !colorSkipped)
        s << "    float alpha = rgb.r;\n";  // the dot product goes to alpha as well
      else if (st.alphaOp == static_cast<uint32_t>(TextureOp::Disable) || alphaSkipped)
        s << "    float alpha = current.a;\n";
      else
        s << "    float alpha = " << operation(st.alphaOp, a0, a1, a2, ".a") << ";\n";
      // Clamped per stage, so an overshoot does not carry on: subtracting 0.5 from 0.2 reaches the
      // next stage as 0, not -0.3.
      s << "    vec4 result = clamp(vec4(rgb, alpha), 0.0, 1.0);\n";
    }
    // A stage that writes `temp` leaves `current` alone, and later stages can read either one
    // through their arguments.
    s << (st.resultArg == TextureArg::Temp ? "    temp = result;\n" : "    current = result;\n")
      << "  }\n";
  }
  // Added after the last stage and before the finish, so fog covers the highlight too. Alpha is
  // untouched, which keeps specular out of the alpha test.
  if (key.addSpecular) s << "  current.rgb = clamp(current.rgb + specular.rgb, 0.0, 1.0);\n";
  s << "  o_color0 = dx9Finish(current);\n}\n";
  return s.str();
}

}  // namespace gfx
