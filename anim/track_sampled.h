#pragma once
#include <cmath>
#include <string>
#include <vector>

#include "anim/track.h"

namespace Anim {

// Samples taken every Period seconds from Start on.
template <class T>
class CTrackSampledBase : public ITrack<T> {
 public:
  T eval(float t) const override;
  void getTimeRange(float& start, float& end) const override;
  void serial(Util::IMStream& stream) override;

  float Start = 0.0f;
  // Counted in sample periods.
  float Length = 0.0f;
  float Period = 0.0f;
  std::vector<T> Samples;
};

template <class T>
class CTrackSampled : public CTrackSampledBase<T> {
 public:
  void getClassName(std::string& name) const override {
    name = std::string("CTrackSampled") + CValueTraits<T>::Suffix;
  }
};

template <class T>
T CTrackSampledBase<T>::eval(float t) const {
  if (Samples.empty()) return CValueTraits<T>::zero();
  const float last = static_cast<float>(Samples.size() - 1);
  // Without a period every sample sits at Start: before it the first holds, from it on
  // the last.
  if (Period == 0.0f) return t < Start ? Samples.front() : Samples.back();
  const float u = (t - Start) / Period;
  // The whole first period yields the first sample unchanged. Compared as floats before
  // any conversion, so that far times cannot overflow the index.
  if (!(u >= 1.0f)) return Samples.front();
  if (u >= last) return Samples.back();
  const int i = static_cast<int>(std::floor(u));
  if (static_cast<float>(i) >= last) return Samples.back();
  return CValueTraits<T>::interpolate(Samples[i], Samples[i + 1], u - static_cast<float>(i));
}

template <class T>
void CTrackSampledBase<T>::getTimeRange(float& start, float& end) const {
  if (Samples.empty()) {
    start = end = 0.0f;
    return;
  }
  start = Start;
  end = Start + Length * Period;
}

template <class T>
void CTrackSampledBase<T>::serial(Util::IMStream& stream) {
  stream.serial(Start);
  stream.serial(Length);
  stream.serial(Period);
  serialArray(stream, Samples, storedSize<T>(), &CValueTraits<T>::serial);
}

}  // namespace Anim
