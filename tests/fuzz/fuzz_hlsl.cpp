// The HLSL compiler front: the first byte picks the profile, the rest is the source.
#include <cstdint>
#include <string>

#include "platform/shader/shader_compiler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const profiles[] = {"vs_1_1", "vs_2_0", "vs_3_0",
                                         "ps_1_4", "ps_2_0", "ps_3_0"};
  if (size < 1) return 0;
  const std::string profile = profiles[data[0] % 6];
  const std::string source(reinterpret_cast<const char*>(data + 1), size - 1);
  shadercc::CompiledShader result;
  std::string errors;
  shadercc::compileShader(source, {}, "main", profile, 0, result, errors);
  return 0;
}
