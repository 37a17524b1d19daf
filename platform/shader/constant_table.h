#pragma once
// The constant table of a compiled program, as Direct3D 9 reports it: each float constant the
// program really uses with its first register and register count, and the samplers by register.
#include <string>
#include <vector>

#include "platform/shader/program_text.h"

namespace shadercc {

class ConstantTable {
 public:
  ConstantTable() = default;
  ConstantTable(std::vector<ConstantRange> constants, std::vector<SamplerBinding> samplers);

  const std::vector<ConstantRange>& constants() const { return constants_; }
  const std::vector<SamplerBinding>& samplers() const { return samplers_; }

  // Null when the program has no such constant.
  const ConstantRange* findConstant(const std::string& name) const;
  const SamplerBinding* findSampler(const std::string& name) const;
  // Sampler names indexed by sampler register; registers without a sampler hold "".
  std::vector<std::string> samplerNamesByRegister() const;

 private:
  std::vector<ConstantRange> constants_;
  std::vector<SamplerBinding> samplers_;
};

}  // namespace shadercc
