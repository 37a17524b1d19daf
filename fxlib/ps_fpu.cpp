#include "fxlib/ps_fpu.h"

#include <cfenv>

namespace FXLIB {

namespace {

uint32_t regionDepth = 0;
int savedRounding = FE_TONEAREST;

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

const CPlaneBasis* getDefaultPlaneBases() {
  static const CPlaneBasis bases[2] = {CPlaneBasis(Util::CVector(1, 0, 0)),
                                       CPlaneBasis(Util::CVector(0, 1, 0))};
  return bases;
}

}  // namespace FXLIB
