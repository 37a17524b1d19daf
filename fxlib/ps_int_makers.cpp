/*
 * Constructs the 32-bit integer blenders and gradients and registers all the integer makers by
 * name. Each constructor gives its cycles to the template base and its values to the functor
 * inherited from that base. registerIntAttribMakers must run before the registry can create one of
 * these classes from its name.
 */
#include "fxlib/ps_int_makers.h"

#include "util/base/class_registry.h"

namespace FXLIB {

CPSIntBlender::CPSIntBlender(int32_t start, int32_t end, float cycles) : CPSValueBlender(cycles) {
  functor.setValues(start, end);
}

CPSUIntBlender::CPSUIntBlender(uint32_t start, uint32_t end, float cycles)
    : CPSValueBlender(cycles) {
  functor.setValues(start, end);
}

namespace {
// Constant-initialized, so the keys are ready even for a gradient built during static
// initialization.
const int32_t DefaultIntKeys[] = {0, 10};
const uint32_t DefaultUIntKeys[] = {0, 10};
}  // namespace

// The 2 must match the number of keys in the array; cycles stays at its default of 1.
CPSIntGradient::CPSIntGradient() : CPSIntGradient(DefaultIntKeys, 2, 10) {}

CPSIntGradient::CPSIntGradient(const int32_t* values, uint32_t nbValues, uint32_t nbStages,
                               float cycles)
    : CPSValueGradient(cycles) {
  functor.setValues(values, nbValues, nbStages);
}

CPSUIntGradient::CPSUIntGradient() : CPSUIntGradient(DefaultUIntKeys, 2, 10) {}

CPSUIntGradient::CPSUIntGradient(const uint32_t* values, uint32_t nbValues, uint32_t nbStages,
                                 float cycles)
    : CPSValueGradient(cycles) {
  functor.setValues(values, nbValues, nbStages);
}

void registerIntAttribMakers() {
  // Each string must equal what the class's getClassName gives.
  Util::registerClass("CPSIntBlender", &Util::createInstanceOf<CPSIntBlender>);
  Util::registerClass("CPSIntMemory", &Util::createInstanceOf<CPSIntMemory>);
  Util::registerClass("CPSIntBinOp", &Util::createInstanceOf<CPSIntBinOp>);
  Util::registerClass("CPSIntGradient", &Util::createInstanceOf<CPSIntGradient>);
  Util::registerClass("CPSUIntBlender", &Util::createInstanceOf<CPSUIntBlender>);
  Util::registerClass("CPSUIntMemory", &Util::createInstanceOf<CPSUIntMemory>);
  Util::registerClass("CPSUIntBinOp", &Util::createInstanceOf<CPSUIntBinOp>);
  Util::registerClass("CPSUIntGradient", &Util::createInstanceOf<CPSUIntGradient>);
}

}  // namespace FXLIB
