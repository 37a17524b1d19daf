// Code texts that would not read back after being written are refused on read, and a refused
// text leaves the caller's program as it was.
#include <gtest/gtest.h>

#include <string>

#include "platform/shader/program_text.h"

namespace {

TEST(ProgramTextRefusal, TextsThatWouldNotReadBackAreRefused) {
  const std::string head = "//! qarvel-program 1\n//! stage vertex\n";
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"no profile line", head + "//! input 0 POSITION0\n//! end\nvoid main() {}\n"},
      {"semantic index too long",
       head + "//! profile vs_1_1\n//! input 0 TEXCOORD100000000000000000000\n//! end\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    shadercc::ProgramText program;
    program.profile = "ps_2_0";
    std::string error;
    EXPECT_FALSE(shadercc::parseProgramText(c.text, program, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(program.profile, "ps_2_0");
  }
  shadercc::ProgramText program;
  std::string error;
  ASSERT_TRUE(shadercc::parseProgramText(
      head + "//! profile vs_1_1\n//! input 0 TEXCOORD12\n//! end\n", program, error))
      << error;
  shadercc::ProgramText again;
  EXPECT_TRUE(shadercc::parseProgramText(shadercc::writeProgramText(program), again, error));
}

}  // namespace
