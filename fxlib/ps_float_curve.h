#pragma once
// A float maker whose values follow a curve through keys (date in [0, 1], value), straight
// or smooth between keys, read from a table sampled whenever the curve changes.
#include <cstdint>
#include <string>
#include <vector>

#include "fxlib/ps_attrib_maker.h"

namespace FXLIB {

class CPSFloatCurveFunctor {
 public:
  static constexpr uint32_t StreamVersion = 1;
  // A stored curve may ask for at most this many samples.
  static constexpr uint32_t MaxSamples = 65536;

  struct CKey {
    float date = 0.0f;
    float value = 0.0f;
  };

  void addKey(const CKey& key);
  const CKey& getKey(uint32_t index) const { return keys[index]; }
  uint32_t getNumKeys() const { return uint32_t(keys.size()); }
  void setKey(uint32_t index, const CKey& key);
  void removeKey(uint32_t index);
  void setNumSamples(uint32_t n);
  uint32_t getNumSamples() const { return nbSamples; }
  void setSmoothing(bool on);
  bool getSmoothing() const { return smoothing; }

  // The curve itself, from the keys.
  float getValueExact(float date) const;
  // Finite-difference slope at a key (1,000,000 across two keys of one date).
  float getKeySlope(uint32_t index) const;

  // The sample at or below x; outside [0, 1] the nearest end of the table.
  float operator()(float x) const;
  float getMinValue() const { return minValue; }
  float getMaxValue() const { return maxValue; }
  const std::vector<float>& getSamples() const { return samples; }

  void serial(Util::IMStream& stream);

 private:
  void sortKeys();
  void updateTable();

  std::vector<CKey> keys;
  uint32_t nbSamples = 0;
  std::vector<float> samples = {0.0f};
  bool smoothing = true;
  float minValue = 0.0f;
  float maxValue = 0.0f;
};

class CPSFloatCurve : public CPSAttribMakerT<float, CPSFloatCurveFunctor> {
 public:
  CPSFloatCurve() = default;
  void getClassName(std::string& name) const override { name = "CPSFloatCurve"; }
  CPSAttribMaker<float>* clone() const override { return new CPSFloatCurve(*this); }
  float getMinValue() const override { return functor.getMinValue(); }
  float getMaxValue() const override { return functor.getMaxValue(); }
};

}  // namespace FXLIB
