/*
 * Provides tracks that ignore the time and return one stored value, used for rest values as well
 * as for tracks from streams.
 */
#pragma once
#include <string>

#include "anim/track.h"

namespace Anim {

// The same value at every time.
template <class T>
class CTrackConst : public ITrack<T> {
 public:
  CTrackConst() : Value(CValueTraits<T>::zero()) {}
  explicit CTrackConst(const T& value) : Value(value) {}

  T eval(float) const override { return Value; }
  // There are no keys, so the range is 0 to 0. Joined in a set with a track running from 2 to 5,
  // it gives 0 to 5.
  void getTimeRange(float& start, float& end) const override { start = end = 0.0f; }
  void serial(Util::IMStream& stream) override { CValueTraits<T>::serial(stream, Value); }
  void getClassName(std::string& name) const override {
    name = std::string("CTrackConst") + CValueTraits<T>::Suffix;
  }

  T Value;
};

class CTrackConstFloat : public CTrackConst<float> {
 public:
  using CTrackConst<float>::CTrackConst;
};

class CTrackConstVector : public CTrackConst<Util::CVector> {
 public:
  using CTrackConst<Util::CVector>::CTrackConst;
};

class CTrackConstQuat : public CTrackConst<Util::CQuat> {
 public:
  using CTrackConst<Util::CQuat>::CTrackConst;
};

}  // namespace Anim
