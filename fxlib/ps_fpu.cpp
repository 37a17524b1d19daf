#include "fxlib/ps_fpu.h"

#include <cfenv>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <xmmintrin.h>
#define FXLIB_X86_64_SSE_CONTROL 1
#endif

namespace FXLIB {

namespace {

// The control words belong to each thread, and so do the regions open on it and what their
// opening found: a region open on one thread says nothing of another's rounding.
thread_local uint32_t regionDepth = 0;

#ifdef FXLIB_X86_64_SSE_CONTROL
// On this processor the SSE unit computes floats and doubles, the makers' every value: its
// control word alone is set, written straight (the run time's fesetround costs several times
// more: it rewrites both units' words through two library calls, and the makers open a region
// per element while a step spawns). The x87 word, of long doubles and of the run time's rounding
// query, stays as the caller set it: loading it waits for the work in flight to finish, which in
// some builds cost as long as a make of a hundred particles takes, twice a make.
constexpr uint32_t SseRoundingBits = 0x6000, SseDownward = 0x2000;

thread_local uint32_t saved = 0;  // the word as the outermost region found it

// Sets the rounding field of the word, read just before: masks and flags stay as they are.
void writeRounding(uint32_t current, uint32_t rounding) {
  const uint32_t word = (current & ~SseRoundingBits) | rounding;
  if (word != current) _mm_setcsr(word);
}

void enterDownward() {
  saved = _mm_getcsr();
  writeRounding(saved, SseDownward);
}

void leave() { writeRounding(_mm_getcsr(), saved & SseRoundingBits); }
#else
thread_local int savedRounding = FE_TONEAREST;

// Elsewhere, through the run time, on every unit.
void enterDownward() {
  savedRounding = std::fegetround();
  std::fesetround(FE_DOWNWARD);
}

void leave() { std::fesetround(savedRounding); }
#endif

}  // namespace

void setFPUModeForMake() {
  if (regionDepth++ == 0) enterDownward();
}

void restoreFPUMode() {
  if (regionDepth == 0) return;
  if (--regionDepth == 0) leave();
}

uint32_t getFPUModeDepth() { return regionDepth; }

const CPlaneBasis* getDefaultPlaneBases() {
  static const CPlaneBasis bases[2] = {CPlaneBasis(Util::CVector(1, 0, 0)),
                                       CPlaneBasis(Util::CVector(0, 1, 0))};
  return bases;
}

}  // namespace FXLIB
