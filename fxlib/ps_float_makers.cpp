/*
 * Supplies the constructors that load start values into the float makers, and enters the maker
 * types in the class registry under their names. One call registers the float family, and another
 * runs all the families.
 */
#include "fxlib/ps_float_makers.h"

#include "fxlib/ps_color_makers.h"
#include "fxlib/ps_int_makers.h"
#include "fxlib/ps_plane_basis_makers.h"
#include "util/base/class_registry.h"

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
  // The string has to equal the one the class returns from getClassName, so that a name and its
  // type agree in both directions.
  Util::registerClass("CPSFloatBlender", &Util::createInstanceOf<CPSFloatBlender>);
  Util::registerClass("CPSFloatGradient", &Util::createInstanceOf<CPSFloatGradient>);
  Util::registerClass("CPSFloatMemory", &Util::createInstanceOf<CPSFloatMemory>);
  Util::registerClass("CPSFloatBinOp", &Util::createInstanceOf<CPSFloatBinOp>);
  Util::registerClass("CPSFloatCurve", &Util::createInstanceOf<CPSFloatCurve>);
}

void registerAttribMakers() {
  registerIntAttribMakers();
  registerFloatAttribMakers();
  registerColorMakers();
  registerPlaneBasisMakers();
}

}  // namespace FXLIB
