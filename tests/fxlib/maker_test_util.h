#pragma once
// Sample makers per value type, for the typed maker suites.
#include <memory>
#include <string>
#include <vector>

#include "fxlib/ps_float_makers.h"

namespace FXLIBTest {

template <class T>
struct CMakerSamples;

template <>
struct CMakerSamples<float> {
  static const char* typeName() { return "float"; }
  static std::vector<float> values() { return {1.0f, 3.0f, 2.0f}; }
  // Every registered functor maker of the type, made with non-default settings.
  static std::vector<std::unique_ptr<FXLIB::CPSAttribMaker<float>>> functorMakers() {
    std::vector<std::unique_ptr<FXLIB::CPSAttribMaker<float>>> makers;
    makers.emplace_back(new FXLIB::CPSFloatBlender(2.0f, 5.0f, 3.0f));
    const std::vector<float> keys = values();
    makers.emplace_back(new FXLIB::CPSFloatGradient(keys.data(), 3, 4, 2.0f));
    return makers;
  }
  static std::vector<std::string> registeredNames() {
    return {"CPSFloatBlender", "CPSFloatGradient"};
  }
};

}  // namespace FXLIBTest
