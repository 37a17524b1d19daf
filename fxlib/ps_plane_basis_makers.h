#pragma once
// The registered plane-basis makers.
#include <cstdint>
#include <string>
#include <vector>

#include "fxlib/ps_attrib_maker_binop.h"
#include "fxlib/ps_attrib_maker_memory.h"
#include "fxlib/ps_value_funcs.h"

namespace FXLIB {

// The factory's blender runs from the basis of (1, 0, 0) to that of (0, 1, 0).
class CPSPlaneBasisBlender : public CPSValueBlender<CPlaneBasis> {
 public:
  CPSPlaneBasisBlender();
  CPSPlaneBasisBlender(const CPlaneBasis& start, const CPlaneBasis& end, float cycles = 1.0f);
  void getClassName(std::string& name) const override { name = "CPSPlaneBasisBlender"; }
  CPSAttribMaker<CPlaneBasis>* clone() const override { return new CPSPlaneBasisBlender(*this); }
};

// The factory's gradient runs from the basis of (1, 0, 0) to that of (0, 1, 0) in 16 stages.
class CPSPlaneBasisGradient : public CPSValueGradient<CPlaneBasis> {
 public:
  CPSPlaneBasisGradient();
  CPSPlaneBasisGradient(const CPlaneBasis* values, uint32_t nbValues, uint32_t nbStages,
                        float cycles = 1.0f);
  void getClassName(std::string& name) const override { name = "CPSPlaneBasisGradient"; }
  CPSAttribMaker<CPlaneBasis>* clone() const override { return new CPSPlaneBasisGradient(*this); }
};

// Default value: the basis of the normal (0, 0, 1).
class CPSPlaneBasisMemory : public CPSAttribMakerMemory<CPlaneBasis> {
 public:
  CPSPlaneBasisMemory() { setDefaultValue(CPlaneBasis(Util::CVector(0, 0, 1))); }
  void getClassName(std::string& name) const override { name = "CPSPlaneBasisMemory"; }
  CPSAttribMaker<CPlaneBasis>* clone() const override { return new CPSPlaneBasisMemory(*this); }
};

class CPSPlaneBasisBinOp : public CPSAttribMakerBinOp<CPlaneBasis> {
 public:
  void getClassName(std::string& name) const override { name = "CPSPlaneBasisBinOp"; }
  CPSAttribMaker<CPlaneBasis>* clone() const override { return new CPSPlaneBasisBinOp(*this); }
};

// A basis whose normal follows each element's speed, projected by the mode in make.
class CPSPlaneBasisFollowSpeed : public CPSAttribMaker<CPlaneBasis> {
 public:
  static constexpr uint32_t StreamVersion = 2;
  enum TProjection : uint32_t {
    ProjectionNone = 0,
    ProjectionXY = 1,
    ProjectionXZ = 2,
    ProjectionYZ = 3,
  };

  explicit CPSPlaneBasisFollowSpeed(uint32_t mode = ProjectionNone)
      : CPSAttribMaker(1.0f), projectionMode(mode) {}
  void getClassName(std::string& name) const override { name = "CPSPlaneBasisFollowSpeed"; }
  CPSAttribMaker<CPlaneBasis>* clone() const override {
    return new CPSPlaneBasisFollowSpeed(*this);
  }
  void serial(Util::IMStream& stream) override;
  CPlaneBasis get(const CPSEmitterInfo& info) override;
  CPlaneBasis get(CPSLocated* located, uint32_t index) override;
  void* make(CPSLocated* located, uint32_t firstIndex, void* dest, uint32_t stride, uint32_t count,
             bool mayReturnStorage, uint32_t sourceStep, bool clampAlways) override;
  void make4(CPSLocated* located, uint32_t firstIndex, void* dest, uint32_t stride, uint32_t count,
             uint32_t sourceStep) override;
  void makeN(CPSLocated* located, uint32_t firstIndex, void* dest, uint32_t stride, uint32_t count,
             uint32_t repeatCount, uint32_t sourceStep) override;
  uint32_t getProjectionMode() const { return projectionMode; }

 private:
  void writeNormalBases(CPSLocated* located, uint32_t firstIndex, void* dest, uint32_t stride,
                        uint32_t count, uint32_t copies, uint32_t sourceStep) const;

  uint32_t projectionMode;
};

// A table of bases turned about an axis: entry k is the axis's basis turned by k / count of
// a full turn, entry count the full turn.
class CSpinnerFunctor {
 public:
  static constexpr uint32_t StreamVersion = 1;

  void setSpinAxis(const Util::CVector& axis);
  const Util::CVector& getSpinAxis() const { return spinAxis; }
  void setSampleCount(uint32_t count);
  uint32_t getSampleCount() const { return sampleCount; }
  // The entry at or below x, held to the table; the unturned basis while the table is empty.
  CPlaneBasis operator()(float x) const;
  void serial(Util::IMStream& stream);
  void buildSampleTable();
  const std::vector<CPlaneBasis>& getSamples() const { return sampleTable; }

  // A stored spinner may ask for at most this many samples.
  static constexpr uint32_t MaxSamples = 65536;

 private:
  std::vector<CPlaneBasis> sampleTable;
  uint32_t sampleCount = 0;
  Util::CVector spinAxis = Util::CVector(0, 0, 1);
};

class CPSBasisSpinner : public CPSAttribMakerT<CPlaneBasis, CSpinnerFunctor> {
 public:
  CPSBasisSpinner() : CPSAttribMakerT(1.0f) {}
  void getClassName(std::string& name) const override { name = "CPSBasisSpinner"; }
  CPSAttribMaker<CPlaneBasis>* clone() const override { return new CPSBasisSpinner(*this); }
};

void registerPlaneBasisMakers();

}  // namespace FXLIB
