#pragma once
// The recent path of every particle of a located, kept either in a ring of samples taken at
// shared system dates or as samples at whole intervals of each particle's age, and turned into
// evenly spaced curve points when the particles are drawn.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fxlib/ps_particle.h"
#include "util/math/vector.h"

namespace FXLIB {

class CPSTailParticle {
 public:
  virtual void setFadeAlongTail(bool on) = 0;
  virtual bool isFadeAlongTail() const = 0;
  virtual void setTailSegments(uint32_t count) = 0;
  virtual uint32_t getTailSegments() const = 0;
  virtual ~CPSTailParticle() = default;
};

class CPSRibbonBase : public CPSParticle, public CPSTailParticle {
 public:
  static constexpr uint32_t RibbonBaseStreamVersion = 3;
  // Larger stored segment counts are refused: each costs a position per particle slot.
  static constexpr uint32_t MaxSegments = 1024;
  // Positions a file may have a ribbon keep for all its owner's particles (192 MB of them).
  static constexpr size_t MaxHistorySamples = size_t(1) << 24;
  enum TSpacing : int32_t { SpacingByTime = 0, SpacingByLength = 1 };
  enum TCurve : int32_t { CurveLinear = 0, CurveHermite = 1 };
  // The located's own matrix mode.
  static constexpr int32_t OwnMatrixMode = 3;

  struct CKey {
    Util::CVector position;
    float date = 0.0f;
  };
  struct CKeyRecord {
    CKey keys[4];
    uint32_t elapsedSegments = 0;
    float tailFraction = 0.0f;
  };

  CPSRibbonBase();

  // The particle record first, then the history settings (version 3).
  void serial(Util::IMStream& stream) override;
  void setTailSegments(uint32_t count) override;
  uint32_t getTailSegments() const override { return segmentCount; }

  // Intervals of 0 or less are refused: the setter keeps the current one.
  void setSampleInterval(float seconds);
  float getSampleInterval() const { return sampleInterval; }
  void setCurveMode(int32_t mode) { curveMode = mode; }
  int32_t getCurveMode() const { return curveMode; }
  void setSpacingMode(int32_t mode) { spacingMode = mode; }
  int32_t getSpacingMode() const { return spacingMode; }
  void setTotalLength(float length);
  float getTotalLength() const { return totalLength; }
  void setHistoryMatrixMode(int32_t mode);
  int32_t getHistoryMatrixMode() const { return historyMatrixMode; }
  void setAgeSampling(bool on);
  bool getAgeSampling() const { return ageSampling; }
  void setLODShrink(float share) { lodShrink = share; }
  float getLODShrink() const { return lodShrink; }

  void onMotionTypeChanged(bool parametric) override;
  void onSystemDateChanged() override;
  void onSystemRead() override;
  void onElementCreated(const CPSEmitterInfo& info) override;
  void onElementRemoved(uint32_t index) override;
  void onResize(uint32_t capacity) override;

  // One simulation sub-step of history.
  void updateHistory();
  void refreshDetailLevel();
  // lodSegmentCount + 1 points of particle index, stride bytes apart; false when the curve mode
  // is unknown (nothing written).
  bool buildCurvePoints(uint32_t index, Util::CVector* dest, uint32_t stride) const;
  // The part of the current interval elapsed; 0 in the shared-date ring, which keeps none.
  float getTailFraction(uint32_t index) const;

  uint32_t getLODSegmentCount() const { return lodSegmentCount; }
  float getLODSampleInterval() const { return lodSampleInterval; }
  float getLODSegmentLength() const { return lodSegmentLength; }
  uint32_t getRingHead() const { return ringHead; }
  const std::vector<float>& getRingDates() const { return ringDates; }
  const std::vector<Util::CVector>& getSamplePositions() const { return samplePositions; }
  const std::vector<CKeyRecord>& getKeyRecords() const { return keyRecords; }
  uint32_t getRunLength() const { return segmentCount + (ageSampling ? 1 : 2); }
  bool isOwnerParametric() const { return ownerParametric; }

 protected:
  void resetRingDates();
  void initAllHistories();
  void initElementHistory(uint32_t i, const Util::CVector& position, const Util::CVector& origin,
                          uint32_t originMode, float age);
  // The located's positions are converted into this frame before they are stored.
  Util::CVector toHistoryFrame(const Util::CVector& p, uint32_t sourceMode) const;
  bool keepsNoHistory() const { return ownerParametric && !ageSampling; }

  uint32_t segmentCount = 8;
  float sampleInterval = 0.02f;
  bool ownerParametric = false;
  uint32_t lodSegmentCount = 8;
  float lodSampleInterval = 0.02f;
  float lodSegmentLength = 0.125f;
  std::vector<CKeyRecord> keyRecords;
  std::vector<float> ringDates;
  uint32_t ringHead = 0;
  float lastRingDate = 0.0f;
  int32_t historyMatrixMode = OwnMatrixMode;
  std::vector<Util::CVector> samplePositions;
  int32_t spacingMode = SpacingByTime;
  int32_t curveMode = CurveHermite;
  float totalLength = 1.0f;
  float segmentLength = 0.125f;
  float lodShrink = 1.0f;
  bool ageSampling = true;
  // Read in a system whose record is not yet counted whole: the histories wait for it.
  bool historiesWaitForSystem = false;

 private:
  void updateRing();
  void updateAgeKeyed();
  void resizeHistories(uint32_t capacity);
  void walkByTime(uint32_t index, uint8_t* out, uint32_t stride, bool hermite) const;
  void walkByLength(uint32_t index, uint8_t* out, uint32_t stride, bool hermite) const;
};

Util::CVector hermitePoint(const Util::CVector& p0, const Util::CVector& p1,
                           const Util::CVector& t0, const Util::CVector& t1, float t);

}  // namespace FXLIB
