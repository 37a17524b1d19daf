/*
 * Keeps a program's constant ranges and sampler bindings and finds them by a linear scan that
 * returns the first match. The pointers handed out point into the table's own vectors, so they
 * must not outlive it.
 */
#include "platform/shader/constant_table.h"

#include <utility>

namespace shadercc {

ConstantTable::ConstantTable(std::vector<ConstantRange> constants,
                             std::vector<SamplerBinding> samplers)
    : constants_(std::move(constants)), samplers_(std::move(samplers)) {}

const ConstantRange* ConstantTable::findConstant(const std::string& name) const {
  for (const ConstantRange& range : constants_)
    if (range.name == name) return &range;
  return nullptr;
}

const SamplerBinding* ConstantTable::findSampler(const std::string& name) const {
  for (const SamplerBinding& sampler : samplers_)
    if (sampler.name == name) return &sampler;
  return nullptr;
}

std::vector<std::string> ConstantTable::samplerNamesByRegister() const {
  std::vector<std::string> names;
  for (const SamplerBinding& sampler : samplers_) {
    // A negative unit gets no slot in the result.
    if (sampler.unit < 0) continue;
    // A lone sampler on unit 2 gives {"", "", name}.
    if (names.size() <= static_cast<size_t>(sampler.unit)) names.resize(sampler.unit + 1);
    names[sampler.unit] = sampler.name;
  }
  return names;
}

}  // namespace shadercc
