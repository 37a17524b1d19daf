/*
 * Lets one typed suite body run over float, signed, unsigned, plane basis and colour makers.
 * CMakerSamples is only declared for the general type, so instantiating a suite with a type that
 * has no specialization fails to compile. Each specialization ties the memory and binary operator
 * classes of its type to a value generator, freshly built makers and class names. CConstMaker acts
 * as a predictable argument that logs how it was called, and bulkProduct computes what an array
 * multiplication is expected to write.
 */
#pragma once
// Sample makers and values per value type, for the typed maker suites.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fxlib/ps_color_makers.h"
#include "fxlib/ps_float_makers.h"
#include "fxlib/ps_int_makers.h"
#include "fxlib/ps_plane_basis_makers.h"

namespace FXLIBTest {

// Owns its makers: the raw pointers given to emplace_back are deleted with the list, through the
// CPSAttribMaker<T> base.
template <class T>
using TMakerList = std::vector<std::unique_ptr<FXLIB::CPSAttribMaker<T>>>;

// A maker that gives one value to every element and counts the make calls it serves.
template <class T>
class CConstMaker : public FXLIB::CPSAttribMaker<T> {
 public:
  explicit CConstMaker(T v) : value(v) {}
  // The implicit copy constructor takes gets and runs along with the value, so a clone starts from
  // the counts its source had at that moment.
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
    // Logged by make alone; make4 and makeN leave no entry, so runs shows just the plain array
    // requests.
    runs.push_back({first, count});
    // stride is a distance in bytes, not in elements, and the write goes through a T*, so dest and
    // stride must keep each slot aligned for T.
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
    // Every element takes repeat consecutive slots, each stride bytes apart: count 3 with repeat 4
    // writes 12 values, and dest needs room for all of them.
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

// The product the array forms of a binary operation write.
template <class T>
T bulkProduct(const T& a, const T& b) {
  return FXLIB::CPSValueTraits<T>::multiply(a, b);
}
// Colours take their expected value from modulateColors, so a check of bulk output does not depend
// on the scalar multiply rounding the same way.
template <>
inline Util::CRGBA bulkProduct(const Util::CRGBA& a, const Util::CRGBA& b) {
  Util::CRGBA out;
  Util::modulateColors(&out, &a, &b, 1, 4, 4, 1);
  return out;
}

template <>
struct CMakerSamples<float> {
  using TMemory = FXLIB::CPSFloatMemory;
  using TBinOp = FXLIB::CPSFloatBinOp;
  static const char* typeName() { return "float"; }
  // Halves are exact in binary for small i, for example 2.5 for i = 2, so results can be compared
  // with plain equality.
  static float value(int i) { return float(i) + 0.5f; }
  static TMakerList<float> functorMakers() {
    TMakerList<float> makers;
    makers.emplace_back(new FXLIB::CPSFloatBlender(2.0f, 5.0f, 3.0f));
    const float keys[] = {1.0f, 3.0f, 2.0f};
    makers.emplace_back(new FXLIB::CPSFloatGradient(keys, 3, 4, 2.0f));
    auto* curve = new FXLIB::CPSFloatCurve;
    curve->getFunctor().setNumSamples(8);
    // The later key goes in first, so the sample also covers a curve that has to sort its keys by
    // date.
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
  // Negative for every small i from 0 up (-1, -4, -7), so code that compares the values as
  // unsigned gives a different order.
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
  // Above the signed 32-bit maximum, so signed handling would turn the values negative; a float
  // cannot tell neighbours of this size apart either.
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
  // The index moves one component of each vector, which keeps the samples distinct. The vectors
  // are not normalized, so they serve as data to copy and compare, not as orientations.
  static FXLIB::CPlaneBasis value(int i) {
    return FXLIB::CPlaneBasis(Util::CVector(float(i), 1, 2), Util::CVector(0, float(-i), 3));
  }
  static TMakerList<FXLIB::CPlaneBasis> functorMakers() {
    TMakerList<FXLIB::CPlaneBasis> makers;
    makers.emplace_back(new FXLIB::CPSPlaneBasisBlender(value(1), value(2), 2.0f));
    const FXLIB::CPlaneBasis keys[] = {value(1), value(3), value(2)};
    makers.emplace_back(new FXLIB::CPSPlaneBasisGradient(keys, 3, 4));
    auto* spinner = new FXLIB::CPSBasisSpinner;
    spinner->getFunctor().setSpinAxis(Util::CVector(1, 2, 3));
    spinner->getFunctor().setSampleCount(12);
    makers.emplace_back(spinner);
    return makers;
  }
  static std::vector<std::string> registeredNames() {
    return {"CPSPlaneBasisBlender", "CPSPlaneBasisGradient", "CPSBasisSpinner"};
  }
};

template <>
struct CMakerSamples<Util::CRGBA> {
  using TMemory = FXLIB::CPSColorMemory;
  using TBinOp = FXLIB::CPSColorBinOp;
  static const char* typeName() { return "CRGBA"; }
  static Util::CRGBA value(int i) {
    // Red wraps at 256, so samples differ in red up to i = 25; i = 3 gives (30, 200, 247, 128).
    return Util::CRGBA(uint8_t(10 * i), 200, uint8_t(250 - i), 128);
  }
  static TMakerList<Util::CRGBA> functorMakers() {
    TMakerList<Util::CRGBA> makers;
    makers.emplace_back(new FXLIB::CPSColorBlenderExact(value(1), value(2), 2.0f));
    makers.emplace_back(new FXLIB::CPSColorBlender(value(3), value(4)));
    const Util::CRGBA keys[] = {value(1), value(3), value(2)};
    makers.emplace_back(new FXLIB::CPSColorGradient(keys, 3, 5));
    return makers;
  }
  // The order differs from functorMakers, which puts the exact blender first, so the two lists
  // cannot be paired by index.
  static std::vector<std::string> registeredNames() {
    return {"CPSColorBlender", "CPSColorBlenderExact", "CPSColorGradient"};
  }
};

}  // namespace FXLIBTest
