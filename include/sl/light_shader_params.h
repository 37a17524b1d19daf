#pragma once
// The shader parameters of the omni light's lit shaders: each reads one value of the shading
// context that the lighting pass or the mesh drawing put there. None holds data, so any two
// objects of one class are equal and build identical shaders.
#include "sl/shader_param.h"

namespace SL {

// Every one streams the parameter tag alone.
template <class TDerived, uint32_t IdLow, uint32_t IdHigh>
class TLightShaderParam : public TShaderParam<TDerived, IdLow, IdHigh> {
 public:
  bool sameData(const TDerived&) const { return true; }
  void serial(Util::IMStream& stream) override;
};

// A row of the model-view matrix (object space to camera view space).
template <class TDerived, int Row, uint32_t IdLow, uint32_t IdHigh>
class TShaderParamModelViewRow : public TLightShaderParam<TDerived, IdLow, IdHigh> {
 public:
  void getValue(const CShadingContext& ctx, Util::CVector4* out) const override;
};

class CShaderParamModelViewRow0
    : public TShaderParamModelViewRow<CShaderParamModelViewRow0, 0, 0x5B31C8A2, 0x1E6D40F7> {
 public:
  static constexpr const char* StreamName = "CShaderParamModelViewRow0";
};
class CShaderParamModelViewRow1
    : public TShaderParamModelViewRow<CShaderParamModelViewRow1, 1, 0x5B31C8A3, 0x1E6D40F8> {
 public:
  static constexpr const char* StreamName = "CShaderParamModelViewRow1";
};
class CShaderParamModelViewRow2
    : public TShaderParamModelViewRow<CShaderParamModelViewRow2, 2, 0x5B31C8A4, 0x1E6D40F9> {
 public:
  static constexpr const char* StreamName = "CShaderParamModelViewRow2";
};

// The view-space depth row of the colour-packed shadow map.
class CShadowMapViewSpaceGradient
    : public TLightShaderParam<CShadowMapViewSpaceGradient, 0x2A7E91D3, 0x6C0F35B8> {
 public:
  static constexpr const char* StreamName = "CShadowMapViewSpaceGradient";
  void getValue(const CShadingContext& ctx, Util::CVector4* out) const override;
};

// The drawn part's specularity in all four components.
class CShaderParamSpecularity
    : public TLightShaderParam<CShaderParamSpecularity, 0x47D2B06E, 0x0A93F5C1> {
 public:
  static constexpr const char* StreamName = "CShaderParamSpecularity";
  void getValue(const CShadingContext& ctx, Util::CVector4* out) const override;
};

// The light position in the drawn object's space, w = 1.
class CShaderParamLocalLight
    : public TLightShaderParam<CShaderParamLocalLight, 0x19E4A75C, 0x73B2D086> {
 public:
  static constexpr const char* StreamName = "CShaderParamLocalLight";
  void getValue(const CShadingContext& ctx, Util::CVector4* out) const override;
};

class CShaderParamLightColor
    : public TLightShaderParam<CShaderParamLightColor, 0x6F08C3B9, 0x2D5A17E4> {
 public:
  static constexpr const char* StreamName = "CShaderParamLightColor";
  void getValue(const CShadingContext& ctx, Util::CVector4* out) const override;
};

}  // namespace SL
