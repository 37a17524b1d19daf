#pragma once
// Sample makers and values per value type, for the typed maker suites.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fxlib/ps_float_makers.h"
#include "fxlib/ps_int_makers.h"
#include "fxlib/ps_plane_basis_makers.h"

namespace FXLIBTest {

template <class T>
using TMakerList = std::vector<std::unique_ptr<FXLIB::CPSAttribMaker<T>>>;

// A maker that gives one value to every element and counts the make calls it serves.
template <class T>
class CConstMaker : public FXLIB::CPSAttribMaker<T> {
 public:
  explicit CConstMaker(T v) : value(v) {}
  FXLIB::CPSAttribMaker<T>* clone() const override { return new CConstMaker(*this); }
  T get(const FXLIB::CPSEmitterInfo&) override {
    ++gets;
    return value;
  }
  T get(FXLIB::CPSLocated*, uint32_t) override {
    ++gets;
    return value;
  }
  void* make(FXLIB::CPSLocated*, uint32_t first, void* dest, uint32_t stride, uint32_t count, bool,
             uint32_t, bool) override {
    runs.push_back({first, count});
    for (uint32_t i = 0; i < count; ++i)
      *reinterpret_cast<T*>(static_cast<uint8_t*>(dest) + i * stride) = value;
    return dest;
  }
  void make4(FXLIB::CPSLocated* l, uint32_t first, void* dest, uint32_t stride, uint32_t count,
             uint32_t step) override {
    makeN(l, first, dest, stride, count, 4, step);
  }
  void makeN(FXLIB::CPSLocated*, uint32_t, void* dest, uint32_t stride, uint32_t count,
             uint32_t repeat, uint32_t) override {
    for (uint32_t i = 0; i < count * repeat; ++i)
      *reinterpret_cast<T*>(static_cast<uint8_t*>(dest) + i * stride) = value;
  }
  T getMinValue() const override { return value; }
  T getMaxValue() const override { return value; }

  T value;
  int gets = 0;
  std::vector<std::pair<uint32_t, uint32_t>> runs;
};

template <class T>
struct CMakerSamples;

template <>
struct CMakerSamples<float> {
  using TMemory = FXLIB::CPSFloatMemory;
  using TBinOp = FXLIB::CPSFloatBinOp;
  static const char* typeName() { return "float"; }
  static float value(int i) { return float(i) + 0.5f; }
  static TMakerList<float> functorMakers() {
    TMakerList<float> makers;
    makers.emplace_back(new FXLIB::CPSFloatBlender(2.0f, 5.0f, 3.0f));
    const float keys[] = {1.0f, 3.0f, 2.0f};
    makers.emplace_back(new FXLIB::CPSFloatGradient(keys, 3, 4, 2.0f));
    auto* curve = new FXLIB::CPSFloatCurve;
    curve->getFunctor().setNumSamples(8);
    curve->getFunctor().addKey({0.5f, 2.0f});
    curve->getFunctor().addKey({0.0f, 1.0f});
    makers.emplace_back(curve);
    return makers;
  }
  static std::vector<std::string> registeredNames() {
    return {"CPSFloatBlender", "CPSFloatGradient", "CPSFloatCurve"};
  }
};

template <>
struct CMakerSamples<int32_t> {
  using TMemory = FXLIB::CPSIntMemory;
  using TBinOp = FXLIB::CPSIntBinOp;
  static const char* typeName() { return "UNKNOWN"; }
  static int32_t value(int i) { return -3 * i - 1; }
  static TMakerList<int32_t> functorMakers() {
    TMakerList<int32_t> makers;
    makers.emplace_back(new FXLIB::CPSIntBlender(-4, 9, 2.0f));
    const int32_t keys[] = {5, -5, 7};
    makers.emplace_back(new FXLIB::CPSIntGradient(keys, 3, 3));
    return makers;
  }
  static std::vector<std::string> registeredNames() { return {"CPSIntBlender", "CPSIntGradient"}; }
};

template <>
struct CMakerSamples<uint32_t> {
  using TMemory = FXLIB::CPSUIntMemory;
  using TBinOp = FXLIB::CPSUIntBinOp;
  static const char* typeName() { return "int32"; }
  static uint32_t value(int i) { return 4000000000u + uint32_t(i); }
  static TMakerList<uint32_t> functorMakers() {
    TMakerList<uint32_t> makers;
    makers.emplace_back(new FXLIB::CPSUIntBlender(4, 4000000000u, 2.0f));
    const uint32_t keys[] = {5, 1, 7};
    makers.emplace_back(new FXLIB::CPSUIntGradient(keys, 3, 3));
    return makers;
  }
  static std::vector<std::string> registeredNames() {
    return {"CPSUIntBlender", "CPSUIntGradient"};
  }
};

template <>
struct CMakerSamples<FXLIB::CPlaneBasis> {
  using TMemory = FXLIB::CPSPlaneBasisMemory;
  using TBinOp = FXLIB::CPSPlaneBasisBinOp;
  static const char* typeName() { return "CPlaneBasis"; }
  static FXLIB::CPlaneBasis value(int i) {
    return FXLIB::CPlaneBasis(Util::CVector(float(i), 1, 2), Util::CVector(0, float(-i), 3));
  }
  static TMakerList<FXLIB::CPlaneBasis> functorMakers() { return {}; }
  static std::vector<std::string> registeredNames() { return {}; }
};

}  // namespace FXLIBTest
