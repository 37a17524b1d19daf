/*
 * Describes the programs and state blocks of the occlusion, blur and edge passes. A variant number
 * is both the index of a block and the source of its shader's macros, so the bit layout here must
 * agree with the one COcclusionSettings packs. The process-wide objects are constructed before the
 * program's entry but stay undescribed until setup() runs, which therefore has to come before the
 * first pass that uses them.
 */
#include "demo/occlusion_shaders.h"

#include <string>

#include "demo/noise_tex_fn.h"
#include "driver3d/static_shaders.h"

namespace Demo {

// Every static object of the demo, in the order they are built.
Driver3D::CVertexShader g_occlusionVertexShader
    QARVEL_BUILT_BEFORE_ENTRY(Driver3D::DemoStaticsPriority);
Driver3D::CStateBlock g_edgeDetectionStates
    QARVEL_BUILT_BEFORE_ENTRY(Driver3D::DemoStaticsPriority);
Driver3D::CVertexShader g_edgeDetectionVertexShader
    QARVEL_BUILT_BEFORE_ENTRY(Driver3D::DemoStaticsPriority);
Driver3D::CVertexShader g_blurVertexShader QARVEL_BUILT_BEFORE_ENTRY(Driver3D::DemoStaticsPriority);
Util::CSmartPtr<Driver3D::CTexture2DProc> g_rayNoiseTexture QARVEL_BUILT_BEFORE_ENTRY(
    Driver3D::DemoStaticsPriority)(new Driver3D::CTexture2DProc(new CNoiseTexFn, NoiseTextureWidth,
                                                                NoiseTextureHeight,
                                                                NoiseTextureName));

namespace {

// The mask must be the bit's value, not its position: bit(19, 16) gives "1", bit(19, 4) gives "0".
const char* bit(int value, int mask) { return (value & mask) != 0 ? "1" : "0"; }

void describeHLSL(Driver3D::CShaderBase& shader, const char* profile, const char* file,
                  const Driver3D::TShaderMacros& macros) {
  shader.setLanguage(Driver3D::ShaderHLSL);
  shader.setProfile(profile);
  shader.setIsFile(true);
  shader.setSource(file);
  shader.setMacros(macros);
}

Util::CSmartPtr<Driver3D::CPixelShader> makePixelShader(const char* file,
                                                        const Driver3D::TShaderMacros& macros) {
  Util::CSmartPtr<Driver3D::CPixelShader> shader = new Driver3D::CPixelShader;
  describeHLSL(*shader, "ps_3_0", file, macros);
  return shader;
}

// Full-screen passes: no depth, both windings.
void makeScreenPassBlock(Driver3D::CStateBlock& block,
                         const Util::CSmartPtr<Driver3D::CPixelShader>& shader) {
  // A depth test could reject pixels of the quad, and depth writes would overwrite the bound depth
  // buffer.
  block.setPixelShader(shader.get());
  block.setZWrite(false);
  block.setZTest(false);
  block.setCullMode(Driver3D::CullNone);
}

}  // namespace

Driver3D::TShaderMacros occlusionMacros(int variant) {
  // Variant 19 = 16 + 2 + 1 gives "1", "1", "0", "1".
  return {{"NORMAL_MAPPED", bit(variant, 1)},
          {"DIFFUSE_BLEEDING", bit(variant, 2)},
          {"SAMPLE_ACTION", std::to_string((variant >> 2) & 3)},
          {"USE_ZDELTA", bit(variant, 16)}};
}

Driver3D::TShaderMacros blurMacros(int variant) {
  return {{"NORMAL_MAPPED", bit(variant, 1)},
          {"POLYCHROMATIC", bit(variant, 2)},
          {"FIRSTPASS", bit(variant, 4)}};
}

void COcclusionShaders::setup() {
  g_rayNoiseTexture->setWrapU(Driver3D::CTexture::AddressWrap);
  g_rayNoiseTexture->setWrapV(Driver3D::CTexture::AddressWrap);
  // The texels are sample directions, so filtering would blend neighbouring ones and lossy
  // compression would alter them.
  g_rayNoiseTexture->setNearestSampling();
  g_rayNoiseTexture->setCompressible(false);

  describeHLSL(g_occlusionVertexShader, "vs_3_0", "qarvel.vs", {});
  // These blocks get only a pixel shader here; depth and cull states are left as the block has
  // them, unlike the blur and edge blocks. The smart pointer is a temporary that ends with the
  // statement, so the block must keep its own reference.
  for (int i = 0; i < NumOcclusionVariants; ++i)
    occlusionBlocks[i].setPixelShader(makePixelShader("qarvel.ps", occlusionMacros(i)).get());

  describeHLSL(g_blurVertexShader, "vs_3_0", "bilateral_blur.vs", {});
  for (int j = 0; j < NumBlurVariants; ++j)
    makeScreenPassBlock(blurBlocks[j], makePixelShader("bilateral_blur.ps", blurMacros(j)));

  // Edge detection shares the blur's vertex program source, but through a shader object of its
  // own.
  describeHLSL(g_edgeDetectionVertexShader, "vs_3_0", "bilateral_blur.vs", {});
  makeScreenPassBlock(g_edgeDetectionStates, makePixelShader("edge_detection.ps", {}));
}

}  // namespace Demo
