#include <gtest/gtest.h>

#include <string>

#include "platform/shader/shader_compiler.h"

namespace {

// The entry point's definition is found across line breaks and tabs, and only where a type word
// stands before the name. The line reported is where the parameter list opens.
TEST(HlslEntryDefinition, FoundWhereverTheDeclarationBreaksLines) {
  const char* sources[] = {
      "float4\n\tmain\n(\n  float4 : TEXCOORD0) : COLOR0 { return 1; }",
      "struct S { float4 c; };\nS\nmain  (\n\n float4 : TEXCOORD0) : COLOR0 { S s; s.c = 1; "
      "return s; }",
  };
  for (const char* source : sources) {
    shadercc::CompiledShader compiled;
    std::string errors;
    EXPECT_FALSE(shadercc::compileShader(source, {}, "main", "ps_2_0", 0, compiled, errors));
    EXPECT_NE(errors.find("memory(3): error: a parameter of 'main' has no name"), std::string::npos)
        << source << "\n"
        << errors;
  }
}

}  // namespace
