/*
 * Draws timed samples as bars in one pass over columns and samples together, so a sample may span
 * several columns and a column may average several samples.
 */
#include "util/image/perf_graph.h"

#include <cstring>

#include "util/image/bitmap.h"

namespace Util {

namespace {

void setPixel(CBitmap& bitmap, uint32_t x, uint32_t y, CRGBA colour) {
  // The index is widened before multiplying, so large bitmaps do not overflow 32 bits.
  std::memcpy(bitmap.getPixels() + (size_t(y) * bitmap.getWidth() + x) * 4, &colour, 4);
}

}  // namespace

float CPerfGraph::getTotalDuration() const {
  float total = 0.0f;
  for (const CSample& s : samples) total += s.duration;
  return total;
}

void CPerfGraph::render(CBitmap& bitmap, uint32_t width, uint32_t height, float columnTime,
                        float valueScale, CRGBA colour) const {
  bitmap.init(width, height, CBitmap::FormatRGBA);
  uint32_t black;
  std::memcpy(&black, &CRGBA::Black, 4);
  bitmap.fill(0, black);

  const double total = getTotalDuration();
  // Kept across columns: the time drawn so far, the current sample and where it starts.
  double t = 0.0;
  size_t current = 0;
  double currentStart = 0.0;
  for (uint32_t c = 0; c < width && current < samples.size(); ++c) {
    const double sliceEnd = double(c + 1) * columnTime;
    double covered = 0.0;
    double weighted = 0.0;
    while (current < samples.size() && total > t) {
      const CSample& s = samples[current];
      const double sampleEnd = currentStart + s.duration;
      const double end = sliceEnd < sampleEnd ? sliceEnd : sampleEnd;
      covered += end - t;
      weighted += (end - t) * s.value;
      t = end;
      // The sample outlasts this column, so the next one resumes inside it at t. With columnTime
      // 10, durations 4 and 16 and values 2 and 4, column 0 averages (4*2 + 6*4) / 10 = 3.2.
      if (sliceEnd < sampleEnd) break;
      currentStart = sampleEnd;
      ++current;
    }
    // Avoids dividing zero by zero; the column stays black.
    if (covered == 0.0) continue;
    const double v = weighted / covered / valueScale;
    double bar = height * v;
    // Negated so that NaN also becomes 0.
    if (!(bar > 0.0)) bar = 0.0;
    if (bar > height) bar = height;
    // Fractions round up: a bar of 2.5 draws three pixels.
    for (uint32_t k = 0; k < bar && k < height; ++k) setPixel(bitmap, c, height - 1 - k, colour);
  }
}

}  // namespace Util
