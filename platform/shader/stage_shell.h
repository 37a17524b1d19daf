#pragma once
// Wraps a translated program body in the GLSL every device program shares: the register files,
// the interface variables located by semantic, and the fixed steps Direct3D 9 performs around a
// shader (clip planes, pixel-centre shift, colour clamping, alpha test, fog).
//
// The body defines `void dx9_main()` and works on plain globals; the shell's `main` fills the
// inputs (prologue), calls `dx9_main`, then copies the globals to the real outputs (epilogue).
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/shader/program_text.h"

namespace shadercc {

struct StageShell {
  Stage stage = Stage::Vertex;
  // Clamp COLORn results to 0..1, as models below 3 do.
  bool clampColors = false;
  // Fixed-function fog blends after pixel programs below model 3; model 3 programs fog themselves.
  bool fixedFog = true;
  std::vector<std::string> extensions;    // "#extension ..." lines of the body
  std::vector<std::string> declarations;  // globals the body and the shell share
  std::vector<std::string> prologue;      // statements run before dx9_main
  // Vertex stage: vec4 expression written to each varying location, and the position.
  std::map<int, std::string> varyings;
  std::string position;
  std::string pointSize;
  // Pixel stage: vec4 expression written to each colour target, and the depth.
  std::map<int, std::string> colors;
  std::string depth;
  // Vertex stage: the attribute locations the shell declares.
  std::vector<InputBinding> inputs;
  // Helper functions the body calls ("dx9_fmod", "dx9_idiv", "dx9_irem").
  std::set<std::string> helpers;
  // Pixel stage of model 1: coordinate sets read through their dx9_tc<n> define.
  std::vector<int> texCoordReads;

  // Name of the vec4 attribute at `location` (vertex) or varying at `location` (pixel).
  static std::string attributeName(int location);
  static std::string varyingInName(int location);
};

// Number of varying locations the vertex stage always writes, so any pixel stage links with it.
constexpr int kVaryingCount = 16;
constexpr int kVertexRegisters = 256;
constexpr int kPixelRegisters = 224;
// Sampler registers of a pixel program.
constexpr int kSamplerUnits = 16;

// Expression converting a vec4 to the GLSL type `type` ("float", "vec2", "ivec4", "bool" ...).
std::string fromVec4(const std::string& type, const std::string& expr);
// Expression widening a value of GLSL type `type` to vec4, missing components (0, 0, 0, 1).
std::string toVec4(const std::string& type, const std::string& expr);

std::string buildStageGlsl(const StageShell& shell, const std::string& body);

}  // namespace shadercc
