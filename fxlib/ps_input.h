#pragma once
// Which particle input feeds a maker, and the readers through which the make loops walk a
// located's arrays: plain, 16.16 stepping, distance forms, random and constant.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "fxlib/ps_fpu.h"
#include "util/base/random.h"
#include "util/math/vector.h"
#include "util/stream/stream.h"

namespace FXLIB {

enum TPSInput : uint32_t {
  InputAge = 0,
  InputPositionNorm = 1,
  InputInverseMass = 2,
  InputSpeedNorm = 3,
  InputUniformRandom = 4,
  InputUserParam = 5,
  InputLOD = 6,
  InputSquareLOD = 7,
  InputClampedLOD = 8,
  InputClampedSquareLOD = 9,
};

struct CPSInputType {
  uint32_t type = InputAge;
  uint32_t userParamIndex = 0;  // user parameter 0 to 3, read by InputUserParam only

  CPSInputType() = default;
  explicit CPSInputType(uint32_t inputType, uint32_t userParam = 0)
      : type(inputType), userParamIndex(userParam) {}

  // The type, then the user parameter index when the type reads one.
  void serial(Util::IMStream& stream) {
    stream.serialEnum(type);
    if (type == InputUserParam) stream.serial(userParamIndex);
  }
};

// One uniform draw, rand15 / 32767: 0 included; inside a make region 1 is not reached.
inline float drawUniformInput() { return float(double(Util::rand15()) * (1.0 / 32767.0)); }

// The four distance forms of d = dot(position, LOD vector) + LOD offset.
inline float lodInput(uint32_t type, float d) {
  switch (type) {
    case InputLOD:
      return std::min(std::fabs(d), 1.0f);
    case InputSquareLOD:
      return std::min(d * d, 1.0f);
    case InputClampedLOD:
      return d < 0.0f ? 1.0f : std::min(d, 1.0f);
    default:
      return d < 0.0f ? 1.0f : std::min(d * d, 1.0f);
  }
}

// ---- plain readers: one element per output ----

struct CPSFloatIterator {
  const float* current;
  float get() const { return *current; }
  void advance() { ++current; }
};

struct CPSVectorNormIterator {
  const Util::CVector* current;
  float get() const { return current->norm(); }
  void advance() { ++current; }
};

// Form is the input type (6 to 9) whose distance value the reader yields.
template <uint32_t Form>
struct CPSLODIterator {
  const Util::CVector* current;
  Util::CVector viewVect;
  float offset = 0.0f;
  float distance() const { return dotProduct(*current, viewVect) + offset; }
  float getLOD() const { return lodInput(InputLOD, distance()); }
  float getSquareLOD() const { return lodInput(InputSquareLOD, distance()); }
  float getClampedLOD() const { return lodInput(InputClampedLOD, distance()); }
  float getClampedSquareLOD() const { return lodInput(InputClampedSquareLOD, distance()); }
  float get() const { return lodInput(Form, distance()); }
  void advance() { ++current; }
};

// ---- stepping readers: (position >> 16) is the element read ----

struct CPSFloatAdvanceIterator {
  CPSAdvanceIterator it;
  float get() const { return *it.getFloatPtr(); }
  void advance() { it.advance(); }
};

struct CPSVectorNormAdvanceIterator {
  CPSAdvanceIterator it;
  float get() const { return it.getVectorPtr()->norm(); }
  void advance() { it.advance(); }
};

template <uint32_t Form>
struct CPSLODAdvanceIterator {
  CPSAdvanceIterator it;
  Util::CVector viewVect;
  float offset = 0.0f;
  float distance() const { return dotProduct(*it.getVectorPtr(), viewVect) + offset; }
  float getLOD() const { return lodInput(InputLOD, distance()); }
  float getSquareLOD() const { return lodInput(InputSquareLOD, distance()); }
  float getClampedLOD() const { return lodInput(InputClampedLOD, distance()); }
  float getClampedSquareLOD() const { return lodInput(InputClampedSquareLOD, distance()); }
  float get() const { return lodInput(Form, distance()); }
  void advance() { it.advance(); }
};

// ---- readers without a source ----

struct CPSRandomIterator {
  float get() const { return drawUniformInput(); }
  void advance() {}
};

struct CPSConstantIterator {
  float value;
  float get() const { return value; }
  void advance() {}
};

}  // namespace FXLIB
