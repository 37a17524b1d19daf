#pragma once
// The blend and gradient functors, for any value type, and the makers built on them.
#include <algorithm>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "fxlib/ps_attrib_maker.h"
#include "fxlib/ps_blend_run.h"
#include "fxlib/ps_fpu.h"

namespace FXLIB {

// ---------------------------------------------------------------- blend

template <class T>
class CPSValueBlendFuncBase {
 public:
  virtual ~CPSValueBlendFuncBase() = default;
  virtual void getValues(T& start, T& end) const = 0;
  virtual void setValues(T start, T end) = 0;
};

// Moves from the start value at 0 to the end value at 1.
template <class T>
class CPSValueBlendFunc : public CPSValueBlendFuncBase<T> {
 public:
  static constexpr uint32_t StreamVersion = 1;
  using TTraits = CPSValueTraits<T>;

  // The two end values, as a make loop reads them.
  struct CLoopView {
    T start, end;
    __attribute__((always_inline)) T operator()(float x) const {
      return TTraits::blend(start, end, x);
    }
  };
  CLoopView loopView() const { return {startValue, endValue}; }

  T operator()(float x) const { return TTraits::blend(startValue, endValue, x); }
  // Floats blend several inputs a step, bit for bit as one at a time.
  template <class U = T, std::enable_if_t<std::is_same_v<U, float>, int> = 0>
  void runMany(const float* x, U* out, size_t count) const {
    blendFloatRun(startValue, endValue, x, out, count);
  }
  // And combines each blend with another run as it goes.
  template <class U = T, std::enable_if_t<std::is_same_v<U, float>, int> = 0>
  void runManyCombined(const float* x, size_t count, const CPSRunCombination<U>& with,
                       U* out) const {
    blendFloatRunCombined(startValue, endValue, x, count, with.op, with.other, with.otherFirst,
                          out);
  }
  void getValues(T& start, T& end) const override {
    start = (*this)(0.0f);
    end = (*this)(1.0f);
  }
  void setValues(T start, T end) override {
    startValue = start;
    endValue = end;
  }
  // The value at 1 is taken only when strictly beyond the value at 0.
  T getMinValue() const {
    T a = (*this)(0.0f), b = (*this)(1.0f);
    return TTraits::less(b, a) ? b : a;
  }
  T getMaxValue() const {
    T a = (*this)(0.0f), b = (*this)(1.0f);
    return TTraits::less(a, b) ? b : a;
  }
  void serial(Util::IMStream& stream) {
    stream.serialVersion(StreamVersion);
    TTraits::serial(stream, startValue);
    TTraits::serial(stream, endValue);
  }

  T startValue = TTraits::fallback();
  T endValue = TTraits::fallback();
};

template <class T>
class CPSValueBlender : public CPSAttribMakerT<T, CPSValueBlendFunc<T>> {
 public:
  explicit CPSValueBlender(float cycles = 1.0f)
      : CPSAttribMakerT<T, CPSValueBlendFunc<T>>(cycles) {}
  T getMinValue() const override { return this->functor.getMinValue(); }
  T getMaxValue() const override { return this->functor.getMaxValue(); }
};

// ---------------------------------------------------------------- gradient

// Largest sample table a stored gradient may ask for.
constexpr uint64_t MaxGradientSamples = 1u << 20;

// Builds the sample table of a gradient: stages samples per segment between two keys, the
// blend weight a running float sum of 1 / stages; min and max over the keys the value type's
// range rule names.
template <class T>
void computeGradient(const T* values, uint32_t nbValues, uint32_t nbStages, std::vector<T>& samples,
                     T& minValue, T& maxValue) {
  using TTraits = CPSValueTraits<T>;
  maxValue = values[0];
  minValue = maxValue;
  const float step = 1.0f / float(nbStages);
  const uint32_t last = nbStages * (nbValues - 1);
  samples.assign(last + 1, TTraits::fallback());
  auto fold = [&](const T& v) {
    if (TTraits::less(maxValue, v)) maxValue = v;
    if (TTraits::less(v, minValue)) minValue = v;
  };
  uint32_t out = 0;
  for (uint32_t i = 0; i + 1 < nbValues; ++i) {
    if (TTraits::GradientRange != TGradientRange::FirstKey) fold(values[i]);
    float t = 0.0f;
    for (uint32_t j = 0; j < nbStages; ++j) {
      if (TTraits::FreshGradientWeights) t = float(j) / float(nbStages);
      samples[out++] = TTraits::blend(values[i], values[i + 1], t);
      t += step;
    }
  }
  samples[out] = values[nbValues - 1];
  if (TTraits::GradientRange == TGradientRange::AllKeys) fold(values[nbValues - 1]);
}

// Runs through a list of key values, read from a table sampled when the keys are set.
template <class T>
class CPSValueGradientFunc {
 public:
  static constexpr uint32_t StreamVersion = 1;
  using TTraits = CPSValueTraits<T>;

  virtual ~CPSValueGradientFunc() = default;

  virtual void getValues(T* dest) const {
    for (uint32_t i = 0; i < getNumValues(); ++i) dest[i] = getValue(i);
  }
  virtual T getValue(uint32_t i) const { return sampleAt(uint64_t(i) * nbStages); }
  // Needs at least one value and one stage.
  virtual void setValues(const T* values, uint32_t nbValues, uint32_t stages) {
    computeGradient(values, nbValues, stages, samples, minValue, maxValue);
    nbStages = stages;
    lastSampleIndex = uint32_t(samples.size() - 1);
  }
  // Installs stages * (nbValues - 1) + 1 samples as they are.
  virtual void setSampledValues(const T* sampled, uint32_t nbValues, uint32_t stages) {
    nbStages = stages;
    minValue = maxValue = sampled[0];
    lastSampleIndex = stages * (nbValues - 1);
    samples.assign(sampled, sampled + lastSampleIndex + 1);
  }
  virtual void serial(Util::IMStream& stream);

  // A read of the table: the same sample whatever the rounding of the moment.
  static constexpr bool RoundingFree = true;

  // The sample at or below x; outside [0, 1] the nearest end (the first one for NaN). A gradient
  // without values gives the fallback value. The product is exact in double (a 24-bit mantissa
  // times at most MaxGradientSamples), and its integer part is the one the float product
  // rounded down would give.
  T operator()(float x) const { return loopView()(x); }

  // The table, as a make loop reads it; an empty gradient reads a table of the fallback value
  // alone (its last index 0 takes every input to it).
  struct CLoopView {
    const T* samples;
    double last;
    // Always inlined: a call per element would cost as much as the read.
    __attribute__((always_inline)) T operator()(float x) const {
      return samples[int64_t(last * double(heldToUnit(x)))];
    }
  };
  CLoopView loopView() const {
    static const T fallbackTable[1] = {TTraits::fallback()};
    if (samples.empty()) return {fallbackTable, 0.0};
    return {samples.data(), double(lastSampleIndex)};
  }
  T getMinValue() const { return samples.empty() ? TTraits::fallback() : minValue; }
  T getMaxValue() const { return samples.empty() ? TTraits::fallback() : maxValue; }
  uint32_t getNumValues() const { return nbStages == 0 ? 0 : lastSampleIndex / nbStages + 1; }
  uint32_t getNbStages() const { return nbStages; }
  uint32_t getLastSampleIndex() const { return lastSampleIndex; }
  const std::vector<T>& getSamples() const { return samples; }

 protected:
  T sampleAt(uint64_t i) const {
    if (samples.empty()) return TTraits::fallback();
    return samples[std::min<uint64_t>(i, samples.size() - 1)];
  }

  std::vector<T> samples;
  uint32_t nbStages = 0;
  uint32_t lastSampleIndex = 0;
  T maxValue = TTraits::fallback();
  T minValue = TTraits::fallback();
};

template <class T>
void CPSValueGradientFunc<T>::serial(Util::IMStream& stream) {
  stream.serialVersion(StreamVersion);
  stream.serial(nbStages);
  uint32_t nbValues = getNumValues();
  stream.serial(nbValues);
  if (!stream.isReading()) {
    for (uint32_t i = 0; i < nbValues; ++i) {
      T value = getValue(i);
      TTraits::serial(stream, value);
    }
    return;
  }
  if (nbValues == 0) {
    samples.clear();
    lastSampleIndex = 0;
    return;
  }
  if (nbStages == 0)
    throw Util::EStreamFormatException("corrupt stream: a gradient has values but no stages");
  if (uint64_t(nbValues - 1) * nbStages + 1 > MaxGradientSamples)
    throw Util::EStreamFormatException("corrupt stream: a gradient asks for more than " +
                                       std::to_string(MaxGradientSamples) + " samples");
  stream.checkCount(nbValues, 1);
  std::vector<T> values(nbValues, TTraits::fallback());
  for (T& value : values) TTraits::serial(stream, value);
  setValues(values.data(), nbValues, nbStages);
}

template <class T>
class CPSValueGradient : public CPSAttribMakerT<T, CPSValueGradientFunc<T>> {
 public:
  explicit CPSValueGradient(float cycles = 1.0f)
      : CPSAttribMakerT<T, CPSValueGradientFunc<T>>(cycles) {}
  T getMinValue() const override { return this->functor.getMinValue(); }
  T getMaxValue() const override { return this->functor.getMaxValue(); }
};

}  // namespace FXLIB
