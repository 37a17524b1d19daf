#pragma once
// The colour makers: blenders (exact and sampled), gradient, memory and binary operation.
// Every colour functor and the colour memory hold their colours in a colour order (0: as
// Util::CRGBA; 1: red and blue exchanged); colours crossing their value interface are in
// order 0, and every record is written and read in order 0.
#include <cstdint>
#include <string>

#include "fxlib/ps_attrib.h"
#include "fxlib/ps_attrib_maker_binop.h"
#include "fxlib/ps_attrib_maker_memory.h"
#include "fxlib/ps_fpu.h"
#include "fxlib/ps_value_funcs.h"
#include "util/math/rgba.h"

namespace FXLIB {

// The colour with red and blue exchanged when order is 1.
Util::CRGBA convertColorOrder(Util::CRGBA colour, uint32_t order);
// Exchanges red and blue of count colours in place when flag is not 0.
void convertColorOrderArray(Util::CRGBA* colours, uint32_t count, uint32_t flag);

template <>
struct CPSAttribElementIO<Util::CRGBA> {
  static constexpr uint64_t MinStreamSize = 4;
  static void serial(Util::IMStream& stream, Util::CRGBA& value) { stream.serial(value); }
};

// The exact blend of two colours.
class CPSValueBlendFuncRGBA : public CPSValueBlendFunc<Util::CRGBA> {
 public:
  // Its weight is a truncated exact product: the same whatever the rounding of the moment.
  static constexpr bool RoundingFree = true;

  void getValues(Util::CRGBA& start, Util::CRGBA& end) const override;
  void setValues(Util::CRGBA start, Util::CRGBA end) override;
  virtual Util::CRGBA getMinValue() const { return Util::CRGBA::Black; }
  virtual Util::CRGBA getMaxValue() const { return Util::CRGBA::Black; }
  void setColorOrder(uint32_t order);
  void serial(Util::IMStream& stream);

 private:
  uint32_t colorOrder = 0;
};

// The blend read from 65 entries: entry i the exact blend at weight i / 64, entry 64 the end.
template <class T, uint32_t N>
class CPSValueBlendSampleFunc : public CPSValueBlendFuncBase<T> {
 public:
  static constexpr uint32_t StreamVersion = 1;
  using TTraits = CPSValueTraits<T>;

  void getValues(T& start, T& end) const override {
    start = samples[0];
    end = samples[N];
  }
  void setValues(T start, T end) override {
    float weight = 0.0f;
    for (uint32_t i = 0; i < N; ++i, weight += 1.0f / float(N))
      samples[i] = TTraits::blend(start, end, weight);
    samples[N] = end;
  }
  static_assert((N & (N - 1)) == 0, "x * N must be exact");
  // A read of the table: the same entry whatever the rounding of the moment.
  static constexpr bool RoundingFree = true;

  // The entry at or below x, held to the table (the first one for NaN).
  T operator()(float x) const { return loopView()(x); }

  // The table, as a make loop reads it.
  struct CLoopView {
    const T* samples;
    // Always inlined: a call per element would cost as much as the read.
    __attribute__((always_inline)) T operator()(float x) const {
      return samples[int64_t(heldToUnit(x) * float(N))];  // the product is exact
    }
  };
  CLoopView loopView() const { return {samples}; }

 protected:
  T samples[N + 1] = {};
};

class CPSValueBlendSampleFuncRGBA : public CPSValueBlendSampleFunc<Util::CRGBA, 64> {
 public:
  void getValues(Util::CRGBA& start, Util::CRGBA& end) const override;
  void setValues(Util::CRGBA start, Util::CRGBA end) override;
  virtual Util::CRGBA getMinValue() const { return Util::CRGBA::Black; }
  virtual Util::CRGBA getMaxValue() const { return Util::CRGBA::Black; }
  void setColorOrder(uint32_t order);
  void serial(Util::IMStream& stream);
  const Util::CRGBA* getEntries() const { return samples; }

 private:
  uint32_t colorOrder = 0;
};

class CPSValueGradientFuncRGBA : public CPSValueGradientFunc<Util::CRGBA> {
 public:
  void getValues(Util::CRGBA* dest) const override;
  Util::CRGBA getValue(uint32_t index) const override;
  void setValues(const Util::CRGBA* values, uint32_t nbValues, uint32_t stages) override;
  void setSampledValues(const Util::CRGBA* sampled, uint32_t nbValues, uint32_t stages) override;
  void serial(Util::IMStream& stream) override;
  virtual Util::CRGBA getMinValue() const { return Util::CRGBA::Black; }
  virtual Util::CRGBA getMaxValue() const { return Util::CRGBA::Black; }
  void setColorOrder(uint32_t order);

 private:
  uint32_t colorOrder = 0;
};

// Colour functor makers: the record is always written and read in colour order 0.
template <class F>
class CPSAttribMakerRGBA : public CPSAttribMakerT<Util::CRGBA, F> {
 public:
  explicit CPSAttribMakerRGBA(float cycles = 1.0f) : CPSAttribMakerT<Util::CRGBA, F>(cycles) {}
  void serial(Util::IMStream& stream) override {
    this->setColorOrder(0);
    CPSAttribMakerT<Util::CRGBA, F>::serial(stream);
  }
  void setColorOrder(uint32_t order) override { this->functor.setColorOrder(order); }
};

class CPSColorBlenderExact : public CPSAttribMakerRGBA<CPSValueBlendFuncRGBA> {
 public:
  CPSColorBlenderExact(Util::CRGBA start = Util::CRGBA::White, Util::CRGBA end = Util::CRGBA::Black,
                       float cycles = 1.0f);
  void getClassName(std::string& name) const override { name = "CPSColorBlenderExact"; }
  CPSAttribMaker<Util::CRGBA>* clone() const override { return new CPSColorBlenderExact(*this); }
};

class CPSColorBlender : public CPSAttribMakerRGBA<CPSValueBlendSampleFuncRGBA> {
 public:
  CPSColorBlender(Util::CRGBA start = Util::CRGBA::White, Util::CRGBA end = Util::CRGBA::Black,
                  float cycles = 1.0f);
  void getClassName(std::string& name) const override { name = "CPSColorBlender"; }
  CPSAttribMaker<Util::CRGBA>* clone() const override { return new CPSColorBlender(*this); }
};

// Empty until values are set or read: it then gives the fallback colour.
class CPSColorGradient : public CPSAttribMakerRGBA<CPSValueGradientFuncRGBA> {
 public:
  CPSColorGradient() = default;
  CPSColorGradient(const Util::CRGBA* values, uint32_t nbValues, uint32_t nbStages,
                   float cycles = 1.0f);
  void getClassName(std::string& name) const override { name = "CPSColorGradient"; }
  CPSAttribMaker<Util::CRGBA>* clone() const override { return new CPSColorGradient(*this); }
};

// Default colour: white.
class CPSColorMemory : public CPSAttribMakerMemory<Util::CRGBA> {
 public:
  CPSColorMemory() { setDefaultValue(Util::CRGBA::White); }
  void getClassName(std::string& name) const override { name = "CPSColorMemory"; }
  CPSAttribMaker<Util::CRGBA>* clone() const override { return new CPSColorMemory(*this); }
  void serial(Util::IMStream& stream) override;
  void setColorOrder(uint32_t order) override;
  void setDefaultValue(Util::CRGBA colour) override;
  Util::CRGBA getDefaultValue() const override;

 private:
  uint32_t colorOrder = 0;
};

class CPSColorBinOp : public CPSAttribMakerBinOp<Util::CRGBA> {
 public:
  void getClassName(std::string& name) const override { name = "CPSColorBinOp"; }
  CPSAttribMaker<Util::CRGBA>* clone() const override { return new CPSColorBinOp(*this); }
  void serial(Util::IMStream& stream) override;
  void setColorOrder(uint32_t order) override;
};

void registerColorMakers();

}  // namespace FXLIB
