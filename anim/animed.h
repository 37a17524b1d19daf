#pragma once
// Animated values: small polymorphic holders of one float, vector or quaternion that tracks
// write into.
#include <cstdint>

#include "anim/value_traits.h"

namespace Anim {

class CAnimed {
 public:
  virtual uint32_t getValueType() const = 0;
  virtual ~CAnimed() = default;
};

template <class T>
class CAnimedT : public CAnimed {
 public:
  T Value{};
};

class CAnimedFloat : public CAnimedT<float> {
 public:
  uint32_t getValueType() const override { return ValueTypeFloat; }
};

class CAnimedVector : public CAnimedT<Util::CVector> {
 public:
  uint32_t getValueType() const override { return ValueTypeVector; }
};

class CAnimedQuat : public CAnimedT<Util::CQuat> {
 public:
  uint32_t getValueType() const override { return ValueTypeQuat; }
};

}  // namespace Anim
