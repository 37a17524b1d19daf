#pragma once
#include <string>
#include <vector>

#include "anim/track.h"

namespace Anim {

template <class T>
struct CBezierKey {
  T Value = CValueTraits<T>::zero();
  T InTangent = CValueTraits<T>::zero();
  T OutTangent = CValueTraits<T>::zero();
  float Time = 0.0f;
};

// Quaternion keys carry no tangents.
template <>
struct CBezierKey<Util::CQuat> {
  float Time = 0.0f;
  Util::CQuat Value;
};

namespace detail {

// The walk shared by the Bezier tracks: clamped to the first and last keys, a key's own time
// gives its value, and segment(k0, k1, t) interpolates inside.
template <class T, class Segment>
T evalKeys(const std::vector<CBezierKey<T>>& keys, float t, Segment segment) {
  if (keys.empty()) return CValueTraits<T>::zero();
  if (t <= keys[0].Time) return keys[0].Value;
  for (size_t j = 0; j + 1 < keys.size(); ++j) {
    if (t < keys[j + 1].Time) return segment(keys[j], keys[j + 1], t);
    if (t == keys[j + 1].Time) return keys[j + 1].Value;
  }
  return keys.back().Value;
}

template <class T>
T cubicSegment(const CBezierKey<T>& k0, const CBezierKey<T>& k1, float t) {
  const float third = 0.33333334f;
  const float dt = k1.Time - k0.Time;
  const T p0 = k0.Value;
  const T p1 = k0.Value + k0.OutTangent * dt * third;
  // The in tangent is added: the files store it pointing back along the curve.
  const T p2 = k1.Value + k1.InTangent * dt * third;
  const T p3 = k1.Value;
  const float s = (t - k0.Time) / dt;
  const float r = 1.0f - s;
  return r * r * r * p0 + 3.0f * s * r * r * p1 + 3.0f * s * s * r * p2 + s * s * s * p3;
}

}  // namespace detail

template <class T>
class CTrackBezierBase : public ITrack<T> {
 public:
  using CKey = CBezierKey<T>;

  T eval(float t) const override { return detail::evalKeys(Keys, t, &detail::cubicSegment<T>); }
  void getTimeRange(float& start, float& end) const override {
    detail::keyTimeRange(Keys, start, end);
  }
  void serial(Util::IMStream& stream) override {
    serialArray(stream, Keys, 4 + 3 * storedSize<T>(), [](Util::IMStream& s, CKey& key) {
      CValueTraits<T>::serial(s, key.Value);
      CValueTraits<T>::serial(s, key.InTangent);
      CValueTraits<T>::serial(s, key.OutTangent);
      s.serial(key.Time);
    });
  }

  std::vector<CKey> Keys;
};

// Between keys a plain slerp, neither normalised nor shaped by tangents.
template <>
class CTrackBezierBase<Util::CQuat> : public ITrack<Util::CQuat> {
 public:
  using CKey = CBezierKey<Util::CQuat>;

  Util::CQuat eval(float t) const override {
    return detail::evalKeys(Keys, t, [](const CKey& k0, const CKey& k1, float time) {
      return Util::CQuat::slerp(k0.Value, k1.Value, (time - k0.Time) / (k1.Time - k0.Time));
    });
  }
  void getTimeRange(float& start, float& end) const override {
    detail::keyTimeRange(Keys, start, end);
  }
  // The time follows the value in the stream although it leads in memory.
  void serial(Util::IMStream& stream) override {
    serialArray(stream, Keys, 4 + storedSize<Util::CQuat>(), [](Util::IMStream& s, CKey& key) {
      CValueTraits<Util::CQuat>::serial(s, key.Value);
      s.serial(key.Time);
    });
  }

  std::vector<CKey> Keys;
};

template <class T>
class CTrackBezier : public CTrackBezierBase<T> {
 public:
  void getClassName(std::string& name) const override {
    name = std::string("CTrackBezier") + CValueTraits<T>::Suffix;
  }
};

}  // namespace Anim
