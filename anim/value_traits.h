#pragma once
// What the animation library needs to know about each animated value type: its type code,
// the suffix of its class names, how it interpolates, blends and travels in a stream.
#include <cstdint>
#include <vector>

#include "util/math/quat.h"
#include "util/math/vector.h"
#include "util/stream/stream.h"

namespace Anim {

// Value type codes shared by tracks and animated values.
enum EValueType : uint32_t { ValueTypeFloat = 1, ValueTypeVector = 2, ValueTypeQuat = 3 };

template <class T>
struct CValueTraits;

template <>
struct CValueTraits<float> {
  static constexpr EValueType Type = ValueTypeFloat;
  static constexpr const char* Suffix = "Float";
  static float zero() { return 0.0f; }
  static float interpolate(float a, float b, float f) { return (1.0f - f) * a + f * b; }
  static float blend(float target, float v, float w) { return (1.0f - w) * target + w * v; }
  static void serial(Util::IMStream& stream, float& v) { stream.serial(v); }
};

template <>
struct CValueTraits<Util::CVector> {
  static constexpr EValueType Type = ValueTypeVector;
  static constexpr const char* Suffix = "Vector";
  static Util::CVector zero() { return Util::CVector(0, 0, 0); }
  static Util::CVector interpolate(const Util::CVector& a, const Util::CVector& b, float f) {
    return (1.0f - f) * a + f * b;
  }
  static Util::CVector blend(const Util::CVector& target, const Util::CVector& v, float w) {
    return (1.0f - w) * target + w * v;
  }
  static void serial(Util::IMStream& stream, Util::CVector& v) { stream.serial(v); }
};

template <>
struct CValueTraits<Util::CQuat> {
  static constexpr EValueType Type = ValueTypeQuat;
  static constexpr const char* Suffix = "Quat";
  // A keyless quaternion track leaves its value unrotated: the zero quaternion is no
  // rotation at all and would collapse every matrix built from it.
  static Util::CQuat zero() { return Util::CQuat(1, 0, 0, 0); }
  static Util::CQuat interpolate(const Util::CQuat& a, const Util::CQuat& b, float f) {
    Util::CQuat q = Util::CQuat::slerp(a, b, f);
    q.normalize();
    return q;
  }
  static Util::CQuat blend(const Util::CQuat& target, const Util::CQuat& v, float w) {
    return Util::CQuat::slerp(target, v, w);
  }
  static void serial(Util::IMStream& stream, Util::CQuat& q) {
    stream.serial(q.w);
    stream.serial(q.x);
    stream.serial(q.y);
    stream.serial(q.z);
  }
};

// Bytes a value occupies in a stream, for checking stored counts before sizing arrays.
template <class T>
constexpr uint64_t storedSize() {
  return CValueTraits<T>::Type == ValueTypeFloat    ? 4
         : CValueTraits<T>::Type == ValueTypeVector ? 12
                                                    : 16;
}

// Reads or writes a 32-bit count and then each element. A stored count is checked against the
// bytes left before anything is sized from it.
template <class E, class F>
void serialArray(Util::IMStream& stream, std::vector<E>& elements, uint64_t elementSize,
                 F serialElement) {
  uint32_t count = static_cast<uint32_t>(elements.size());
  stream.serial(count);
  if (stream.isReading()) {
    stream.checkCount(count, elementSize);
    elements.assign(count, E());
  }
  for (E& e : elements) serialElement(stream, e);
}

}  // namespace Anim
