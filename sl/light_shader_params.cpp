/*
 * Supplies shader parameters whose values come from the shading context of the current draw rather
 * than from the parameter itself. Each getValue copies or widens one context field into a single
 * vector, so the caller needs room for just out[0]. The shared template base handles streaming.
 */
#include "sl/light_shader_params.h"

#include "sl/shading_context.h"
#include "util/stream/stream.h"

namespace SL {

template <class TDerived, uint32_t IdLow, uint32_t IdHigh>
void TLightShaderParam<TDerived, IdLow, IdHigh>::serial(Util::IMStream& stream) {
  // Just the tag passes through the stream; there is no value to store, because getValue reads it
  // from the context.
  stream.serialTag(Util::makeTag("shpm"));
}

template <class TDerived, int Row, uint32_t IdLow, uint32_t IdHigh>
void TShaderParamModelViewRow<TDerived, Row, IdLow, IdHigh>::getValue(const CShadingContext& ctx,
                                                                      Util::CVector4* out) const {
  out[0] = ctx.ModelViewRows[Row];
}

// The template members are defined in this source file, so each class needs its instantiation here
// or other files fail to link. A model-view row needs two, one per template, with the same pair of
// identifiers in both.
template class TShaderParamModelViewRow<CShaderParamModelViewRow0, 0, 0x5B31C8A2, 0x1E6D40F7>;
template class TShaderParamModelViewRow<CShaderParamModelViewRow1, 1, 0x5B31C8A3, 0x1E6D40F8>;
template class TShaderParamModelViewRow<CShaderParamModelViewRow2, 2, 0x5B31C8A4, 0x1E6D40F9>;
template class TLightShaderParam<CShaderParamModelViewRow0, 0x5B31C8A2, 0x1E6D40F7>;
template class TLightShaderParam<CShaderParamModelViewRow1, 0x5B31C8A3, 0x1E6D40F8>;
template class TLightShaderParam<CShaderParamModelViewRow2, 0x5B31C8A4, 0x1E6D40F9>;
template class TLightShaderParam<CShadowMapViewSpaceGradient, 0x2A7E91D3, 0x6C0F35B8>;
template class TLightShaderParam<CShaderParamSpecularity, 0x47D2B06E, 0x0A93F5C1>;
template class TLightShaderParam<CShaderParamLocalLight, 0x19E4A75C, 0x73B2D086>;
template class TLightShaderParam<CShaderParamLightColor, 0x6F08C3B9, 0x2D5A17E4>;

void CShadowMapViewSpaceGradient::getValue(const CShadingContext& ctx, Util::CVector4* out) const {
  out[0] = ctx.SpotDepthRow;
}

void CShaderParamSpecularity::getValue(const CShadingContext& ctx, Util::CVector4* out) const {
  const float s = ctx.Specularity;
  // The scalar fills all four components, so any swizzle reads the same number.
  out[0] = Util::CVector4(s, s, s, s);
}

void CShaderParamLocalLight::getValue(const CShadingContext& ctx, Util::CVector4* out) const {
  out[0] = Util::CVector4(ctx.LocalLight.x, ctx.LocalLight.y, ctx.LocalLight.z, 1.0f);
}

void CShaderParamLightColor::getValue(const CShadingContext& ctx, Util::CVector4* out) const {
  out[0] = ctx.LightColor;
}

}  // namespace SL
