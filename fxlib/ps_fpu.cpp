#include "fxlib/ps_fpu.h"

#include <cfenv>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <xmmintrin.h>
#define FXLIB_X86_64_CONTROL_WORDS 1
#endif

namespace FXLIB {

namespace {

uint32_t regionDepth = 0;

#ifdef FXLIB_X86_64_CONTROL_WORDS
// Both units keep their own rounding: SSE computes floats and doubles, the x87 unit long doubles,
// and the C run time's rounding queries read the x87 one. Written straight to the control words:
// the run time's fesetround costs several times more (it rewrites both words through two
// library calls), and the makers open a region per element while a step spawns.
// The precision field of the x87 word has no counterpart on SSE, which always computes doubles
// in 53 bits: only the rounding direction is set and restored, on both units alike.
constexpr uint16_t X87RoundingBits = 0x0C00, X87Downward = 0x0400;
constexpr uint32_t SseRoundingBits = 0x6000, SseDownward = 0x2000;

uint16_t savedX87 = 0;
uint32_t savedSse = 0;

uint16_t readX87() {
  uint16_t word;
  __asm__ volatile("fnstcw %0" : "=m"(word));
  return word;
}

void writeX87Rounding(uint16_t rounding) {
  const uint16_t word = readX87();
  const uint16_t wanted = uint16_t((word & ~X87RoundingBits) | rounding);
  if (wanted != word) __asm__ volatile("fldcw %0" : : "m"(wanted));
}

// Only the rounding field changes: masks and flags stay as they are.
void writeSseRounding(uint32_t rounding) {
  const uint32_t word = _mm_getcsr();
  const uint32_t wanted = (word & ~SseRoundingBits) | rounding;
  if (wanted != word) _mm_setcsr(wanted);
}

void enterDownward() {
  savedX87 = readX87();
  savedSse = _mm_getcsr();
  writeX87Rounding(X87Downward);
  writeSseRounding(SseDownward);
}

void leave() {
  writeX87Rounding(savedX87 & X87RoundingBits);
  writeSseRounding(savedSse & SseRoundingBits);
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
