/*
 * Supplies the model-view rows with the depth row scaled by a far distance that is asked for at
 * each evaluation, so camera changes need no new setter call.
 */
#include "demo/shader_param_scale_depth.h"

#include <utility>

#include "sl/shading_context.h"

namespace Demo {

namespace {

std::function<float()>& farDistanceSource() {
  static std::function<float()> source;
  return source;
}

}  // namespace

void CShaderParamScaleDepth::setFarDistanceSource(std::function<float()> source) {
  farDistanceSource() = std::move(source);
}

float CShaderParamScaleDepth::getFarDistance() {
  const auto& source = farDistanceSource();
  return source ? source() : 1.0f;
}

void CShaderParamScaleDepth::getValue(const SL::CShadingContext& ctx, Util::CVector4* out) const {
  for (int row = 0; row < 4; ++row) out[row] = ctx.ModelViewRows[row];
  // With a far distance of 200, a view depth of 50 becomes 0.25.
  out[2] = out[2] * (1.0f / getFarDistance());
}

}  // namespace Demo
