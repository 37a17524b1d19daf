#include "fxlib/ps_float_makers.h"

#include "util/class_registry.h"

namespace FXLIB {

CPSFloatBlender::CPSFloatBlender(float start, float end, float cycles) : CPSValueBlender(cycles) {
  functor.setValues(start, end);
}

CPSFloatGradient::CPSFloatGradient(const float* values, uint32_t nbValues, uint32_t nbStages,
                                   float cycles)
    : CPSValueGradient(cycles) {
  functor.setValues(values, nbValues, nbStages);
}

void registerFloatAttribMakers() {
  Util::registerClass("CPSFloatBlender", &Util::createInstanceOf<CPSFloatBlender>);
  Util::registerClass("CPSFloatGradient", &Util::createInstanceOf<CPSFloatGradient>);
}

void registerAttribMakers() { registerFloatAttribMakers(); }

}  // namespace FXLIB
