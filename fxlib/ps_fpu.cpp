#include "fxlib/ps_fpu.h"

#include <cfenv>
#include <cstring>

namespace FXLIB {

namespace {

// 2^52 + 2^51: added in double precision, it leaves x rounded to an integer (in the current
// direction) in the low 32 bits of the sum, for |x| < 2^31.
const double MagicConstant = 4503599627370496.0 + 2251799813685248.0;

uint32_t regionDepth = 0;
int savedRounding = FE_TONEAREST;

int32_t lowWord(double sum) {
  uint64_t bits;
  std::memcpy(&bits, &sum, sizeof bits);
  return int32_t(uint32_t(bits));
}

}  // namespace

// The precision field of an x87 control word has no counterpart on SSE units, which always
// compute doubles in 53 bits: only the rounding direction is set and restored.
void setFPUModeForMake() {
  if (regionDepth++ > 0) return;
  savedRounding = std::fegetround();
  std::fesetround(FE_DOWNWARD);
}

void restoreFPUMode() {
  if (regionDepth == 0) return;
  if (--regionDepth == 0) std::fesetround(savedRounding);
}

uint32_t getFPUModeDepth() { return regionDepth; }

int32_t fastFloatToInt(float x) {
  // The library is built with -frounding-math, so the sum is formed at run time, in the
  // rounding direction of the moment, never folded with the direction of the compiler.
  return lowWord(double(x) + MagicConstant);
}

float fastFractionalPart(float x) { return x - float(fastFloatToInt(x)); }

const CPlaneBasis* getDefaultPlaneBases() {
  static const CPlaneBasis bases[2] = {CPlaneBasis(Util::CVector(1, 0, 0)),
                                       CPlaneBasis(Util::CVector(0, 1, 0))};
  return bases;
}

}  // namespace FXLIB
