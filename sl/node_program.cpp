// Compiling a shade tree into one pass: numbering, the two programs through the driver's
// compiler, then the constant and sampler bindings read from the compiled programs' tables.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>

#include "driver3d/driver.h"
#include "driver3d/shader.h"
#include "sl/error_shade_tree.h"
#include "sl/hlsl_program_internal.h"
#include "sl/node.h"
#include "sl/program_limits.h"
#include "sl/shade_tree_limits.h"
#include "sl/shader_pass.h"
#include "util/base/trace.h"
#include "util/base/trace_detail.h"

namespace SL {

namespace {

// Compiler messages that mean the program needs more than the hardware has.
const char* const ResourceErrors[] = {"error X4500", "error X4510", "error X4502",
                                      "error X5608", "error X5500", "error X4507"};

// Alpha comparison of the pass: greater or equal.
constexpr int AlphaFuncGreaterEqual = 6;

bool containsAny(const std::string& text, const char* const* codes, std::size_t count) {
  return std::any_of(codes, codes + count,
                     [&](const char* code) { return text.find(code) != std::string::npos; });
}

std::string upperCase(std::string text) {
  for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

class CProgramBuild {
 public:
  // fallbackAllowed is off while an error tree itself is built: its failure must not recurse.
  CProgramBuild(CNode& r, CShaderPass& p, Driver3D::IDriver& d, bool f,
                const CShaderBuildOptions& o, bool fallbackAllowed)
      : root(r), pass(p), driver(d), fog(f), options(o), fallback(fallbackAllowed) {}

  bool run();

 private:
  template <class TWriter>
  bool write(TWriter writer, std::string& text);
  bool compile(const std::string& text, const std::string& profile,
               Driver3D::CCompiledShader*& compiled);
  bool fail(bool pixel, const std::string& text, const std::string& errors);
  void tell(const std::string& reason) const;
  bool buildErrorTree(bool exhausted);
  void patchProjectiveCoordinates(std::string& code) const;
  void bindVertexConstants(const Driver3D::CCompiledShader& compiled);
  void bindPixelConstants(const Driver3D::CCompiledShader& compiled);
  void bindSamplers(const Driver3D::CCompiledShader& compiled);
  void setStates();

  CNode& root;
  CShaderPass& pass;
  Driver3D::IDriver& driver;
  bool fog;
  const CShaderBuildOptions& options;
  bool fallback;
  CProgramLayout layout;
  Driver3D::TShaderMacros macros;
  std::string pixelProfile;
  // The target limit the programs would pass, found before their text is written.
  std::string overrun;
};

// The writer recurses once per level and writes a shared node once per path: a tree past the
// program limits would take the stack or the memory before any text is compiled.
CShadeTreeSize measureWritableTree(const CNode& root) {
  CShadeTreeSize size;
  const std::string overrun = measureShadeTree(root, ProgramShadeTreeLimits, size);
  if (!overrun.empty()) throw std::length_error(overrun + " cannot be compiled");
  return size;
}

// A tree the writer cannot turn into text (a component its node lacks, a parameter its generator
// lacks) is a fault of that one tree, made by a script or a file: it is drawn like a program the
// compiler rejected, and the frame goes on. Running out of memory is not such a fault.
template <class TWriter>
bool CProgramBuild::write(TWriter writer, std::string& text) {
  try {
    text = writer();
    return true;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    tell(e.what());
    return buildErrorTree(false);
  }
}

void CProgramBuild::tell(const std::string& reason) const {
  if (options.owner)
    options.owner->tellProgramRefused(reason);
  else
    Util::debugLog("%s, building error material", reason.c_str());
}

bool CProgramBuild::compile(const std::string& text, const std::string& profile,
                            Driver3D::CCompiledShader*& compiled) {
  std::string errors;
  compiled = driver.compileShader(text.c_str(), false, macros, profile, 0, errors);
  if (compiled) return true;
  return fail(profile[0] == 'p', text, errors);
}

bool CProgramBuild::fail(bool pixel, const std::string& text, const std::string& errors) {
  const bool exhausted = pixel ? containsAny(errors, ResourceErrors, std::size(ResourceErrors))
                               : errors.find(" error X4502") != std::string::npos;
  // A program's text runs to thousands of lines, and the compiler's messages speak of the text:
  // both are details, never the log's.
  Util::debugDetail("%s", text.c_str());
  Util::debugDetail("%s", errors.c_str());
  if (exhausted)
    tell("shader resources exhausted");
  else
    tell(std::string("its ") + (pixel ? "pixel" : "vertex") +
         " program did not compile (the compiler's messages are among the details)");
  return buildErrorTree(exhausted);
}

// A failed program never leaves a pass that draws nothing: the pass draws an error tree, the
// "complex shader" one when the compiler ran out of resources, the "null shader" one otherwise.
// Returns false, the result of the failed build.
bool CProgramBuild::buildErrorTree(bool exhausted) {
  if (!fallback) return false;
  Util::CSmartPtr<CNode> errorTree =
      exhausted ? buildResourcesExhaustedShadeTree() : buildNullShadeTree();
  if (!CProgramBuild(*errorTree, pass, driver, fog, options, false).run())
    Util::debugLog("the error shade tree did not compile either");
  return false;
}

void CProgramBuild::patchProjectiveCoordinates(std::string& code) const {
  for (const auto& entry : layout.ctx.texCoordIndex) {
    if (!entry.first->projective) continue;
    for (std::size_t hit = code.find("texcrd r"); hit != std::string::npos;
         hit = code.find("texcrd r", hit + 1)) {
      int reg = -1, set = -1;
      if (std::sscanf(code.c_str() + hit, "texcrd r%d.xyz, t%d", &reg, &set) != 2 ||
          set != entry.second)
        continue;
      const std::string from = Util::formatString("texcrd r%d.xyz, t%d", reg, set);
      if (code.compare(hit, from.size(), from) != 0) continue;
      code.replace(hit, from.size(), Util::formatString("texcrd r%d.xy, t%d_dw.xyw", reg, set));
    }
  }
}

void CProgramBuild::bindSamplers(const Driver3D::CCompiledShader& compiled) {
  pass.samplers.resize(compiled.samplers.size());
  for (std::size_t i = 0; i < compiled.samplers.size(); ++i) {
    int s = -1;
    if (std::sscanf(compiled.samplers[i].c_str(), "Sampler%d", &s) == 1 && s >= 0 &&
        std::size_t(s) < layout.textures.size())
      pass.samplers[i] = layout.textures[std::size_t(s)];
  }
}

void CProgramBuild::bindVertexConstants(const Driver3D::CCompiledShader& compiled) {
  pass.fogGradientRegister = -1;
  for (const auto& [name, info] : compiled.constants) {
    const int reg = int(info.firstRegister);
    const int k = paramNumber(name);
    if (name == "MVP")
      pass.mvpRegister = reg;
    else if (name == "FogGradient")
      pass.fogGradientRegister = reg;
    else if (k >= 0 && std::size_t(k) < layout.vsParams.size())
      pass.vsBindings.push_back({layout.vsParams[std::size_t(k)], reg});
  }
  for (const CNamedParam& named : options.namedVertexParams) {
    auto found = compiled.constants.find(named.name);
    if (found != compiled.constants.end() && named.param)
      pass.vsBindings.push_back({named.param->clone(), int(found->second.firstRegister)});
  }
}

void CProgramBuild::bindPixelConstants(const Driver3D::CCompiledShader& compiled) {
  for (const auto& [name, info] : compiled.constants) {
    const int k = paramNumber(name);
    if (k >= 0 && std::size_t(k) < layout.psParams.size())
      pass.psBindings.push_back({layout.psParams[std::size_t(k)], int(info.firstRegister)});
  }
}

void CProgramBuild::setStates() {
  pass.stateBlock.setColorWriteMask(options.colorWriteMask);
  pass.stateBlock.setAlphaTest(options.alphaTest);
  pass.stateBlock.setAlphaFunc(AlphaFuncGreaterEqual);
  pass.stateBlock.setAlphaRef(options.alphaRef);
}

bool CProgramBuild::run() {
  pixelProfile = options.ps20 ? "ps_2_0" : "ps_1_4";
  macros = {{upperCase(Driver3D::driverTypeToString(driver.getCaps().driverType)), "1"},
            {"VS_1_1", "1"},
            {upperCase(pixelProfile), "1"}};

  std::string vertexText, pixelText;
  Driver3D::CCompiledShader* vertex = nullptr;
  Driver3D::CCompiledShader* pixel = nullptr;
  const auto writeVertex = [&] {
    const CShadeTreeSize size = measureWritableTree(root);
    numberTree(root, options, layout);
    overrun = findProgramOverrun(size, layout, fog, options, driver, pixelProfile);
    return overrun.empty() ? vertexProgramText(layout, fog, options) : std::string();
  };
  if (!write(writeVertex, vertexText)) return false;
  if (!overrun.empty()) {
    tell(overrun);
    return buildErrorTree(true);
  }
  if (!compile(vertexText, "vs_1_1", vertex)) return false;
  const auto writePixel = [&] { return pixelProgramText(root, layout, fog, options); };
  if (!write(writePixel, pixelText) || !compile(pixelText, pixelProfile, pixel)) return false;

  std::string pixelCode = pixel->code;
  if (!options.ps20) patchProjectiveCoordinates(pixelCode);
  pass.vertexShader.setSource(vertex->code);
  pass.stateBlock.setPixelShader(new Driver3D::CPixelShader(pixelCode.c_str(), false));
  bindSamplers(*pixel);
  bindVertexConstants(*vertex);
  bindPixelConstants(*pixel);
  setStates();
  return true;
}

}  // namespace

bool CNode::buildProgram(CShaderPass& pass, Driver3D::IDriver& driver, bool fog,
                         const CShaderBuildOptions& options) {
  return CProgramBuild(*this, pass, driver, fog, options, true).run();
}

}  // namespace SL
