// The Lua bridge on text chunks, run as a scene's script is: in the box of scene scripts (the
// shading interface, the math bindings and the safe libraries), under a step and memory budget
// and a time limit.
// The Lua textures the chunk returns have their texels built, as the driver would build them;
// the shade trees it returns, alone or in the fields a material or a light material reads, are
// taken as the engine takes them (refused past the script limits) and built into shaders, their
// placeholders filled as a material's passes fill them.
// A script that loops or grows without end is stopped by the budget (a script error), so that
// only faults of the bridge show.
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "driver3d/dx9/driver_dx9.h"
#include "driver3d/texture_proc.h"
#include "engine/lua_material_file.h"
#include "engine/lua_shading.h"
#include "engine/scene_scripts.h"
#include "sl/node.h"
#include "sl/shader.h"
#include "sl/shader_build_options.h"
#include "sl/sl_util.h"
#include "util/lua/math.h"
#include "util/lua/sandbox.h"
#include "util/lua/state.h"

namespace {

constexpr size_t MemoryBudget = size_t(64) << 20;
constexpr uint64_t StepBudget = 1000000;
// Above what the step budget takes (about a second spent on calls of the math types, the
// slowest steps, in the sanitized build on a loaded machine), below the fuzzer's own timeout.
constexpr std::chrono::milliseconds TimeLimit = std::chrono::seconds(5);

// The fields a material or a light material reads as shade trees.
const char* const NodeFields[] = {"diffuse", "ambient", "normal", "emissive", "gloss", "shader"};

// Builds a tree the engine took into a shader, as a material's pass does: on a copy whose
// placeholders hold the surface's terms. A fresh driver each time, so that its cache of
// compiled programs does not grow over the run.
void buildTree(SL::CNode& tree) {
  SL::CNode::TCloneMap copies;
  Util::CSmartPtr<SL::CNode> copy = tree.clone(copies);
  const uint32_t placeholders = copy->getPlaceholderMask();
  if (placeholders & SL::PlaceholderDiffuseAlpha)
    copy->replacePlaceholders(SL::KindDiffuseAlphaPlaceholder, SL::constantNode(1.0f));
  if (placeholders & SL::PlaceholderDiffuse)
    copy->replacePlaceholders(SL::KindDiffusePlaceholder, SL::constantNode(1.0f));
  if (placeholders & SL::PlaceholderAmbient)
    copy->replacePlaceholders(SL::KindAmbientPlaceholder, SL::constantNode(0.0f));
  if (placeholders & SL::PlaceholderNormal)
    copy->replacePlaceholders(SL::KindNormalPlaceholder, SL::constantNode(0, 0, 1, 1));
  Driver3D::CDriverDX9 driver;
  Util::CSmartPtr<SL::CShader> shader;
  copy->buildShader(shader, driver, SL::CShaderBuildOptions());
}

// Trees built for one input: each once, and a few at most, so that a chunk returning the same
// tree a thousand times stays within the fuzzer's time for an input.
class CTreeBuilds {
 public:
  void build(SL::CNode& tree) {
    if (built.size() >= MaxBuilds || !built.insert(&tree).second) return;
    buildTree(tree);
  }

 private:
  static constexpr std::size_t MaxBuilds = 8;
  std::set<const SL::CNode*> built;
};

// A returned node, checked as create_shader checks it.
void buildReturnedNode(SL::CNode& node, CTreeBuilds& builds) {
  if (Engine::findScriptShadeTreeOverrun(node).empty()) builds.build(node);
}

// Reads a few fields of a returned table, as the material reader does (through metamethods),
// and builds the shade trees it holds.
void readFields(Util::CLuaState& state, int table, CTreeBuilds& builds) {
  const int top = state.getTop();
  try {
    state.pushValue(table);
    state.getBoolField("lighted", true);
    state.getNumberField("specularity", 1);
    state.getStringField("aniso_tex", "");
    for (const char* field : NodeFields) {
      try {
        if (SL::CNode* node = Engine::getNodeField(state, field)) builds.build(*node);
      } catch (const Engine::EShadeTreeRefused&) {
      } catch (const Util::ELuaException&) {
      }
      state.setTop(top + 1);
    }
  } catch (const Util::ELuaException&) {
  }
  state.setTop(top);
}

// Builds the texels of the returned values that are procedural textures and reads the fields
// of the returned tables. The budget stays in force around them: the textures' own, larger one
// does not replace it.
void useReturnedValues(Util::CLuaState& state, int first) {
  Util::CLuaLimitScope limits(state, StepBudget, MemoryBudget, TimeLimit);
  const int last = state.getTop();
  CTreeBuilds builds;
  for (int i = first; i <= last; ++i) {
    if (state.isTable(i)) readFields(state, i, builds);
    Util::CRefCounter* object = state.toRefCounter(i);
    if (auto* node = dynamic_cast<SL::CNode*>(object)) buildReturnedNode(*node, builds);
    if (auto* flat = dynamic_cast<Driver3D::CTexture2DProc*>(object)) flat->buildTexels();
    if (auto* cube = dynamic_cast<Driver3D::CCubicTextureProc*>(object))
      for (uint32_t face = 0; face < Driver3D::NumCubeFaces; ++face) cube->buildTexels(face);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string chunk(reinterpret_cast<const char*>(data), size);
  Util::CLuaState state;
  try {
    Util::openLuaBind(state);
    Util::registerLuaMathAPI(state);
    state.openStandardLibraries();
    std::unique_ptr<Util::CLuaSandbox> box = Engine::makeSceneScriptBox(state);
    const int base = state.getTop();
    {
      Util::CLuaLimitScope limits(state, StepBudget, MemoryBudget, TimeLimit);
      box->loadChunk(chunk, "fuzz");
      if (state.callProtected(0, LUA_MULTRET) != 0) return 0;
    }
    useReturnedValues(state, base + 1);
  } catch (const Util::ELuaException&) {
  }
  return 0;
}
