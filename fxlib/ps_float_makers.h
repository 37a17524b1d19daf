/*
 * Gives the generic blender, gradient, memory and binary-operator makers concrete float types. The
 * value logic stays in the base templates; each class here adds a class name, a way to copy itself
 * through a base pointer and, where needed, initial values. The names match the strings used at
 * registration, so the two must change together.
 */
#pragma once
// The registered float makers.
#include <string>

#include "fxlib/ps_attrib_maker_binop.h"
#include "fxlib/ps_attrib_maker_memory.h"
#include "fxlib/ps_float_curve.h"
#include "fxlib/ps_value_funcs.h"

namespace FXLIB {

class CPSFloatBlender : public CPSValueBlender<float> {
 public:
  explicit CPSFloatBlender(float start = 0.1f, float end = 1.0f, float cycles = 1.0f);
  void getClassName(std::string& name) const override { name = "CPSFloatBlender"; }
  // Returns a new object that the caller owns. Each concrete class needs its own version, since
  // inheriting one would create an object of the parent type.
  CPSAttribMaker<float>* clone() const override { return new CPSFloatBlender(*this); }
};

class CPSFloatGradient : public CPSValueGradient<float> {
 public:
  // Empty until values are set or read.
  CPSFloatGradient() = default;
  CPSFloatGradient(const float* values, uint32_t nbValues, uint32_t nbStages, float cycles = 1.0f);
  void getClassName(std::string& name) const override { name = "CPSFloatGradient"; }
  CPSAttribMaker<float>* clone() const override { return new CPSFloatGradient(*this); }
};

class CPSFloatMemory : public CPSAttribMakerMemory<float> {
 public:
  // Sets a defined default of 0 from the start.
  CPSFloatMemory() { setDefaultValue(0.0f); }
  void getClassName(std::string& name) const override { name = "CPSFloatMemory"; }
  CPSAttribMaker<float>* clone() const override { return new CPSFloatMemory(*this); }
};

class CPSFloatBinOp : public CPSAttribMakerBinOp<float> {
 public:
  void getClassName(std::string& name) const override { name = "CPSFloatBinOp"; }
  CPSAttribMaker<float>* clone() const override { return new CPSFloatBinOp(*this); }
};

// Registers the float makers with the class registry.
void registerFloatAttribMakers();
// Registers every maker family: integers, floats, colours, plane bases.
void registerAttribMakers();

}  // namespace FXLIB
