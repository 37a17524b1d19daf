/*
 * Turns the generic maker templates into concrete signed and unsigned 32-bit classes: blenders,
 * gradients, memories and binary operations. The behaviour comes from the base templates; the
 * classes add a name and a clone, and the blenders and gradients also add constructors. The name
 * each getClassName gives is the one registerIntAttribMakers registers, so the two must change
 * together.
 */
#pragma once
// The registered signed and unsigned 32-bit makers.
#include <cstdint>
#include <string>

#include "fxlib/ps_attrib_maker_binop.h"
#include "fxlib/ps_attrib_maker_memory.h"
#include "fxlib/ps_value_funcs.h"

namespace FXLIB {

class CPSIntBlender : public CPSValueBlender<int32_t> {
 public:
  // With a default for each argument this is also the default constructor, and a lone int32_t
  // converts to a blender implicitly.
  CPSIntBlender(int32_t start = 0, int32_t end = 10, float cycles = 1.0f);
  void getClassName(std::string& name) const override { name = "CPSIntBlender"; }
  // Copy-constructs the full derived type behind a base pointer; the caller owns the new object.
  CPSAttribMaker<int32_t>* clone() const override { return new CPSIntBlender(*this); }
};

class CPSUIntBlender : public CPSValueBlender<uint32_t> {
 public:
  CPSUIntBlender(uint32_t start = 0, uint32_t end = 10, float cycles = 1.0f);
  void getClassName(std::string& name) const override { name = "CPSUIntBlender"; }
  CPSAttribMaker<uint32_t>* clone() const override { return new CPSUIntBlender(*this); }
};

// The factory's gradient holds 0 and 10 with 10 stages.
class CPSIntGradient : public CPSValueGradient<int32_t> {
 public:
  CPSIntGradient();
  // values must point to at least nbValues keys.
  CPSIntGradient(const int32_t* values, uint32_t nbValues, uint32_t nbStages, float cycles = 1.0f);
  void getClassName(std::string& name) const override { name = "CPSIntGradient"; }
  CPSAttribMaker<int32_t>* clone() const override { return new CPSIntGradient(*this); }
};

class CPSUIntGradient : public CPSValueGradient<uint32_t> {
 public:
  CPSUIntGradient();
  CPSUIntGradient(const uint32_t* values, uint32_t nbValues, uint32_t nbStages,
                  float cycles = 1.0f);
  void getClassName(std::string& name) const override { name = "CPSUIntGradient"; }
  CPSAttribMaker<uint32_t>* clone() const override { return new CPSUIntGradient(*this); }
};

// No constructor is declared here, so a new object starts as the base template's default
// constructor leaves it.
class CPSIntMemory : public CPSAttribMakerMemory<int32_t> {
 public:
  void getClassName(std::string& name) const override { name = "CPSIntMemory"; }
  CPSAttribMaker<int32_t>* clone() const override { return new CPSIntMemory(*this); }
};

class CPSUIntMemory : public CPSAttribMakerMemory<uint32_t> {
 public:
  void getClassName(std::string& name) const override { name = "CPSUIntMemory"; }
  CPSAttribMaker<uint32_t>* clone() const override { return new CPSUIntMemory(*this); }
};

class CPSIntBinOp : public CPSAttribMakerBinOp<int32_t> {
 public:
  void getClassName(std::string& name) const override { name = "CPSIntBinOp"; }
  CPSAttribMaker<int32_t>* clone() const override { return new CPSIntBinOp(*this); }
};

class CPSUIntBinOp : public CPSAttribMakerBinOp<uint32_t> {
 public:
  void getClassName(std::string& name) const override { name = "CPSUIntBinOp"; }
  CPSAttribMaker<uint32_t>* clone() const override { return new CPSUIntBinOp(*this); }
};

// Call once at start-up, before makers are created by name.
void registerIntAttribMakers();

}  // namespace FXLIB
