// The system uniforms come from one table: every program the layer generates declares only
// uniforms of the table (or samplers), with the table's types and sizes.
#include "platform/shader/system_uniforms.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "platform/gfx/fixed_function.h"
#include "platform/shader/stage_shell.h"

namespace gfxtest {
namespace {

using shadercc::SystemUniform;

// Checks each "uniform <type> <name>[<size>];" line of `glsl` against the table.
void expectOnlyTableUniforms(const std::string& glsl, const std::string& what) {
  // Group 1 is the type, group 2 the name and group 4 the digits of an array size. "uniform vec4
  // dx9_vc[256];" gives vec4, dx9_vc and 256. Being static, the expression is compiled once for
  // all calls.
  static const std::regex declaration(R"(uniform\s+(\w+)\s+(\w+)(\[(\d+)\])?\s*;)");
  int found = 0;
  for (auto it = std::sregex_iterator(glsl.begin(), glsl.end(), declaration);
       it != std::sregex_iterator(); ++it) {
    const std::string type = (*it)[1], name = (*it)[2];
    // A uniform without brackets counts as size 0, which is what the table has to hold for it.
    const int size = (*it)[4].matched ? std::stoi((*it)[4]) : 0;
    if (type.find("sampler") != std::string::npos) continue;
    bool known = false;
    for (int id = 0; id < static_cast<int>(SystemUniform::Count); ++id) {
      const shadercc::SystemUniformInfo& info =
          shadercc::systemUniform(static_cast<SystemUniform>(id));
      if (name != info.name) continue;
      known = true;
      EXPECT_EQ(type, info.type) << what << ": " << name;
      EXPECT_EQ(size, info.arraySize) << what << ": " << name;
    }
    EXPECT_TRUE(known) << what << " declares a uniform outside the table: " << name;
    ++found;
  }
  // Without this, a source whose declarations the expression failed to match would pass with
  // nothing checked. Samplers are skipped earlier and do not count.
  EXPECT_GT(found, 0) << what;
}

TEST(SystemUniforms, TheTableIsIndexedByItsOwnIdsWithDistinctNames) {
  for (int id = 0; id < static_cast<int>(SystemUniform::Count); ++id) {
    const auto& info = shadercc::systemUniform(static_cast<SystemUniform>(id));
    // Lookup by id works only while the entries stand in the order of the enum. The inner loop
    // compares each name with the earlier ones, so every pair is checked once.
    EXPECT_EQ(static_cast<int>(info.id), id);
    for (int other = 0; other < id; ++other)
      EXPECT_STRNE(info.name, shadercc::systemUniform(static_cast<SystemUniform>(other)).name);
  }
  // Declarations come out in the order asked for, one per line, with brackets only for the array.
  EXPECT_EQ(shadercc::declareUniforms({SystemUniform::VertexConstants, SystemUniform::Fog}),
            "uniform vec4 dx9_vc[256];\nuniform vec4 dx9_fog;\n");
}

TEST(SystemUniforms, GeneratedFixedFunctionStagesDeclareOnlyTableUniforms) {
  gfx::FixedVertexKey vertex;
  vertex.hasDiffuse = true;
  vertex.texComponents[0] = 2;
  expectOnlyTableUniforms(gfx::fixedVertexSource(vertex), "fixed vertex stage");
  // Only this flag changes, so the same key also covers the source generated for vertices already
  // in screen space.
  vertex.pretransformed = true;
  expectOnlyTableUniforms(gfx::fixedVertexSource(vertex), "pre-transformed vertex stage");
  gfx::FixedPixelKey pixel;
  pixel.stageCount = 1;
  pixel.stages[0].texture = gfx::StageTexture::Tex2D;
  expectOnlyTableUniforms(gfx::fixedPixelSource(pixel), "fixed pixel stage");
}

TEST(SystemUniforms, StageShellsDeclareOnlyTableUniforms) {
  for (shadercc::Stage stage : {shadercc::Stage::Vertex, shadercc::Stage::Pixel}) {
    shadercc::StageShell shell;
    shell.stage = stage;
    // Only the vertex shell is given a position expression; the pixel shell keeps its default.
    if (stage == shadercc::Stage::Vertex) shell.position = "vec4(0.0)";
    expectOnlyTableUniforms(shadercc::buildStageGlsl(shell, "void dx9_main() {}\n"),
                            stage == shadercc::Stage::Vertex ? "vertex shell" : "pixel shell");
  }
}

}  // namespace
}  // namespace gfxtest
