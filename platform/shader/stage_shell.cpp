/*
 * Builds the complete GLSL source of one stage as text, from a translated body and the StageShell
 * that describes its surroundings. buildStageGlsl writes uniforms, interface variables, helpers
 * and shared globals ahead of the body, because GLSL needs a name declared before it is used. The
 * generated main then runs the prologue, dx9_main and the epilogue, which writeVertexMain or
 * writePixelMain supplies. The expressions in the shell are pasted in as they stand, so a mistake
 * in one shows up only when the GLSL is compiled.
 */
#include "platform/shader/stage_shell.h"

#include <set>
#include <sstream>

#include "platform/shader/system_uniforms.h"

namespace shadercc {
namespace {

// Works on the spelling alone: "ivec3" gives 3, while "float", "bool", "mat4" and an empty name
// give 1.
int componentCount(const std::string& type) {
  const char last = type.empty() ? '\0' : type.back();
  if (type.find("vec") != std::string::npos && last >= '2' && last <= '4') return last - '0';
  return 1;
}

std::string stageUniforms(bool vertex) {
  using U = SystemUniform;
  return vertex ? declareUniforms({U::VertexConstants, U::ClipPlanes, U::PixelOffset})
                : declareUniforms({U::PixelConstants, U::AlphaTest, U::Fog, U::FogColor});
}

// Alpha test the way Direct3D 9 compares with the reference: on the 8-bit alpha an 8-bit target
// stores, on the unclamped alpha a float target receives.
const char* kAlphaTest =
    "bool dx9_alphaPasses(float alpha) {\n"
    "  int f = int(dx9_alphaTest.x + 0.5);\n"
    "  bool exact = dx9_alphaTest.z > 0.5;\n"
    "  float a = exact ? alpha : floor(clamp(alpha, 0.0, 1.0) * 255.0 + 0.5);\n"
    "  float r = exact ? dx9_alphaTest.y : floor(clamp(dx9_alphaTest.y, 0.0, 1.0) * 255.0 + 0.5);\n"
    "  if (f == 1) return false;\n"
    "  if (f == 2) return a < r;\n"
    "  if (f == 3) return a == r;\n"
    "  if (f == 4) return a <= r;\n"
    "  if (f == 5) return a > r;\n"
    "  if (f == 6) return a != r;\n"
    "  if (f == 7) return a >= r;\n"
    "  return true;\n"
    "}\n";

// Table fog works on the pixel's depth; vertex fog takes the factor the vertex stage wrote.
const char* kFog =
    "vec3 dx9_applyFog(vec3 color) {\n"
    "  if (dx9_fog.x < 0.5) return color;\n"
    "  float f = clamp(dx9_t12.x, 0.0, 1.0);\n"
    "  if (dx9_fog.x < 1.5) {\n"
    "    float d = dx9_fog.w > 0.5 ? 1.0 / gl_FragCoord.w : gl_FragCoord.z;\n"
    "    f = clamp((dx9_fog.z - d) / (dx9_fog.z - dx9_fog.y), 0.0, 1.0);\n"
    "  }\n"
    "  return mix(dx9_fogColor.rgb, color, f);\n"
    "}\n";

// Direct3D 9 reads an unwritten colour output as white and an unwritten fog as "no fog".
const char* unwrittenVarying(int location) {
  if (location == varyingLocation(Semantic::Color, 0) ||
      location == varyingLocation(Semantic::Color, 1))
    return "vec4(1.0)";
  // The fog factor sits in x, and a factor of 1 makes the final mix in dx9_applyFog return the
  // colour unchanged.
  if (location == varyingLocation(Semantic::Fog, 0)) return "vec4(1.0, 0.0, 0.0, 1.0)";
  return "vec4(0.0, 0.0, 0.0, 1.0)";
}

// Truncating remainder and division for every scalar and vector type (see the translator).
std::string arithmeticHelpers(const std::set<std::string>& used) {
  std::string out;
  const char* floats[] = {"float", "vec2", "vec3", "vec4"};
  const char* ints[] = {"int", "ivec2", "ivec3", "ivec4", "uint", "uvec2", "uvec3", "uvec4"};
  // The result takes the sign of a: for -5.5 and 2, trunc(-2.75) is -2 and the remainder is -1.5,
  // where GLSL's own mod would give 0.5.
  if (used.count("dx9_fmod"))
    for (const char* t : floats)
      out +=
          std::string(t) + " dx9_fmod(" + t + " a, " + t + " b) { return a - b * trunc(a / b); }\n";
  // GLSL leaves atan(0, 0) undefined, so that case returns 0. The inner test also turns a negative
  // zero y into plain zero, which keeps the angle for negative x at +pi rather than -pi. The
  // scalar version comes first because the vector overloads call it once per component.
  if (used.count("dx9_atan2")) {
    out +=
        "float dx9_atan2(float y, float x) {\n"
        "  if (y == 0.0 && x == 0.0) return 0.0;\n"
        "  return atan(y == 0.0 ? 0.0 : y, x);\n"
        "}\n";
    for (int size = 2; size <= 4; ++size) {
      const std::string t = floats[size - 1];
      out += t + " dx9_atan2(" + t + " y, " + t + " x) { return " + t + "(";
      for (int c = 0; c < size; ++c)
        out += std::string(c ? ", " : "") + "dx9_atan2(y[" + std::to_string(c) + "], x[" +
               std::to_string(c) + "])";
      out += "); }\n";
    }
  }
  // Index i % 4 pairs each integer type with the float type of the same width: ivec3 (2) and uvec3
  // (6) both work through vec3. For -7 and 2 the quotient is trunc(-3.5) = -3 and the remainder -7
  // - 2 * -3 = -1.
  for (int i = 0; i < 8; ++i) {
    const std::string t = ints[i], f = floats[i % 4];
    if (used.count("dx9_idiv"))
      out += t + " dx9_idiv(" + t + " a, " + t + " b) { return " + t + "(trunc(" + f + "(a) / " +
             f + "(b))); }\n";
    if (used.count("dx9_irem"))
      out += t + " dx9_irem(" + t + " a, " + t + " b) { " + f + " x = " + f + "(a), y = " + f +
             "(b); return " + t + "(x - y * trunc(x / y)); }\n";
  }
  return out;
}

std::string clampIf(bool clamp, const std::string& expr) {
  return clamp ? "clamp(" + expr + ", 0.0, 1.0)" : expr;
}

void writeVertexMain(const StageShell& shell, std::ostringstream& out) {
  // Every location is assigned, with a default where the shell has no expression, since a pixel
  // stage reading an output that was never written would get an undefined value.
  for (int location = 0; location < kVaryingCount; ++location) {
    auto it = shell.varyings.find(location);
    std::string value;
    if (it != shell.varyings.end()) {
      const bool color = location == varyingLocation(Semantic::Color, 0) ||
                         location == varyingLocation(Semantic::Color, 1);
      // Only the two colour locations are clamped; other varyings, such as texture coordinates,
      // keep their full range.
      value = clampIf(shell.clampColors && color, it->second);
    } else {
      value = unwrittenVarying(location);
    }
    out << "  dx9_o" << location << " = " << value << ";\n";
  }
  if (!shell.position.empty()) out << "  gl_Position = " << shell.position << ";\n";
  if (!shell.pointSize.empty()) out << "  gl_PointSize = " << shell.pointSize << ";\n";
  // The clip distances are taken before the shift, so the user planes see the position the program
  // produced. Scaling the offset by w cancels the later perspective divide: (x + o * w) / w = x /
  // w + o, the same shift at every depth.
  out << "  for (int i = 0; i < 6; ++i) gl_ClipDistance[i] = dot(gl_Position, dx9_clipPlane[i]);\n"
         "  gl_Position.xy += dx9_pixelOffset * gl_Position.w;\n";
}

void writePixelMain(const StageShell& shell, std::ostringstream& out) {
  for (const auto& color : shell.colors) {
    out << "  dx9_oC" << color.first << " = " << clampIf(shell.clampColors, color.second) << ";\n";
  }
  // Without colour 0 there is no dx9_oC0 declared, so these lines would not compile. The test
  // reads the alpha after any clamping, and fog comes afterwards and changes rgb only.
  if (shell.colors.count(0)) {
    out << "  if (!dx9_alphaPasses(dx9_oC0.a)) discard;\n";
    if (shell.fixedFog) out << "  dx9_oC0.rgb = dx9_applyFog(dx9_oC0.rgb);\n";
  }
  // Written only on request, because a shader that assigns gl_FragDepth replaces the rasterised
  // depth and usually loses early depth testing.
  if (!shell.depth.empty()) out << "  gl_FragDepth = " << shell.depth << ";\n";
}

}  // namespace

std::string StageShell::attributeName(int location) { return "dx9_a" + std::to_string(location); }
std::string StageShell::varyingInName(int location) { return "dx9_t" + std::to_string(location); }

std::string fromVec4(const std::string& type, const std::string& expr) {
  if (type == "vec4") return expr;
  // Scalars take x explicitly, as in "bool(e.x)"; for vectors the constructor itself drops the
  // surplus components, as in "vec2(e)".
  if (componentCount(type) == 1) return type + "(" + expr + ".x)";
  return type + "(" + expr + ")";
}

std::string toVec4(const std::string& type, const std::string& expr) {
  // Indexed by component count, which is never 0. An ivec2 e becomes "vec4(vec2(e), 0.0, 1.0)",
  // the inner constructor converting integers or booleans to float first.
  static const char* kPad[] = {"", ", 0.0, 0.0, 1.0", ", 0.0, 1.0", ", 1.0", ""};
  const int count = componentCount(type);
  if (type == "vec4") return expr;
  const std::string base = count == 1 ? "float" : "vec" + std::to_string(count);
  return "vec4(" + base + "(" + expr + ")" + kPad[count] + ")";
}

std::string buildStageGlsl(const StageShell& shell, const std::string& body) {
  std::ostringstream out;
  // GLSL wants #version first and #extension lines ahead of any other code, so nothing may be
  // written between these and the start.
  out << "#version 450\n";
  for (const std::string& line : shell.extensions) out << line << "\n";
  const bool vertex = shell.stage == Stage::Vertex;
  out << stageUniforms(vertex);
  if (vertex) {
    for (const InputBinding& input : shell.inputs) {
      out << "layout(location = " << input.location << ") in vec4 "
          << StageShell::attributeName(input.location) << ";\n";
    }
    for (int location = 0; location < kVaryingCount; ++location) {
      out << "layout(location = " << location << ") out vec4 dx9_o" << location << ";\n";
    }
    // The size must match the six planes of dx9_clipPlane and the loop in writeVertexMain.
    out << "out float gl_ClipDistance[6];\n";
    // Depth-fail shadow volumes draw a caster's near cap through another program than the
    // caster's own and count where the depth test fails: both must land on the same depth.
    out << "invariant gl_Position;\n";
  } else {
    // The stages are matched by location, not by name, so dx9_o3 of the vertex stage arrives here
    // as dx9_t3.
    for (int location = 0; location < kVaryingCount; ++location) {
      out << "layout(location = " << location << ") in vec4 " << StageShell::varyingInName(location)
          << ";\n";
    }
    for (const auto& color : shell.colors) {
      out << "layout(location = " << color.first << ") out vec4 dx9_oC" << color.first << ";\n";
    }
    // These functions read the pixel uniforms and a varying, so they can only follow both sets of
    // declarations.
    out << kAlphaTest << kFog;
    if (!shell.texCoordReads.empty())
      out << "vec4 dx9_divideW(vec4 t) { return vec4(t.xy / t.w, 1.0, 1.0); }\n";
    for (int index : shell.texCoordReads) out << texCoordReadDefine({index, false}) << "\n";
  }
  out << arithmeticHelpers(shell.helpers);
  for (const std::string& line : shell.declarations) out << line << "\n";
  out << body;
  // Keeps "void main" off the body's last line, which might be a comment or a preprocessor
  // directive.
  if (!body.empty() && body.back() != '\n') out << "\n";
  out << "void main() {\n";
  // The prologue must come before dx9_main, which reads the globals it fills; the epilogue must
  // come after, as its expressions read the results.
  for (const std::string& line : shell.prologue) out << "  " << line << "\n";
  out << "  dx9_main();\n";
  if (vertex)
    writeVertexMain(shell, out);
  else
    writePixelMain(shell, out);
  out << "}\n";
  return out.str();
}

}  // namespace shadercc
