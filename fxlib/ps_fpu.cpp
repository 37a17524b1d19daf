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

// The words as a region found them, and as they are now.
struct CControlWords {
  uint16_t x87 = 0;
  uint32_t sse = 0;
};
CControlWords saved;

CControlWords readWords() {
  CControlWords words;
  __asm__ volatile("fnstcw %0" : "=m"(words.x87));
  words.sse = _mm_getcsr();
  return words;
}

// Sets the rounding fields of both words, read just before: masks, flags and the x87 precision
// stay as they are. Both are read before either is written: a read of the SSE word just after a
// write of the x87 one waited, in some builds, as long as a make of a hundred particles takes.
// Of the orders of the two writes, the x87 one first was the quicker on the makers' benches.
void writeRounding(const CControlWords& current, uint16_t x87Rounding, uint32_t sseRounding) {
  const uint32_t sse = (current.sse & ~SseRoundingBits) | sseRounding;
  const uint16_t x87 = uint16_t((current.x87 & ~X87RoundingBits) | x87Rounding);
  if (x87 != current.x87) __asm__ volatile("fldcw %0" : : "m"(x87));
  if (sse != current.sse) _mm_setcsr(sse);
}

void enterDownward() {
  saved = readWords();
  writeRounding(saved, X87Downward, SseDownward);
}

void leave() {
  writeRounding(readWords(), uint16_t(saved.x87 & X87RoundingBits), saved.sse & SseRoundingBits);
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
