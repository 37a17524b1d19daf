#include "fxlib/ps_fpu.h"

#include <cfenv>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE__) && \
    (defined(__GNUC__) || defined(__clang__))
#include <xmmintrin.h>
#define FXLIB_X86_CONTROL_WORDS 1
#endif

namespace FXLIB {

namespace {

uint32_t regionDepth = 0;

#ifdef FXLIB_X86_CONTROL_WORDS
// Both units keep their own rounding: SSE computes floats and doubles, the x87 unit long doubles,
// and the C run time's rounding queries read the x87 one. Written straight to the control words:
// the run time's fesetround costs several times more (it checks, and rewrites both words through
// two library calls), and the makers open a region per element while a step spawns.
// The precision field of the x87 word has no counterpart on SSE, which always computes doubles
// in 53 bits: only the rounding direction is set and restored, on both units alike.
constexpr uint16_t X87RoundingBits = 0x0C00, X87Downward = 0x0400;
constexpr uint32_t SseRoundingBits = 0x6000, SseDownward = 0x2000;

struct CSavedMode {
  uint16_t x87 = 0;
  uint32_t sse = 0;
};
CSavedMode saved;

void enterDownward() {
  uint16_t x87;
  __asm__ volatile("fnstcw %0" : "=m"(x87));
  saved.x87 = x87;
  saved.sse = _mm_getcsr();
  const uint16_t downward = uint16_t((x87 & ~X87RoundingBits) | X87Downward);
  if (downward != x87) __asm__ volatile("fldcw %0" : : "m"(downward));
  const uint32_t sse = (saved.sse & ~SseRoundingBits) | SseDownward;
  if (sse != saved.sse) _mm_setcsr(sse);
}

void leave() {
  uint16_t x87;
  __asm__ volatile("fnstcw %0" : "=m"(x87));
  // Only the rounding fields go back: masks and flags are left as the region leaves them.
  const uint16_t restoredX87 = uint16_t((x87 & ~X87RoundingBits) | (saved.x87 & X87RoundingBits));
  if (restoredX87 != x87) __asm__ volatile("fldcw %0" : : "m"(restoredX87));
  const uint32_t sse = _mm_getcsr();
  const uint32_t restoredSse = (sse & ~SseRoundingBits) | (saved.sse & SseRoundingBits);
  if (restoredSse != sse) _mm_setcsr(restoredSse);
}
#else
int savedRounding = FE_TONEAREST;

// Without precision control only the rounding direction is set and restored.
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
