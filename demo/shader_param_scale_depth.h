#pragma once
// The depth material's position matrix: the model-view matrix with its depth row divided by the
// camera's far distance, so that the third component of a transformed point is its view depth
// as a fraction of the far distance.
#include <functional>

#include "sl/shader_param.h"

namespace Demo {

class CShaderParamScaleDepth
    : public SL::TShaderParam<CShaderParamScaleDepth, 0x5DB70F30, 0x622E3665> {
 public:
  static constexpr const char* StreamName = "CShaderParamScaleDepth";

  // The far distance of the camera the scene is drawn with; the demo points it at its viewer's
  // current camera. Until then the far distance is 1 (depth unscaled).
  static void setFarDistanceSource(std::function<float()> source);
  static float getFarDistance();

  int getNumRows() const override { return 4; }
  void getValue(const SL::CShadingContext& ctx, Util::CVector4* out) const override;
  // Every object of the class is equal to every other: it has no data of its own.
  bool sameData(const CShaderParamScaleDepth&) const { return true; }
  // Nothing of its own to store.
  void serial(Util::IMStream&) override {}
};

}  // namespace Demo
