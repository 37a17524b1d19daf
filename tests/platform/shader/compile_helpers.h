#pragma once
// Compiling and assembling inside a test: a failure fails the test with the messages and the
// text, and the (empty) result still comes back so that the test can report what follows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/shader/shader_compiler.h"

namespace shadertest {

// Entry point "main", no flags.
inline shadercc::CompiledShader compileOrFail(const std::string& source, const std::string& profile,
                                              const std::vector<shadercc::Macro>& macros = {}) {
  shadercc::CompiledShader compiled;
  std::string errors;
  EXPECT_TRUE(shadercc::compileShader(source, macros, "main", profile, 0, compiled, errors))
      << profile << ":\n"
      << errors << "\n"
      << source;
  return compiled;
}

inline shadercc::ProgramText assembleOrFail(const std::string& text) {
  shadercc::ProgramText program;
  std::string errors;
  EXPECT_TRUE(shadercc::assembleShader(text, program, errors)) << errors << "\n" << text;
  return program;
}

}  // namespace shadertest
