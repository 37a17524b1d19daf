/*
 * Keeps stored colours in the order last set while callers go on passing and receiving order 0.
 * Setters convert the incoming colours before the base class stores them, getters convert what the
 * base class returned, and setColorOrder rewrites the stored colours when the order changes. One
 * exchange of red and blue undoes another, so the same helpers serve both directions. Reading or
 * writing a record first brings the object back to order 0 and leaves it there, so another order
 * must be set again afterwards.
 */
#include "fxlib/ps_color_makers.h"

#include <algorithm>
#include <vector>

#include "util/base/class_registry.h"

namespace FXLIB {

// ---------------------------------------------------------------- colour helpers

Util::CRGBA convertColorOrder(Util::CRGBA colour, uint32_t order) {
  // Only 1 exchanges here, while the array version exchanges for any flag but 0; the two agree for
  // orders 0 and 1.
  if (order == 1) std::swap(colour.r, colour.b);
  return colour;
}

void convertColorOrderArray(Util::CRGBA* colours, uint32_t count, uint32_t flag) {
  if (!colours || flag == 0) return;
  for (uint32_t i = 0; i < count; ++i) std::swap(colours[i].r, colours[i].b);
}

namespace {
// Holds a channel to its byte range instead of letting it wrap: 200 + 100 gives 255, and 10 - 20
// gives 0.
uint8_t saturate(int32_t v) { return uint8_t(std::clamp(v, 0, 255)); }
}  // namespace

Util::CRGBA CPSValueTraits<Util::CRGBA>::add(const Util::CRGBA& a, const Util::CRGBA& b) {
  return Util::CRGBA(saturate(a.r + b.r), saturate(a.g + b.g), saturate(a.b + b.b),
                     saturate(a.a + b.a));
}

// Alpha is subtracted like the other channels, so two opaque colours give an alpha of 255 - 255 =
// 0.
Util::CRGBA CPSValueTraits<Util::CRGBA>::subtract(const Util::CRGBA& a, const Util::CRGBA& b) {
  return Util::CRGBA(saturate(a.r - b.r), saturate(a.g - b.g), saturate(a.b - b.b),
                     saturate(a.a - b.a));
}

void CPSValueTraits<Util::CRGBA>::combineRun(uint32_t op, const Util::CRGBA* a,
                                             const Util::CRGBA* b, uint32_t m, uint8_t* out,
                                             uint32_t stride, uint32_t copies) {
  switch (op) {
    case OpMultiply:
      Util::modulateColors(out, a, b, m, 4, stride, copies);
      return;
    case OpAdd:
      Util::addColors(out, a, b, m, 4, stride, copies);
      return;
    // Every code other than multiply and add lands here, so the operator must be a valid one
    // before the call. The order of a and b matters in this case only.
    default:
      Util::subtractColors(out, a, b, m, 4, stride, copies);
      return;
  }
}

// ---------------------------------------------------------------- exact blend

void CPSValueBlendFuncRGBA::getValues(Util::CRGBA& start, Util::CRGBA& end) const {
  CPSValueBlendFunc::getValues(start, end);
  start = convertColorOrder(start, colorOrder);
  end = convertColorOrder(end, colorOrder);
}

void CPSValueBlendFuncRGBA::setValues(Util::CRGBA start, Util::CRGBA end) {
  CPSValueBlendFunc::setValues(convertColorOrder(start, colorOrder),
                               convertColorOrder(end, colorOrder));
}

void CPSValueBlendFuncRGBA::setColorOrder(uint32_t order) {
  // Without this test a repeated call would exchange the channels again and undo the first call.
  if (order == colorOrder) return;
  // Changing between orders 0 and 1 is an exchange both ways, hence the constant 1: passing order
  // would leave the colours untouched on the way from 1 back to 0.
  startValue = convertColorOrder(startValue, 1);
  endValue = convertColorOrder(endValue, 1);
  colorOrder = order;
}

void CPSValueBlendFuncRGBA::serial(Util::IMStream& stream) {
  setColorOrder(0);
  CPSValueBlendFunc::serial(stream);
}

// ---------------------------------------------------------------- sampled blend

void CPSValueBlendSampleFuncRGBA::getValues(Util::CRGBA& start, Util::CRGBA& end) const {
  CPSValueBlendSampleFunc::getValues(start, end);
  start = convertColorOrder(start, colorOrder);
  end = convertColorOrder(end, colorOrder);
}

void CPSValueBlendSampleFuncRGBA::setValues(Util::CRGBA start, Util::CRGBA end) {
  CPSValueBlendSampleFunc::setValues(convertColorOrder(start, colorOrder),
                                     convertColorOrder(end, colorOrder));
}

void CPSValueBlendSampleFuncRGBA::setColorOrder(uint32_t order) {
  if (order == colorOrder) return;
  // The finished table is exchanged in place, with no new blend. 65 entries are the 64 steps and
  // the end colour.
  convertColorOrderArray(samples, 65, 1);
  colorOrder = order;
}

void CPSValueBlendSampleFuncRGBA::serial(Util::IMStream& stream) {
  setColorOrder(0);
  stream.serialVersion(StreamVersion);
  // The record holds just the two end colours. On reading, setValues blends the 64 steps between
  // them again; the order is 0 by now, so the colours go in as read.
  Util::CRGBA start = samples[0], end = samples[64];
  stream.serial(start);
  stream.serial(end);
  if (stream.isReading()) setValues(start, end);
}

// ---------------------------------------------------------------- gradient

void CPSValueGradientFuncRGBA::getValues(Util::CRGBA* dest) const {
  // A null dest is ignored; any other must have room for getNumValues() colours.
  if (!dest) return;
  CPSValueGradientFunc::getValues(dest);
  convertColorOrderArray(dest, getNumValues(), colorOrder);
}

Util::CRGBA CPSValueGradientFuncRGBA::getValue(uint32_t index) const {
  return convertColorOrder(CPSValueGradientFunc::getValue(index), colorOrder);
}

void CPSValueGradientFuncRGBA::setValues(const Util::CRGBA* values, uint32_t nbValues,
                                         uint32_t stages) {
  // The caller's array is const, so the exchange is done on a copy.
  std::vector<Util::CRGBA> copy(values, values + nbValues);
  convertColorOrderArray(copy.data(), nbValues, colorOrder);
  CPSValueGradientFunc::setValues(copy.data(), nbValues, stages);
}

void CPSValueGradientFuncRGBA::setSampledValues(const Util::CRGBA* sampled, uint32_t nbValues,
                                                uint32_t stages) {
  // Neighbouring values share their boundary sample: 3 values with 4 stages make 4 * 2 + 1 = 9
  // samples. nbValues must be at least 1, as the unsigned subtraction would wrap at 0.
  const uint32_t count = stages * (nbValues - 1) + 1;
  std::vector<Util::CRGBA> copy(sampled, sampled + count);
  convertColorOrderArray(copy.data(), count, colorOrder);
  CPSValueGradientFunc::setSampledValues(copy.data(), nbValues, stages);
}

void CPSValueGradientFuncRGBA::serial(Util::IMStream& stream) {
  setColorOrder(0);
  CPSValueGradientFunc::serial(stream);
}

void CPSValueGradientFuncRGBA::setColorOrder(uint32_t order) {
  if (order == colorOrder) return;
  convertColorOrderArray(samples.data(), uint32_t(samples.size()), 1);
  colorOrder = order;
}

// ---------------------------------------------------------------- makers

CPSColorBlenderExact::CPSColorBlenderExact(Util::CRGBA start, Util::CRGBA end, float cycles)
    : CPSAttribMakerRGBA(cycles) {
  functor.setValues(start, end);
}

CPSColorBlender::CPSColorBlender(Util::CRGBA start, Util::CRGBA end, float cycles)
    : CPSAttribMakerRGBA(cycles) {
  functor.setValues(start, end);
}

CPSColorGradient::CPSColorGradient(const Util::CRGBA* values, uint32_t nbValues, uint32_t nbStages,
                                   float cycles)
    : CPSAttribMakerRGBA(cycles) {
  functor.setValues(values, nbValues, nbStages);
}

void CPSColorMemory::serial(Util::IMStream& stream) {
  setColorOrder(0);
  CPSAttribMakerMemory::serial(stream);
}

void CPSColorMemory::setColorOrder(uint32_t order) {
  if (order != colorOrder) {
    if (!values.empty()) convertColorOrderArray(values.data(), values.getSize(), 1);
    // The default colour is held in the same order as the elements, and getDefaultValue exchanges
    // it back.
    defaultValue = convertColorOrder(defaultValue, 1);
    colorOrder = order;
  }
  // Outside the test above, because the scheme tracks an order of its own and may differ from this
  // memory even when the memory needs no change.
  if (scheme) scheme->setColorOrder(order);
}

void CPSColorMemory::setDefaultValue(Util::CRGBA colour) {
  defaultValue = convertColorOrder(colour, colorOrder);
}

Util::CRGBA CPSColorMemory::getDefaultValue() const {
  return convertColorOrder(defaultValue, colorOrder);
}

void CPSColorBinOp::serial(Util::IMStream& stream) {
  setColorOrder(0);
  CPSAttribMakerBinOp::serial(stream);
}

// There is no order to store here: the operators work channel by channel, so two operands in one
// order give a result in that order. Both arguments must therefore change together; an unset one
// is skipped.
void CPSColorBinOp::setColorOrder(uint32_t order) {
  for (uint32_t which = 0; which < 2; ++which)
    if (CPSAttribMaker<Util::CRGBA>* arg = getArg(which)) arg->setColorOrder(order);
}

// Each name is the string that the class returns from getClassName, so the two must be changed
// together.
void registerColorMakers() {
  Util::registerClass("CPSColorBlender", &Util::createInstanceOf<CPSColorBlender>);
  Util::registerClass("CPSColorMemory", &Util::createInstanceOf<CPSColorMemory>);
  Util::registerClass("CPSColorBinOp", &Util::createInstanceOf<CPSColorBinOp>);
  Util::registerClass("CPSColorBlenderExact", &Util::createInstanceOf<CPSColorBlenderExact>);
  Util::registerClass("CPSColorGradient", &Util::createInstanceOf<CPSColorGradient>);
}

}  // namespace FXLIB
