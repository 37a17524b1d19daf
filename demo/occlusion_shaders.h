#pragma once
// The programs and render-state blocks of the occlusion passes, with the noise texture that
// holds the occlusion pass's sample directions. The driver compiles each program at its first
// use, from the files in the current directory (or the memory files).
#include "driver3d/driver.h"
#include "driver3d/shader.h"
#include "driver3d/state_block.h"
#include "driver3d/texture_proc.h"
#include "util/base/smart_ptr.h"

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

// The demo's objects that live for the whole process, built before the program's entry in this
// order: empty programs and a default block until the scene set-up describes them, and the noise
// texture, whose reference holds the one count that keeps it.
extern Driver3D::CVertexShader g_occlusionVertexShader;
extern Driver3D::CStateBlock g_edgeDetectionStates;
extern Driver3D::CVertexShader g_edgeDetectionVertexShader;
extern Driver3D::CVertexShader g_blurVertexShader;
extern Util::CSmartPtr<Driver3D::CTexture2DProc> g_rayNoiseTexture;

// The permutations of the occlusion and blur passes, one block with its own pixel shader each.
class COcclusionShaders {
 public:
  COcclusionShaders() = default;
  COcclusionShaders(const COcclusionShaders&) = delete;
  COcclusionShaders& operator=(const COcclusionShaders&) = delete;

  // Describes every program and block afresh, the process-wide ones too (what the scene set-up
  // does each start).
  void setup();

  Driver3D::CStateBlock occlusionBlocks[NumOcclusionVariants];
  Driver3D::CStateBlock blurBlocks[NumBlurVariants];
};

}  // namespace Demo
