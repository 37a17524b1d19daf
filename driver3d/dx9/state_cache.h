#pragma once
// The driver's mirror of the device states that state blocks set, so that a block sends only
// what differs. Combiners and blend factors are held as device values, the other enumerations
// as state-block indices.
#include <cstdint>

#include "driver3d/state_block.h"
#include "driver3d/texture.h"
#include "util/base/obs_ptr.h"
#include "util/math/rgba.h"

namespace gfx {
class PixelShader;
}

namespace Driver3D {

// What a texture asks of the sampler it is bound to.
struct CSamplerSettings {
  int filters[3] = {1, 1, 1};     // minification, magnification, mip: 0 point, 1 linear, else none
  int addressing[3] = {1, 1, 1};  // U, V, W: 0 clamp, 1 wrap, 2 mirror, 3 mirror once
  bool projected = false;
  uint32_t texCoordDimension = 2;
  bool filtersChanged = true;
  bool addressingChanged = true;
};

struct CStateCache {
  static constexpr uint32_t Unknown = 0xFFFFFFFFu;
  // Stage entries in the order colour op, colour arg 1, colour arg 2, alpha op, alpha arg 1,
  // alpha arg 2.
  enum { ColorOp, ColorArg1, ColorArg2, AlphaOp, AlphaArg1, AlphaArg2, NumStageEntries };

  struct CSampler {
    Util::CObsPtr<CTexture> texture;
    int filters[3] = {0, 0, 0};
    int addressing[3] = {1, 1, 1};
  };
  struct CStageTransform {
    bool projected = false;
    uint32_t dimension = 2;
  };

  gfx::PixelShader* pixelShader = nullptr;
  uint32_t stages[CStateBlock::NumStages][NumStageEntries];
  bool blendEnable = false;
  uint32_t srcBlend = 3;  // device values: source colour
  uint32_t dstBlend = 1;  // zero
  uint32_t blendOp = Unknown;
  bool lighting = true;
  int cullMode = CullCounterClockwise;
  bool zWrite = true;
  bool zTest = true;
  int zFunc = CompareLessEqual;
  float depthBias = 0.0f;
  uint32_t colorWriteMask = 15;
  bool alphaTest = false;
  uint32_t alphaRef = 0;
  int alphaFunc = CompareAlways;
  bool stencil = false;
  int stencilOps[3] = {StencilKeep, StencilKeep, StencilKeep};  // fail, depth fail, pass
  int stencilFunc = CompareAlways;
  uint32_t stencilRef = 0;
  uint32_t stencilMask = 255;
  uint32_t stencilWriteMask = 255;
  Util::CRGBA textureFactor{255, 255, 255, 255};
  int fillMode = FillSolid;
  CSampler samplers[CStateBlock::NumSamplers];
  CStageTransform stageTransforms[CStateBlock::NumStages];

  CStateCache() { invalidateStages(); }
  void invalidateStages() {
    for (auto& stage : stages)
      for (uint32_t& entry : stage) entry = Unknown;
  }
};

}  // namespace Driver3D
