#pragma once
// What differs between the value types of the attribute makers, so that each maker template
// is written once: the type's name, its fallback value, its stream form, how two values
// blend, how they order, and which keys a gradient's minimum and maximum span.
#include <cstdint>

#include "util/rgba.h"
#include "util/stream.h"

namespace FXLIB {

// Which gradient keys take part in the gradient's minimum and maximum.
enum class TGradientRange { AllKeys, AllButLastKey, FirstKey };

// Specialised for every value type a maker computes.
template <class T>
struct CPSValueTraits;

template <>
struct CPSValueTraits<float> {
  static const char* typeName() { return "float"; }
  static float fallback() { return 0.0f; }
  static void serial(Util::IMStream& stream, float& value) { stream.serial(value); }
  // Computed in double and rounded to float once.
  static float blend(float start, float end, float x) {
    return float(double(x) * double(end) + (1.0 - double(x)) * double(start));
  }
  static bool less(float a, float b) { return a < b; }
  static constexpr TGradientRange GradientRange = TGradientRange::AllKeys;
};

template <>
struct CPSValueTraits<Util::CRGBA> {
  static const char* typeName() { return "CRGBA"; }
  // A defined zero colour where a maker has no value to give.
  static Util::CRGBA fallback() { return Util::CRGBA(0, 0, 0, 0); }
  static void serial(Util::IMStream& stream, Util::CRGBA& value) { stream.serial(value); }
};

}  // namespace FXLIB
