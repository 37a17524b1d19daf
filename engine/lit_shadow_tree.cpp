// The shadow term of the lit shaders: the penumbra-wedge visibility buffer decoded, or the
// shadow map compared with the fragment's depth over a filter of up to 21 taps.
#include <cstddef>

#include "driver3d/driver.h"
#include "engine/light.h"
#include "engine/light_shader_textures.h"
#include "engine/lit_material_build.h"
#include "engine/omni_light.h"
#include "engine/scene_render_context.h"
#include "sl/light_shader_params.h"
#include "sl/shader_params.h"
#include "sl/shader_texture.h"
#include "sl/sl_util.h"
#include "sl/tex_coord_gen.h"

namespace Engine {

namespace {

using TNode = Util::CSmartPtr<SL::CNode>;

// Object position to the shadow map's view-space depth.
constexpr unsigned ShadowDepthMode = 32;
// The wedge buffer holds each channel biased by 128.
constexpr float WedgeBias = 0.5019608f;

struct CTapOffset {
  int dx, dy;
};

// In filter order: the centre, its four neighbours, the diagonals, then the ring at distance 2.
constexpr CTapOffset TapOffsets[] = {{0, 0},  {1, 0},   {0, 1},  {-1, 0}, {0, -1}, {1, 1},
                                     {1, -1}, {-1, -1}, {-1, 1}, {0, 2},  {2, 0},  {0, -2},
                                     {-2, 0}, {-2, 1},  {-1, 2}, {1, 2},  {2, 1},  {2, -1},
                                     {1, -2}, {-1, -2}, {-2, -1}};
constexpr int TapCounts[] = {1, 5, 9, 13, 21};

SL::CNode* wedgeVisibility() {
  SL::CNode* coverage =
      SL::screenProjectTex(new CVBufferShaderTexture, new SL::CShaderParamBiasedProjection);
  SL::CNode* centred = SL::sub(coverage, SL::constantNode(WedgeBias));
  return SL::binaryOp(SL::OpDot4, centred, SL::constantNode(1.0f, 4.0f, 16.0f, 64.0f), true);
}

class CShadowMapTaps {
 public:
  explicit CShadowMapTaps(bool hardware) : hw(hardware) {
    depth = recordLitNode(
        SL::generatorNode(0, SL::KindInterpolant, SL::TypeFloat3, nullptr, ShadowDepthMode, 0,
                          {new SL::CShaderParamModelViewRow0, new SL::CShaderParamModelViewRow1,
                           new SL::CShaderParamModelViewRow2, new SL::CShadowMapViewSpaceGradient}),
        __LINE__);
  }

  // 1 where the stored depth is not nearer than the fragment's.
  SL::CNode* compare(const CTapOffset& offset) {
    SL::CNode* sample = tap(offset);
    if (hw) return SL::red(sample);
    return SL::ternaryOp(SL::OpCmp, SL::red(SL::sub(sample, depth)), SL::constantNode(1.0f),
                         SL::constantNode(0.0f), false);
  }

 private:
  // A position generator into the shadow map's texture space.
  SL::CNode* projected(int kind, int type, SL::CShaderTexture* texture, int line) {
    SL::CNode* node = recordLitNode(
        SL::generatorNode(0, kind, type, texture, PositionGeneratorMode, 0, {}, true), line);
    if (hw)
      node->generator->matrix = new SL::CShaderParamLocalToSpotShadowMapHW;
    else
      node->generator->matrix = new SL::CShaderParamLocalToSpotShadowMapRGB;
    return node;
  }

  SL::CNode* tap(const CTapOffset& offset) {
    SL::CNode* sample;
    if (offset.dx == 0 && offset.dy == 0) {
      sample = projected(SL::KindLookup, SL::TypeFloat4, new SL::CShaderTextureShadowMap, __LINE__);
    } else if (!hw) {
      SL::CNode* coordinates = projected(SL::KindInterpolant, SL::TypeFloat3, nullptr, __LINE__);
      sample = SL::dependentTexLookup(SL::add(coordinates, offsetNode(offset)),
                                      new SL::CShaderTextureShadowMap);
    } else {
      TNode coordinates = projected(SL::KindInterpolant, SL::TypeFloat4, nullptr, __LINE__);
      SL::CNode* shifted =
          SL::add(coordinates, SL::mul(SL::alpha(coordinates), offsetNode(offset)));
      sample = SL::projectiveTexLookup(shifted, new SL::CShaderTextureShadowMap);
    }
    // The colour-packed map keeps the depth in red (coarse) and green (fine).
    if (!hw) sample = SL::dp3(sample, SL::constantNode(0.125f, 1.0f, 0.0f, 0.0f));
    return sample;
  }

  static SL::CNode* offsetNode(const CTapOffset& offset) {
    return SL::paramNode(new SL::CShadowMapOffset(offset.dx, offset.dy));
  }

  const bool hw;
  TNode depth;
};

SL::CNode* shadowMapVisibility(CSceneRenderContext& context, int mode) {
  Driver3D::IDriver* driver = context.getDriver();
  const bool ps2 = context.getPixelShaderModel() > CSceneRenderContext::PixelShader14;
  const bool hw =
      context.getHardwareShadowMaps() && driver && driver->getCaps().depthTextures && ps2;
  CShadowMapTaps taps(hw);
  const int n = TapCounts[mode - CLight::ShadowMap1];
  if (n == 1) return taps.compare(TapOffsets[0]);
  // Each partial sum is owned by the next one; the last goes to the caller.
  SL::CNode* sum = nullptr;
  for (int i = 0; i < n; ++i) {
    SL::CNode* weighted = SL::mul(taps.compare(TapOffsets[i]), SL::constantNode(1.0f / float(n)));
    sum = sum ? SL::add(sum, weighted) : weighted;
  }
  return sum;
}

}  // namespace

SL::CNode* COmniLight::buildShadowShadeTree(CSceneRenderContext& context,
                                            const CLitMaterialBuild& build) {
  if (build.shadowMode == ShadowPenumbraWedges) return wedgeVisibility();
  if (isShadowMapMode(build.shadowMode)) return shadowMapVisibility(context, build.shadowMode);
  return nullptr;
}

}  // namespace Engine
