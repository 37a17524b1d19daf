#pragma once
// Timed samples (for example one frame time per frame) drawn as a bar chart: one column per
// fixed slice of time, each bar the time-weighted average of the samples in its slice.
#include <cstdint>
#include <vector>

#include "util/math/rgba.h"

namespace Util {

class CBitmap;

class CPerfGraph {
 public:
  void clear() { samples.clear(); }
  // duration is in the unit of the column time given to render.
  void addSample(float value, float duration) { samples.push_back({value, duration}); }
  float getTotalDuration() const;

  // The bitmap becomes one width x height level of colours, black where no bar is; bars
  // grow from the last row, a value of valueScale filling the column.
  void render(CBitmap& bitmap, uint32_t width, uint32_t height, float columnTime, float valueScale,
              CRGBA colour) const;

 private:
  struct CSample {
    float value;
    float duration;
  };

  std::vector<CSample> samples;
};

}  // namespace Util
