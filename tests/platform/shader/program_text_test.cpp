/*
 * Checks the text form of a shader program, a header of "//!" lines followed by GLSL, and the
 * functions that build programs from files. Round trips write a program, read it back and compare
 * the written texts, which covers the header without naming its fields. Damaged headers must be
 * refused with an error, while a valid edit of a texcrd line must change the GLSL that comes out.
 * The file tests read data below QARVEL_TEST_DATA and look for the file name and line in the
 * errors.
 */
#include <gtest/gtest.h>

#include "platform/shader/program_text.h"
#include "platform/shader/shader_compiler.h"

namespace {

TEST(ProgramText, RoundTripsEveryHeaderLine) {
  shadercc::ProgramText program;
  program.stage = shadercc::Stage::Pixel;
  program.profile = "ps_2_0";
  program.constants = {{"Param0", 3, 1}, {"M", 4, 4}};
  program.samplers = {{"Sampler0", 0, shadercc::SamplerKind::Tex2D},
                      {"Env", 5, shadercc::SamplerKind::Cube}};
  // The flags match the defines below: set 3 is divided, set 0 is not. Reading applies the header
  // to the defines, so a flag of true for set 0 would change its plain define and the GLSL would
  // no longer compare equal.
  program.texCoordReads = {{0, false}, {3, true}};
  program.glsl =
      "#version 450\n#define dx9_tc0 dx9_t0\n#define dx9_tc3 dx9_divideW(dx9_t3)\nvoid main() {}\n";
  shadercc::ProgramText back;
  std::string error;
  ASSERT_TRUE(shadercc::parseProgramText(shadercc::writeProgramText(program), back, error))
      << error;
  EXPECT_EQ(shadercc::writeProgramText(program), shadercc::writeProgramText(back));
  EXPECT_EQ(program.glsl, back.glsl);
}

// Some lines are wrong only in combination. "big 250 10" asks for registers 250 to 259, "r1.xyz,
// t0" names two different sets, and the last text describes set 2 but defines only dx9_tc0.
TEST(ProgramText, RefusesDamagedHeaders) {
  // Cached code texts are read from files: out-of-range numbers must not reach the device.
  const char* texts[] = {
      "//! qarvel-program 2\n//! end\n",
      "//! qarvel-program 1\n//! stage compute\n//! end\n",
      "//! qarvel-program 1\n//! input 99 TEXCOORD0\n//! end\n",
      "//! qarvel-program 1\n//! const big 250 10\n//! end\n",
      "//! qarvel-program 1\n//! const neg -1 1\n//! end\n",
      "//! qarvel-program 1\n//! sampler s 16 2d\n//! end\n",
      "//! qarvel-program 1\n//! sampler s 1 1d\n//! end\n",
      "//! qarvel-program 1\n//! profile\n//! end\n",
      "//! qarvel-program 1\n//! stage pixel\n#version 450\n",
      // Coordinate-set lines: both forms only, one register, in range, once, with a define to edit.
      "//! qarvel-program 1\n//! texcrd r1.xyz, t0\n//! end\n#define dx9_tc0 dx9_t0\n",
      "//! qarvel-program 1\n//! texcrd r0.xy, t0\n//! end\n#define dx9_tc0 dx9_t0\n",
      "//! qarvel-program 1\n//! texcrd r0.xyz, t0_dw.xyw\n//! end\n#define dx9_tc0 dx9_t0\n",
      "//! qarvel-program 1\n//! texcrd r7.xyz, t7\n//! end\n#define dx9_tc7 dx9_t7\n",
      "//! qarvel-program 1\n//! texcrd r0.xyz, t0\n//! texcrd r0.xyz, t0\n//! end\n#define "
      "dx9_tc0 dx9_t0\n",
      "//! qarvel-program 1\n//! texcrd r2.xy, t2_dw.xyw\n//! end\n#define dx9_tc0 dx9_t0\n",
  };
  // A new error string for each text means a message left by an earlier one cannot hide a silent
  // refusal.
  for (const char* text : texts) {
    shadercc::ProgramText program;
    std::string error;
    EXPECT_FALSE(shadercc::parseProgramText(text, program, error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

// The header asks for division on set 1 while both defines are plain. Reading must rewrite dx9_tc1
// to use dx9_divideW and leave dx9_tc0 alone.
TEST(ProgramText, EditedTexcrdLineDividesThatSetOnly) {
  const std::string text =
      "//! qarvel-program 1\n//! stage pixel\n//! profile ps_1_4\n"
      "//! texcrd r0.xyz, t0\n//! texcrd r1.xy, t1_dw.xyw\n//! end\n"
      "#version 450\n#define dx9_tc0 dx9_t0\n#define dx9_tc1 dx9_t1\nvoid main() {}\n";
  shadercc::ProgramText program;
  std::string error;
  ASSERT_TRUE(shadercc::parseProgramText(text, program, error)) << error;
  EXPECT_EQ(
      "#version 450\n#define dx9_tc0 dx9_t0\n#define dx9_tc1 dx9_divideW(dx9_t1)\nvoid main() {}\n",
      program.glsl);
  // Written back, the text reads the same again.
  shadercc::ProgramText again;
  ASSERT_TRUE(shadercc::parseProgramText(shadercc::writeProgramText(program), again, error))
      << error;
  EXPECT_EQ(program.glsl, again.glsl);
  EXPECT_EQ(shadercc::writeProgramText(program), shadercc::writeProgramText(again));
}

TEST(ProgramText, FilesResolveIncludesAndOtherEntryPoints) {
  shadercc::CompiledShader compiled;
  std::string errors;
  const std::string path = std::string(QARVEL_TEST_DATA) + "/shader/lit.ps";
  ASSERT_TRUE(shadercc::compileShaderFromFile(path, {{"LIT_SCALE", "0.5"}}, "shade", "ps_3_0", 0,
                                              compiled, errors))
      << errors;
  ASSERT_NE(nullptr, compiled.table.findConstant("Tint"));
  EXPECT_FALSE(shadercc::compileShaderFromFile(path, {}, "shade", "ps_3_0", 0, compiled, errors));
  // The search starts at the file name, so the directory printed before it does not matter.
  EXPECT_NE(std::string::npos, errors.find("lit.ps(8): error:")) << errors;
  EXPECT_FALSE(shadercc::compileShaderFromFile(path + ".missing", {}, "main", "ps_3_0", 0, compiled,
                                               errors));
  EXPECT_NE(std::string::npos, errors.find("cannot open")) << errors;
}

// No profile or stage is passed in, so the vertex stage checked below has to be worked out from
// the file.
TEST(ProgramText, AssemblyFilesReadAndNameThemselvesInErrors) {
  const std::string data = std::string(QARVEL_TEST_DATA) + "/shader/";
  shadercc::ProgramText program;
  std::string errors;
  ASSERT_TRUE(shadercc::assembleShaderFromFile(data + "depth_coordinate.vsh", program, errors))
      << errors;
  EXPECT_EQ(shadercc::Stage::Vertex, program.stage);
  // Stops the test unless there is exactly one input, since the next line indexes it.
  ASSERT_EQ(1u, program.inputs.size());
  EXPECT_EQ(0, program.inputs[0].location);
  EXPECT_FALSE(shadercc::assembleShaderFromFile(data + "bad_constant.psh", program, errors));
  EXPECT_NE(std::string::npos,
            errors.find("bad_constant.psh(3): error: constant register out of range"))
      << errors;
  EXPECT_FALSE(shadercc::assembleShaderFromFile(data + "missing.psh", program, errors));
  EXPECT_NE(std::string::npos, errors.find("cannot open")) << errors;
}

}  // namespace
