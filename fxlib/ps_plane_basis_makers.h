#pragma once
// The registered plane-basis makers.
#include <string>

#include "fxlib/ps_attrib_maker_binop.h"
#include "fxlib/ps_attrib_maker_memory.h"

namespace FXLIB {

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

}  // namespace FXLIB
