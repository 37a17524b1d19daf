/*
 * Checks one window or screen dimension and words the error.
 */
#include "viewer/window_size.h"

#include <cmath>

#include "util/base/trace.h"

namespace Viewer {

std::string windowSizeError(const std::string& name, double value) {
  const double whole = std::trunc(value);
  // 15.9 becomes 15 and fails, 16384.9 passes; NaN fails both comparisons.
  if (whole >= MinWindowSize && whole <= MaxWindowSize) return "";
  return Util::formatString(
      "%s = %g is out of range: window and screen sizes run from %d to %d pixels", name.c_str(),
      value, MinWindowSize, MaxWindowSize);
}

}  // namespace Viewer
