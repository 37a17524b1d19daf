#pragma once
// The programs and render-state blocks of the occlusion passes, with the noise texture that
// holds the occlusion pass's sample directions. The driver compiles each program at its first
// use, from the files in the current directory (or the memory files).
#include "driver3d/driver.h"
#include "driver3d/shader.h"
#include "driver3d/state_block.h"
#include "driver3d/texture.h"
#include "util/smart_ptr.h"

namespace Demo {

constexpr const char* NoiseTextureName = "RAY_NOISE_TEX";
constexpr uint32_t NoiseTextureWidth = 8;
constexpr uint32_t NoiseTextureHeight = 128;

constexpr int NumOcclusionVariants = 32;
constexpr int NumBlurVariants = 8;

// "NORMAL_MAPPED" (bit 0), "DIFFUSE_BLEEDING" (bit 1), "SAMPLE_ACTION" (bits 2 and 3, a digit)
// and "USE_ZDELTA" (bit 4), in this order.
Driver3D::TShaderMacros occlusionMacros(int variant);
// "NORMAL_MAPPED" (bit 0), "POLYCHROMATIC" (bit 1) and "FIRSTPASS" (bit 2), in this order.
Driver3D::TShaderMacros blurMacros(int variant);

class COcclusionShaders {
 public:
  COcclusionShaders();
  COcclusionShaders(const COcclusionShaders&) = delete;
  COcclusionShaders& operator=(const COcclusionShaders&) = delete;

  // Describes every program and block afresh (what the scene set-up does each start).
  void setup();

  Util::CSmartPtr<Driver3D::CTexture> noiseTexture;
  Driver3D::CVertexShader occlusionVertexShader;
  Driver3D::CStateBlock occlusionBlocks[NumOcclusionVariants];
  Driver3D::CVertexShader edgeVertexShader;
  Driver3D::CStateBlock edgeBlock;
  Driver3D::CVertexShader blurVertexShader;
  Driver3D::CStateBlock blurBlocks[NumBlurVariants];
};

}  // namespace Demo
