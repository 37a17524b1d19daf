#pragma once
// Keyframe curves mapping a time in seconds to a float, vector or quaternion. Tracks are
// created by class name from streams, owned by a track set and evaluated by the track player.
#include <cstdint>
#include <string>
#include <vector>

#include "anim/animed.h"
#include "anim/value_traits.h"
#include "util/base/class_registry.h"

namespace Anim {

class CTrackBase : public Util::IStreamable {
 public:
  // The target should hold a value of this track's type (getValueType equal on both sides).
  virtual void evalInto(float t, CAnimed& target) const = 0;
  // target = blend of its value and eval(t) by weight.
  virtual void blendInto(float t, float weight, CAnimed& target) const = 0;
  virtual uint32_t getValueType() const = 0;
  virtual void getTimeRange(float& start, float& end) const = 0;
};

template <class T>
class ITrack : public CTrackBase {
 public:
  using TValue = T;

  // A target of another type is left alone: writing a quaternion over a float would run
  // past the holder.
  void evalInto(float t, CAnimed& target) const override {
    if (target.getValueType() == CValueTraits<T>::Type)
      static_cast<CAnimedT<T>&>(target).Value = eval(t);
  }
  void blendInto(float t, float weight, CAnimed& target) const override {
    if (target.getValueType() != CValueTraits<T>::Type) return;
    T& value = static_cast<CAnimedT<T>&>(target).Value;
    value = CValueTraits<T>::blend(value, eval(t), weight);
  }
  uint32_t getValueType() const override { return CValueTraits<T>::Type; }
  virtual T eval(float t) const = 0;
};

namespace detail {

// The times of the first and last keys of a keyframed track; 0 and 0 without keys.
template <class TKey>
void keyTimeRange(const std::vector<TKey>& keys, float& start, float& end) {
  start = keys.empty() ? 0.0f : keys.front().Time;
  end = keys.empty() ? 0.0f : keys.back().Time;
}

}  // namespace detail

// Registers the twelve track classes with the class registry; call once before reading.
void registerTrackClasses();

}  // namespace Anim
