/*
 * Keeps a short history of positions for each particle and turns it into the evenly spaced curve
 * points a ribbon is drawn from. There are two layouts: a ring, where the particles share one head
 * slot and one list of dates, and an age-keyed run, where each particle shifts its own samples as
 * its age crosses sample intervals. updateHistory records new positions in whichever layout is
 * active. refreshDetailLevel sets the point count and spacing that buildCurvePoints uses, so it
 * has to run first. Changing the layout, segment count or matrix mode restarts the trails, because
 * stored samples are not converted.
 */
#include "fxlib/ps_ribbon_base.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "fxlib/particle_system.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_step_state.h"
#include "util/base/trace.h"
#include "util/stream/stream.h"

namespace FXLIB {

using Util::CVector;

namespace {

// Date gaps and chord lengths below this are treated as zero, since the walks divide by them.
constexpr float TinyStep = 1e-5f;

// Whole sample intervals as a count: a tiny interval or a long age counts more of them than a
// uint32_t holds, and the largest float below 2^32 is as far as the count goes.
uint32_t intervalCount(float intervals) {
  // Zero, negative values and NaN fail the comparison and count as 0, which avoids an undefined
  // float to unsigned conversion.
  return intervals > 0.0f ? uint32_t(std::min(intervals, 4294967040.0f)) : 0u;
}

// Advances the caller's pointer by stride bytes, so points can be interleaved with other vertex
// data. The byte copy puts no alignment demand on the destination.
void writePoint(uint8_t*& out, uint32_t stride, const CVector& p) {
  std::memcpy(out, &p, sizeof(CVector));
  out += stride;
}

}  // namespace

// Cubic Hermite blend: t = 0 gives exactly p0 and t = 1 gives p1, with t0 and t1 as the tangents
// there. At t = 0.5 the weights are 0.5, 0.5, 0.125 and -0.125.
CVector hermitePoint(const CVector& p0, const CVector& p1, const CVector& t0, const CVector& t1,
                     float t) {
  const float t2 = t * t;
  const float t3 = t2 * t;
  const float h00 = 2 * t3 - 3 * t2 + 1;
  const float h01 = 3 * t2 - 2 * t3;
  const float h10 = t3 - 2 * t2 + t;
  const float h11 = t3 - t2;
  return h00 * p0 + h01 * p1 + h10 * t0 + h11 * t1;
}

CPSRibbonBase::CPSRibbonBase() { segmentLength = totalLength / float(segmentCount); }

// ---- settings ----

void CPSRibbonBase::setTailSegments(uint32_t count) {
  segmentCount = count;
  if (owner) onResize(owner->getMaxSize());
  if (!ageSampling) {
    // The old head may lie beyond a shortened run. With an owner, onResize has just filled each
    // live particle's run with a single position, so restarting at slot 0 loses nothing.
    ringHead = 0;
    resetRingDates();
  }
}

void CPSRibbonBase::setSampleInterval(float seconds) {
  // A zero or negative interval is ignored and the old one stays, because the interval is a
  // divisor in the age-keyed update.
  if (seconds > 0.0f) sampleInterval = seconds;
}

void CPSRibbonBase::setTotalLength(float length) {
  totalLength = length;
  segmentLength = length / float(segmentCount);
}

void CPSRibbonBase::setHistoryMatrixMode(int32_t mode) {
  if (mode == historyMatrixMode) return;
  historyMatrixMode = mode;
  // Stored points are still in the previous frame, so each trail is collapsed onto its particle's
  // current position instead of being converted.
  if (owner) initAllHistories();
}

void CPSRibbonBase::setAgeSampling(bool on) {
  if (on == ageSampling) return;
  // Swapping with an empty vector releases the memory, which clear() would not do. The samples
  // cannot be carried over, because the two layouts order and date them differently.
  std::vector<CVector>().swap(samplePositions);
  std::vector<CKeyRecord>().swap(keyRecords);
  ageSampling = on;
  if (owner) onResize(owner->getMaxSize());
}

void CPSRibbonBase::resetRingDates() {
  // One date per ring slot, newest first. The dates apply to the whole ring, not to a single
  // particle.
  if (!ageSampling) ringDates.assign(segmentCount + 2, 0.0f);
}

// ---- frames ----

CVector CPSRibbonBase::toHistoryFrame(const CVector& p, uint32_t sourceMode) const {
  // Without an owner the source mode stands in for the particle's own mode, so a history set to
  // OwnMatrixMode returns the point unchanged.
  const uint32_t ownMode = owner ? owner->getMatrixMode() : sourceMode;
  const uint32_t historyMode =
      historyMatrixMode == OwnMatrixMode ? ownMode : uint32_t(historyMatrixMode);
  const CParticleSystem* system = getOwnerSystem();
  if (historyMode == sourceMode || !system) return p;
  return system->getConversionMatrix(historyMode, sourceMode) * p;
}

// ---- per-element hooks ----

void CPSRibbonBase::initElementHistory(uint32_t i, const CVector& position, const CVector& origin,
                                       uint32_t originMode, float age) {
  const uint32_t run = getRunLength();
  const uint32_t ownMode = owner->getMatrixMode();
  CVector* slots = samplePositions.data() + size_t(i) * run;
  const CVector p = toHistoryFrame(position, ownMode);
  if (!ageSampling) {
    // With every slot equal, the new run is valid wherever the shared ring head happens to be.
    std::fill(slots, slots + run, p);
    return;
  }
  CKeyRecord& r = keyRecords[i];
  const float intervals = std::floor(age / sampleInterval);
  r.elapsedSegments = intervalCount(intervals);
  // Keys hold age as their date: key 3 is the current position and key 2 the origin at age 0. The
  // samples between them lie on a straight line.
  r.keys[3] = CKey{p, age};
  r.keys[2] = CKey{toHistoryFrame(origin, originMode), 0.0f};
  r.keys[0] = r.keys[1] = r.keys[2];
  slots[0] = r.keys[3].position;
  uint32_t k = 0;
  for (; k < r.elapsedSegments && k < segmentCount; ++k) {
    // Slot k + 1 holds the position at the k-th whole interval back from the current age. With age
    // 0.25 and interval 0.1, two intervals have elapsed, so slot 1 gets t = 0.8 and slot 2 gets t
    // = 0.4; the slots after them stay at the origin.
    const float t = float(r.elapsedSegments - k) * sampleInterval / age;
    slots[k + 1] = (1.0f - t) * r.keys[2].position + t * r.keys[3].position;
  }
  for (; k < segmentCount; ++k) slots[k + 1] = r.keys[2].position;
}

void CPSRibbonBase::initAllHistories() {
  if (!owner || samplePositions.empty()) return;
  // The smaller of the two counts is used, so a buffer holding fewer runs than the owner has
  // particles is not overrun.
  const uint32_t n = std::min(owner->getSize(), uint32_t(samplePositions.size() / getRunLength()));
  for (uint32_t i = 0; i < n; ++i) {
    const CVector p = owner->getPos()[i];
    initElementHistory(i, p, p, owner->getMatrixMode(), owner->getAge(i));
  }
}

void CPSRibbonBase::resizeHistories(uint32_t capacity) {
  samplePositions.resize(size_t(capacity) * getRunLength());
  keyRecords.resize(capacity);
}

void CPSRibbonBase::onResize(uint32_t capacity) {
  // A ribbon read with its system is sized once the whole record is counted (onSystemRead).
  if (keepsNoHistory() || historiesWaitForSystem) return;
  // A changed run length moves the start of each particle's run, so old contents no longer line
  // up; initAllHistories below rewrites the live ones.
  resizeHistories(capacity);
  if (!ageSampling && ringDates.size() != segmentCount + 2) resetRingDates();
  initAllHistories();
}

void CPSRibbonBase::onElementCreated(const CPSEmitterInfo& info) {
  if (keepsNoHistory() || !owner) return;
  // The new particle is expected at index getSize(), so this hook must run before the owner counts
  // it.
  const uint32_t index = owner->getSize();
  if (size_t(index + 1) * getRunLength() > samplePositions.size()) return;
  const CVector p = owner->getPos()[index];
  if (ageSampling) {
    const uint32_t originMode =
        info.emitterLocated ? info.emitterLocated->getMatrixMode() : owner->getMatrixMode();
    initElementHistory(index, p, info.emitterPos, originMode, owner->getAgeFromRate(index));
  } else {
    initElementHistory(index, p, p, owner->getMatrixMode(), 0.0f);
  }
}

void CPSRibbonBase::onElementRemoved(uint32_t index) {
  if (keepsNoHistory() || !owner || owner->getSize() == 0) return;
  // The size must still include the removed particle here. The last run is moved into the gap,
  // which matches an owner that fills the gap with its last particle.
  const uint32_t last = owner->getSize() - 1;
  const uint32_t run = getRunLength();
  if (index == last || size_t(last + 1) * run > samplePositions.size()) return;
  // A plain copy is enough for the ring too, because both runs are read from the same head.
  std::copy_n(samplePositions.begin() + size_t(last) * run, run,
              samplePositions.begin() + size_t(index) * run);
  if (ageSampling) keyRecords[index] = keyRecords[last];
}

void CPSRibbonBase::onMotionTypeChanged(bool parametric) {
  ownerParametric = parametric;
  if (parametric) {
    if (ageSampling) return;
    // Parametric motion drops the ring history, while an age-keyed one is kept. Going back to
    // integrated motion rebuilds the history through onResize.
    std::vector<CVector>().swap(samplePositions);
    std::vector<CKeyRecord>().swap(keyRecords);
    return;
  }
  if (owner) onResize(owner->getMaxSize());
}

void CPSRibbonBase::onSystemRead() {
  if (!historiesWaitForSystem) return;
  // Must be cleared before the call below, as onResize returns early while it is set.
  historiesWaitForSystem = false;
  if (owner) onResize(owner->getMaxSize());
}

void CPSRibbonBase::onSystemDateChanged() {
  if (ageSampling) return;
  const CParticleSystem* system = getOwnerSystem();
  const float date = system ? system->getSystemDate() : 0.0f;
  // Equal dates make walkByTime stop at its first pair, so time-spaced ribbons shrink to the
  // newest point after a date jump instead of stretching across it. Age-keyed histories are dated
  // by particle age and need no reset.
  std::fill(ringDates.begin(), ringDates.end(), date);
  lastRingDate = date;
}

// ---- history update ----

void CPSRibbonBase::updateHistory() {
  if (!owner || keepsNoHistory()) return;
  if (ageSampling)
    updateAgeKeyed();
  else
    updateRing();
}

void CPSRibbonBase::updateRing() {
  const uint32_t n = owner->getSize();
  if (n == 0 || ringDates.size() != segmentCount + 2) return;
  const uint32_t run = getRunLength();
  if (size_t(n) * run > samplePositions.size()) return;
  const CParticleSystem* system = getOwnerSystem();
  const float date = (system ? system->getSystemDate() : 0.0f) + getStepState().realStepTime;
  // The head slot is live: it is overwritten on each update until a full interval has passed. Only
  // then does the head step back one slot, wrapping from 0 to segmentCount + 1, so that higher
  // slots are older. The slot left behind keeps its last position and date.
  if (date - lastRingDate >= sampleInterval) {
    ringHead = ringHead == 0 ? segmentCount + 1 : ringHead - 1;
    std::copy_backward(ringDates.begin(), ringDates.begin() + segmentCount + 1, ringDates.end());
    lastRingDate = date;
  }
  ringDates[0] = date;
  const uint32_t ownMode = owner->getMatrixMode();
  for (uint32_t i = 0; i < n; ++i)
    samplePositions[size_t(i) * run + ringHead] = toHistoryFrame(owner->getPos()[i], ownMode);
}

void CPSRibbonBase::updateAgeKeyed() {
  const uint32_t n = owner->getSize();
  const uint32_t run = getRunLength();
  if (size_t(n) * run > samplePositions.size() || n > keyRecords.size()) return;
  const CParticleSystem* system = getOwnerSystem();
  const float systemDate = system ? system->getSystemDate() : 0.0f;
  const float realStep = getStepState().realStepTime;
  const uint32_t ownMode = owner->getMatrixMode();
  for (uint32_t i = 0; i < n; ++i) {
    CKeyRecord& r = keyRecords[i];
    CVector* slots = samplePositions.data() + size_t(i) * run;
    const float age = r.keys[3].date + realStep;
    const float intervals = std::floor(age / sampleInterval);
    const uint32_t q = intervalCount(intervals);
    // Time since the last whole interval. With age 0.37 and interval 0.1, q is 3, e is 0.07 and
    // the tail fraction is 0.7.
    const float e = age - float(q) * sampleInterval;
    r.tailFraction = std::clamp(e / sampleInterval, 0.0f, 1.0f);
    uint32_t offset = q - r.elapsedSegments;
    if (offset != 0) {
      offset = std::min(offset, segmentCount);
      r.keys[0] = r.keys[1];
      r.keys[1] = r.keys[2];
      r.keys[2] = r.keys[3];
      // Shifts samples towards the tail by the number of intervals crossed; those pushed past
      // segmentCount drop off. The copy runs backward because the ranges overlap. With 4 segments
      // and an offset of 1, slots 0 to 3 move to 1 to 4.
      std::copy_backward(slots, slots + (segmentCount - offset + 1), slots + segmentCount + 1);
      r.elapsedSegments = q;
    }
    r.keys[3] = CKey{toHistoryFrame(owner->getPos()[i], ownMode), age};
    slots[0] = r.keys[3].position;
    if (ownerParametric && offset != 0) {
      Util::debugLog(Util::formatString("offset = %d", int(offset)));
      owner->evalParametricPositions(systemDate - e, -sampleInterval, offset, i, slots + 1,
                                     sizeof(CVector));
      continue;
    }
    float v = age - e;
    const CKey& k2 = r.keys[2];
    const CKey& k3 = r.keys[3];
    // Fills the slots whose dates fall after key 2 by interpolating towards key 3, newest first.
    // Slots dated at or before key 2 already hold their samples. While no new interval is crossed,
    // the same slots are recomputed against the moving key 3.
    for (uint32_t slot = 1; k2.date < v && slot <= segmentCount; ++slot, v -= sampleInterval) {
      const float t = (v - k2.date) / (k3.date - k2.date);
      slots[slot] = k2.position + t * (k3.position - k2.position);
    }
  }
}

// ---- level of detail and curves ----

void CPSRibbonBase::refreshDetailLevel() {
  const CParticleSystem* system = getOwnerSystem();
  const float r = system ? system->getLODFactor() : 1.0f;
  const float r2 = r * r;
  // Detail falls with the sixth power of the LOD factor, down to lodShrink. With lodShrink 0.2 and
  // a factor of 0.5, f is 0.2125, so 32 segments become 6.
  const float f = (1.0f - lodShrink) * r2 * r2 * r2 + lodShrink;
  lodSegmentCount = std::min(uint32_t(std::max(0.0f, float(segmentCount) * f)), segmentCount);
  // Spacing widens as the count drops, so ring ribbons cover about the same time or length with
  // fewer points. The lower bound prevents a division by zero.
  const float m = std::max(0.001f, f);
  lodSampleInterval = sampleInterval / m;
  lodSegmentLength = segmentLength / m;
}

float CPSRibbonBase::getTailFraction(uint32_t index) const {
  if (!ageSampling || index >= keyRecords.size()) return 0.0f;
  return keyRecords[index].tailFraction;
}

// On success writes exactly lodSegmentCount + 1 points, newest first and stride bytes apart, so
// dest must have room for them. On false nothing has been written.
bool CPSRibbonBase::buildCurvePoints(uint32_t index, CVector* dest, uint32_t stride) const {
  const uint32_t run = getRunLength();
  if (size_t(index + 1) * run > samplePositions.size()) return false;
  auto* out = reinterpret_cast<uint8_t*>(dest);
  if (ageSampling) {
    const CVector* slots = samplePositions.data() + size_t(index) * run;
    for (uint32_t k = 0; k < lodSegmentCount; ++k) writePoint(out, stride, slots[k]);
    const float phi = keyRecords[index].tailFraction;
    // The last point slides from slot n towards slot n - 1 as the tail fraction grows. When the
    // samples then shift by one, the old slot n - 1 becomes slot n, so the tail end moves without
    // a jump.
    const CVector last = lodSegmentCount == 0 ? slots[0]
                                              : phi * slots[lodSegmentCount - 1] +
                                                    (1.0f - phi) * slots[lodSegmentCount];
    writePoint(out, stride, last);
    return true;
  }
  if (curveMode != CurveLinear && curveMode != CurveHermite) return false;
  if (ringDates.size() != segmentCount + 2) return false;
  if (spacingMode == SpacingByLength)
    walkByLength(index, out, stride, curveMode == CurveHermite);
  else
    walkByTime(index, out, stride, curveMode == CurveHermite);
  return true;
}

namespace {

// The ring of one particle, walked from its newest slot towards older ones.
struct CRingWalk {
  const CVector* slots;
  uint32_t run;
  uint32_t head;
  uint32_t curr, next, next2;

  CRingWalk(const CVector* s, uint32_t r, uint32_t h) : slots(s), run(r), head(h) {
    // Increasing slots are older, since updateRing moves the head downwards. With a run of 5 and
    // head 4, the walk starts at 4, 0, 1.
    curr = head;
    next = (curr + 1) % run;
    next2 = (next + 1) % run;
  }
  void advance() {
    curr = next;
    next = next2;
    next2 = (next2 + 1) % run;
  }
  const CVector& at(uint32_t slot) const { return slots[slot]; }
};

}  // namespace

void CPSRibbonBase::walkByTime(uint32_t index, uint8_t* out, uint32_t stride, bool hermite) const {
  const uint32_t run = getRunLength();
  CRingWalk w(samplePositions.data() + size_t(index) * run, run, ringHead);
  CVector t0, t1;
  if (hermite) {
    t0 = w.at(w.next) - w.at(w.curr);
    // The central difference of the neighbouring slots serves as the tangent at next; the newest
    // slot has no newer neighbour and takes a one-sided difference.
    t1 = 0.5f * (w.at(w.next2) - w.at(w.curr));
  }
  float lambda = 0.0f, previousStep = 1.0f;
  uint32_t remaining = lodSegmentCount + 1;
  // Dates k and k + 1 bound each step; the last pair is the oldest two slots.
  for (uint32_t k = 0; k + 1 < ringDates.size(); ++k) {
    const float dt = ringDates[k] - ringDates[k + 1];
    if (dt < TinyStep) break;
    const float step = lodSampleInterval / dt;
    // lambda is a fraction of the current slot pair, so the remainder carried over from the
    // previous pair is rescaled to this one's duration. With spacing 0.1 and a pair of 0.08, step
    // is 1.25 and 0.25 is left over, or 0.02 in time; in a following pair of 0.04, step is 2.5 and
    // lambda becomes 0.5, again 0.02.
    lambda = lambda * step / previousStep;
    previousStep = step;
    while (lambda < 1.0f) {
      const CVector p = hermite ? hermitePoint(w.at(w.curr), w.at(w.next), t0, t1, lambda)
                                : lambda * w.at(w.next) + (1.0f - lambda) * w.at(w.curr);
      writePoint(out, stride, p);
      if (--remaining == 0) return;
      lambda += step;
    }
    // What remains may still be 1 or more after rescaling to a short pair; the inner loop then
    // writes nothing and the walk moves on.
    lambda -= 1.0f;
    w.advance();
    if (hermite) {
      t0 = t1;
      // Once next is the oldest slot, next2 wraps to the newest one, which must not enter the
      // tangent, so a one-sided difference is used.
      t1 =
          w.next2 == ringHead ? w.at(w.next) - w.at(w.curr) : 0.5f * (w.at(w.next2) - w.at(w.curr));
    }
  }
  // Equal dates, or the oldest slot reached: the rest stays where the walk stopped.
  while (remaining-- > 0) writePoint(out, stride, w.at(w.curr));
}

void CPSRibbonBase::walkByLength(uint32_t index, uint8_t* out, uint32_t stride,
                                 bool hermite) const {
  const uint32_t run = getRunLength();
  CRingWalk w(samplePositions.data() + size_t(index) * run, run, ringHead);
  CVector t0, t1;
  if (hermite) {
    t0 = w.at(w.next) - w.at(w.curr);
    t1 = 0.5f * (w.at(w.next2) - w.at(w.curr));
  }
  float lambda = 0.0f, previousStep = 1.0f;
  uint32_t remaining = lodSegmentCount + 1;
  for (;;) {
    const float d = (w.at(w.next) - w.at(w.curr)).norm();
    // Coincident samples, as in a freshly filled run, are stepped over. lambda and previousStep
    // stay untouched, so the leftover distance carries on to the next usable chord.
    if (d > TinyStep) {
      const float step = lodSegmentLength / d;
      lambda = lambda * step / previousStep;
      previousStep = step;
      while (lambda < 1.0f) {
        const CVector p = hermite ? hermitePoint(w.at(w.curr), w.at(w.next), t0, t1, lambda)
                                  : lambda * w.at(w.next) + (1.0f - lambda) * w.at(w.curr);
        writePoint(out, stride, p);
        if (--remaining == 0) return;
        lambda += step;
      }
      lambda -= 1.0f;
    }
    w.advance();
    // Here next is the oldest slot and next2 has wrapped to the newest. Stopping before the
    // tangent update keeps the newest point out of it.
    if (w.next2 == ringHead) break;
    if (hermite) {
      t0 = t1;
      t1 = 0.5f * (w.at(w.next2) - w.at(w.curr));
    }
  }
  while (remaining-- > 0) writePoint(out, stride, w.at(w.next));
}

// ---- record ----

void CPSRibbonBase::serial(Util::IMStream& stream) {
  CPSParticle::serial(stream);
  const uint32_t version = stream.serialVersion(RibbonBaseStreamVersion);
  const bool reading = stream.isReading();
  if (version >= 3)
    stream.serial(ageSampling);
  else if (reading)
    ageSampling = true;
  stream.serial(spacingMode);
  stream.serial(curveMode);
  uint32_t segments = segmentCount;
  float interval = sampleInterval;
  stream.serial(segments);
  stream.serial(interval);
  if (reading) {
    if (segments > MaxSegments)
      throw Util::EStreamFormatException("corrupt stream: " + std::to_string(segments) +
                                         " ribbon segments");
    // Written as a negated comparison so that NaN is rejected along with zero and negative values.
    if (!(interval > 0.0f))
      throw Util::EStreamFormatException("corrupt stream: ribbon sample interval " +
                                         std::to_string(interval));
    // Assigned only after both checks, so a rejected record leaves the previous settings in place.
    segmentCount = segments;
    sampleInterval = interval;
  }
  if (spacingMode == SpacingByLength) {
    stream.serial(totalLength);
    if (reading) segmentLength = totalLength / float(segmentCount);
  }
  if (reading && owner) {
    // Each count is within its limit, but their product sizes the history.
    const size_t samples = size_t(owner->getMaxSize()) * getRunLength();
    if (!keepsNoHistory() && samples > MaxHistorySamples)
      throw Util::EStreamFormatException("corrupt stream: a ribbon history of " +
                                         std::to_string(samples) + " samples");
    // Many ribbons, each within its limit, may share one system.
    CParticleSystem* system = getOwnerSystem();
    if (!keepsNoHistory() && system)
      system->countElementMemoryRead(
          samples * sizeof(CVector) + (ageSampling ? owner->getMaxSize() * sizeof(CKeyRecord) : 0),
          "a ribbon history of " + std::to_string(samples) + " samples");
    std::vector<CVector>().swap(samplePositions);
    std::vector<CKeyRecord>().swap(keyRecords);
    // An empty date list differs in size from segmentCount + 2, which makes onResize rebuild it in
    // ring mode.
    ringDates.clear();
    // While the system is still being read, the onResize call below returns at once and
    // onSystemRead does the sizing later.
    historiesWaitForSystem = system && system->isReadingProcesses();
    onResize(owner->getMaxSize());
  }
  // Older records lack these fields, and the members then keep the values they had before reading.
  if (version >= 1) stream.serial(lodShrink);
  if (version >= 2) stream.serial(historyMatrixMode);
}

}  // namespace FXLIB
