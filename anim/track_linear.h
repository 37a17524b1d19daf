#pragma once
#include <string>
#include <vector>

#include "anim/track.h"

namespace Anim {

template <class T>
struct CLinearKey {
  float Time = 0.0f;
  T Value = CValueTraits<T>::zero();
};

// Keys joined by straight lines (slerp for quaternions); times before the first key extend
// the first segment backwards.
template <class T>
class CTrackLinearBase : public ITrack<T> {
 public:
  using CKey = CLinearKey<T>;

  T eval(float t) const override;
  void getTimeRange(float& start, float& end) const override;
  void serial(Util::IMStream& stream) override;

  // Stored in the stream and written back unchanged; their meaning is not known.
  uint32_t Word0 = 0;
  uint32_t Word1 = 0;
  std::vector<CKey> Keys;
};

template <class T>
class CTrackLinear : public CTrackLinearBase<T> {
 public:
  void getClassName(std::string& name) const override {
    name = std::string("CTrackLinear") + CValueTraits<T>::Suffix;
  }
};

template <class T>
T CTrackLinearBase<T>::eval(float t) const {
  if (Keys.empty()) return CValueTraits<T>::zero();
  if (t == Keys[0].Time) return Keys[0].Value;
  for (size_t j = 0; j + 1 < Keys.size(); ++j) {
    const CKey& k0 = Keys[j];
    const CKey& k1 = Keys[j + 1];
    if (t < k1.Time) {
      const float span = k1.Time - k0.Time;
      // Only a time before two keys of equal time gets here with a zero span.
      if (span == 0.0f) return k0.Value;
      return CValueTraits<T>::interpolate(k0.Value, k1.Value, (t - k0.Time) / span);
    }
    if (t == k1.Time) return k1.Value;
  }
  return Keys.back().Value;
}

template <class T>
void CTrackLinearBase<T>::getTimeRange(float& start, float& end) const {
  detail::keyTimeRange(Keys, start, end);
}

template <class T>
void CTrackLinearBase<T>::serial(Util::IMStream& stream) {
  stream.serial(Word0);
  stream.serial(Word1);
  serialArray(stream, Keys, 4 + storedSize<T>(), [](Util::IMStream& s, CKey& key) {
    s.serial(key.Time);
    CValueTraits<T>::serial(s, key.Value);
  });
}

}  // namespace Anim
