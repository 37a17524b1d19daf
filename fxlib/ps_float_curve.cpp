/*
 * Evaluates a curve through dated keys and caches it in an evenly spaced table, so that a lookup
 * costs one index computation. Each change to the keys, the sample count or the smoothing rebuilds
 * the table and its minimum and maximum. Evaluation relies on the keys being in date order, so
 * edits that can disturb the order sort before they rebuild.
 */
#include "fxlib/ps_float_curve.h"

#include <algorithm>

namespace FXLIB {

void CPSFloatCurveFunctor::addKey(const CKey& key) {
  keys.push_back(key);
  sortKeys();
  updateTable();
}

// Sorting may move the key, so after a change of date the same index can refer to another key.
void CPSFloatCurveFunctor::setKey(uint32_t index, const CKey& key) {
  keys[index] = key;
  sortKeys();
  updateTable();
}

// Erasing keeps the order, so no sort is needed.
void CPSFloatCurveFunctor::removeKey(uint32_t index) {
  keys.erase(keys.begin() + index);
  updateTable();
}

void CPSFloatCurveFunctor::setNumSamples(uint32_t n) {
  nbSamples = n;
  updateTable();
}

void CPSFloatCurveFunctor::setSmoothing(bool on) {
  smoothing = on;
  updateTable();
}

void CPSFloatCurveFunctor::sortKeys() {
  std::sort(keys.begin(), keys.end(), [](const CKey& a, const CKey& b) { return a.date < b.date; });
}

// An inner key uses its two neighbours, an end key itself and its only neighbour. Keys (0, 0),
// (0.5, 1), (1, 0) have slopes 2, 0 and -2.
float CPSFloatCurveFunctor::getKeySlope(uint32_t i) const {
  if (keys.size() < 2) return 0.0f;
  const uint32_t last = uint32_t(keys.size() - 1);
  uint32_t lo = i == 0 ? 0 : i - 1;
  uint32_t hi = i == last ? last : i + 1;
  if (i == 0) hi = 1;
  if (i == last) lo = last - 1;
  const double span = double(keys[hi].date) - double(keys[lo].date);
  if (span == 0.0) return 1000000.0f;
  return float((double(keys[hi].value) - double(keys[lo].value)) / span);
}

float CPSFloatCurveFunctor::getValueExact(float date) const {
  if (keys.empty()) return 0.0f;
  date = std::clamp(date, 0.0f, 1.0f);
  // The first key strictly later than the date. The one before it is at or earlier, so the two
  // dates differ and the division below is never by zero.
  auto after =
      std::find_if(keys.begin(), keys.end(), [date](const CKey& k) { return k.date > date; });
  if (after == keys.begin()) return keys.front().value;
  if (after == keys.end()) return keys.back().value;
  const CKey& k0 = *(after - 1);
  const CKey& k1 = *after;
  const float t = (date - k0.date) / (k1.date - k0.date);
  if (!smoothing) return t * k1.value + (1.0f - t) * k0.value;
  const uint32_t i0 = uint32_t(after - keys.begin()) - 1;
  const float d = k1.date - k0.date;
  // Slopes are per unit of date, and the cubic runs over t from 0 to 1, hence the scaling by the
  // segment's length. With the keys (0, 0), (0.5, 1), (1, 0), date 0.25 gives 0.625, against 0.5
  // on the straight line.
  const float m0 = getKeySlope(i0) * d;
  const float m1 = getKeySlope(i0 + 1) * d;
  const float t2 = t * t;
  const float t3 = t2 * t;
  return (2 * t3 - 3 * t2 + 1) * k0.value + (-2 * t3 + 3 * t2) * k1.value + (t3 - 2 * t2 + t) * m0 +
         (t3 - t2) * m1;
}

void CPSFloatCurveFunctor::updateTable() {
  const float step = 1.0f / float(nbSamples);
  // One more entry than intervals, so both ends are stored: 4 samples give dates 0, 0.25, 0.5,
  // 0.75 and 1.
  samples.resize(size_t(nbSamples) + 1);
  float x = 0.0f;
  for (float& sample : samples) {
    sample = getValueExact(x);
    x += step;
  }
  minValue = maxValue = samples[0];
  for (float s : samples) {
    minValue = std::min(minValue, s);
    maxValue = std::max(maxValue, s);
  }
}

float CPSFloatCurveFunctor::operator()(float x) const {
  const int32_t i = fastFloatToInt(float(nbSamples) * x);
  return samples[size_t(std::clamp<int64_t>(i, 0, nbSamples))];
}

void CPSFloatCurveFunctor::serial(Util::IMStream& stream) {
  stream.serialVersion(StreamVersion);
  uint32_t storedSamples = nbSamples;
  stream.serial(storedSamples);
  stream.serial(smoothing);
  uint32_t count = uint32_t(keys.size());
  stream.serial(count);
  if (!stream.isReading()) {
    for (CKey& key : keys) {
      stream.serial(key.date);
      stream.serial(key.value);
    }
    return;
  }
  // The sum is done in 64 bits so that the largest count can't wrap round to 0 and pass.
  if (uint64_t(storedSamples) + 1 > MaxSamples)
    throw Util::EStreamFormatException("corrupt stream: a curve asks for more than " +
                                       std::to_string(MaxSamples) + " samples");
  stream.checkCount(count, 8);
  std::vector<CKey> read(count);
  for (CKey& key : read) {
    stream.serial(key.date);
    stream.serial(key.value);
  }
  // Keys and sample count are replaced only once every key has been read; a read that throws
  // leaves the old ones in place.
  keys.swap(read);
  nbSamples = storedSamples;
  // Keys stored out of date order would make the search skip segments.
  sortKeys();
  updateTable();
}

}  // namespace FXLIB
