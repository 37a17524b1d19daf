// The demo's objects that need no drawing: the noise texels, the shader permutations, the depth
// parameter, the camera file and the settings the panel's values give.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "demo/camera_file.h"
#include "demo/noise_tex_fn.h"
#include "demo/occlusion_settings.h"
#include "demo/occlusion_shaders.h"
#include "demo/shader_param_scale_depth.h"
#include "sl/shading_context.h"
#include "util/base/random.h"

namespace {

// The fixed seed makes the 4096 samples the same on every run, so a failure can be repeated.
TEST(NoiseTexFn, DirectionsLieInTheUpperHemisphereAndLengthsAreAtLeastFour) {
  Util::seedRand15(7);
  Demo::CNoiseTexFn noise;
  for (int i = 0; i < 4096; ++i) {
    const Util::CRGBA texel = noise.getTexel(0, 0);
    ASSERT_GE(texel.a, 4);
    // The height is the square root of a value no smaller than 0.05, so at least 0.2236. Stored as
    // 0.2236 * 127 + 128 = 156.4 and cut to a whole number, it gives 156, clearly above the 128
    // that stands for zero.
    ASSERT_GE(texel.b, 156);
    // Undoes the packing of a component v as v * 127 + 128.
    const float x = (texel.r - 128) / 127.0f, y = (texel.g - 128) / 127.0f,
                z = (texel.b - 128) / 127.0f;
    // Packing drops the fraction, so each component may be off by almost 1/127. For a unit vector
    // that moves the squared length by about 0.0275 at worst, which 0.03 just allows.
    ASSERT_NEAR(1.0f, x * x + y * y + z * z, 0.03f);
  }
}

TEST(NoiseTexFn, FollowsTheSystemGenerator) {
  Demo::CNoiseTexFn noise;
  std::vector<Util::CRGBA> first, second;
  Util::seedRand15(1);
  for (int i = 0; i < 64; ++i) first.push_back(noise.getTexel(0.5f, 0.5f));
  Util::seedRand15(1);
  for (int i = 0; i < 64; ++i) second.push_back(noise.getTexel(0.0f, 0.0f));
  // The same seed gives the same texels although the two runs pass different coordinates: the
  // texel depends on the generator's state and not on where it is asked for.
  EXPECT_EQ(first, second);
  // Three draws per texel.
  Util::seedRand15(1);
  // Each call advances the generator, so these draws must stay in this order: the angle, the
  // height, then the length.
  const float r1 = Util::rand15() / 32767.0f;
  // Maps the draw to 0.05 to 1. Its root is the height and the root of 1 - d the radius around the
  // axis, so the squares add up to 1.
  const float d = Util::rand15() / 32767.0f * 0.95f + 0.05f;
  const float u3 = Util::rand15() / 32767.0f;
  EXPECT_EQ(static_cast<int>(std::sqrt(d) * 127 + 128), first[0].b);
  // Cubing favours short lengths: a draw of 0.5 gives 0.125 * 251 + 4 = 35.4, stored as 35, where
  // the full range is 4 to 255.
  EXPECT_EQ(static_cast<int>(u3 * u3 * u3 * 251 + 4), first[0].a);
  EXPECT_EQ(static_cast<int>(std::cos(r1 * 6.2831855f) * std::sqrt(1 - d) * 127 + 128), first[0].r);
}

TEST(OcclusionShaders, MacrosOfThePermutations) {
  const Driver3D::TShaderMacros occlusion21 = {{"NORMAL_MAPPED", "1"},
                                               {"DIFFUSE_BLEEDING", "0"},
                                               {"SAMPLE_ACTION", "1"},
                                               {"USE_ZDELTA", "1"}};
  // The index packs the macros from the lowest bit up: one bit for normal mapping, one for
  // bleeding, two for the sample action, one for the depth delta. 21 is 1 + 4 + 16, so bleeding is
  // off and the sample action is 1. The order of the list counts in the comparison.
  EXPECT_EQ(occlusion21, Demo::occlusionMacros(21));
  // 14 is 2 + 4 + 8: both sample action bits are set, which makes 3.
  EXPECT_EQ("3", Demo::occlusionMacros(14)[2].second);
  const Driver3D::TShaderMacros blur6 = {
      {"NORMAL_MAPPED", "0"}, {"POLYCHROMATIC", "1"}, {"FIRSTPASS", "1"}};
  // 6 is 2 + 4: normal mapping is off, the other two are on.
  EXPECT_EQ(blur6, Demo::blurMacros(6));
}

TEST(OcclusionShaders, SetUpDescribesEveryProgram) {
  Demo::COcclusionShaders shaders;
  shaders.setup();
  // The texture and several shaders are globals of Demo, so they are read only after setup() has
  // described them.
  const Driver3D::CTexture2DProc& noise = *Demo::g_rayNoiseTexture;
  EXPECT_EQ("RAY_NOISE_TEX", noise.getShareName());
  EXPECT_EQ(8u, noise.getWidth());
  EXPECT_EQ(128u, noise.getHeight());
  EXPECT_EQ(Driver3D::CTexture::AddressWrap, noise.getWrapU());
  EXPECT_EQ(Driver3D::CTexture::AddressWrap, noise.getWrapV());
  // Point filtering returns stored texels unblended; a mix of two packed directions would no
  // longer have unit length.
  EXPECT_EQ(Driver3D::CTexture::FilterPoint, noise.getMagFilter());
  EXPECT_FALSE(noise.isCompressible());
  EXPECT_EQ("qarvel.vs", Demo::g_occlusionVertexShader.getDesc().source);
  EXPECT_EQ("vs_3_0", Demo::g_occlusionVertexShader.getDesc().profile);
  for (int i = 0; i < Demo::NumOcclusionVariants; ++i) {
    const Driver3D::CShaderDesc& desc = shaders.occlusionBlocks[i].pixelShader->getDesc();
    EXPECT_EQ("qarvel.ps", desc.source);
    EXPECT_TRUE(desc.isFile && desc.isHLSL());
    EXPECT_EQ("ps_3_0", desc.profile);
    EXPECT_EQ(Demo::occlusionMacros(i), desc.macros);
  }
  for (int j = 0; j < Demo::NumBlurVariants; ++j) {
    const Driver3D::CStateBlock& block = shaders.blurBlocks[j];
    EXPECT_EQ("bilateral_blur.ps", block.pixelShader->getDesc().source);
    EXPECT_EQ(Demo::blurMacros(j), block.pixelShader->getDesc().macros);
    // The blur neither tests nor writes depth, so what the depth buffer holds cannot reject its
    // pixels and is left as it was.
    EXPECT_FALSE(block.hasFlag(Driver3D::CStateBlock::FlagZTest));
    EXPECT_FALSE(block.hasFlag(Driver3D::CStateBlock::FlagZWrite));
    EXPECT_EQ(Driver3D::CullNone, block.cullMode);
  }
  const Driver3D::CStateBlock& edges = Demo::g_edgeDetectionStates;
  EXPECT_EQ("edge_detection.ps", edges.pixelShader->getDesc().source);
  EXPECT_TRUE(edges.pixelShader->getDesc().macros.empty());
  EXPECT_FALSE(edges.hasFlag(Driver3D::CStateBlock::FlagZTest));
  EXPECT_FALSE(edges.hasFlag(Driver3D::CStateBlock::FlagZWrite));
  EXPECT_EQ(Driver3D::CullNone, edges.cullMode);
  // Two separate shader objects share one source file, so a change to that file reaches both the
  // edge detection and the blur.
  for (const Driver3D::CVertexShader* shader :
       {&Demo::g_edgeDetectionVertexShader, &Demo::g_blurVertexShader}) {
    EXPECT_EQ("bilateral_blur.vs", shader->getDesc().source);
    EXPECT_EQ("vs_3_0", shader->getDesc().profile);
    EXPECT_TRUE(shader->getDesc().isFile && shader->getDesc().isHLSL());
  }
}

TEST(ShaderParamScaleDepth, ModelViewWithItsDepthRowOverFar) {
  Demo::CShaderParamScaleDepth param;
  EXPECT_EQ(Util::CClassId(0x5DB70F30, 0x622E3665), param.getClassId());
  std::string name;
  param.getClassName(name);
  EXPECT_EQ("CShaderParamScaleDepth", name);
  EXPECT_EQ(4, param.getNumRows());
  EXPECT_EQ(1, param.getArraySize());
  Util::CSmartPtr<SL::CShaderParam> copy = param.clone();
  EXPECT_TRUE(copy->equals(param));

  SL::CShadingContext ctx;
  for (int row = 0; row < 4; ++row)
    ctx.ModelViewRows[row] = Util::CVector4(row + 1.0f, 10.0f * row, -4.0f, 8.0f);
  // The source is static and so shared by all instances. It has to be set before getValue, and is
  // cleared afterwards so that the 4 does not reach other tests.
  Demo::CShaderParamScaleDepth::setFarDistanceSource([] { return 4.0f; });
  Util::CVector4 out[4];
  param.getValue(ctx, out);
  Demo::CShaderParamScaleDepth::setFarDistanceSource(nullptr);
  EXPECT_EQ(ctx.ModelViewRows[0], out[0]);
  EXPECT_EQ(ctx.ModelViewRows[1], out[1]);
  // Only the third row is divided by the far distance: (3, 20, -4, 8) / 4 gives (0.75, 5, -1, 2).
  EXPECT_EQ(Util::CVector4(0.75f, 5.0f, -1.0f, 2.0f), out[2]);
  EXPECT_EQ(ctx.ModelViewRows[3], out[3]);
}

class CameraFileTest : public ::testing::Test {
 protected:
  // Writes the leading bytes of the seven floats as they lie in memory. The count must not exceed
  // 28, the size of the array, or the write would read past its end.
  void write(size_t bytes) {
    const float values[7] = {1, 2, 3, -4, -5, -6, 99};
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(values), static_cast<std::streamsize>(bytes));
  }
  // Runs after each test, failed ones too, so that no test finds the file of the one before. It
  // does no harm if the test has already removed it.
  void TearDown() override { std::remove(path.c_str()); }
  std::string path = ::testing::TempDir() + "cam_pos.bin";
};

TEST_F(CameraFileTest, TwentyFourBytesPlaceTheCamera) {
  // 24 bytes are six floats, the eye and then the point looked at. With 28 the seventh float, 99,
  // is ignored and the file is still accepted.
  for (size_t bytes : {24u, 28u}) {
    write(bytes);
    Demo::CCameraPlacement placement;
    ASSERT_TRUE(Demo::readCameraFile(path, placement)) << bytes;
    EXPECT_EQ(Util::CVector(1, 2, 3), placement.eye);
    EXPECT_EQ(Util::CVector(-4, -5, -6), placement.lookAt);
  }
}

TEST_F(CameraFileTest, AShortOrMissingFileLeavesThePlacement) {
  // 20 bytes hold five floats, one short. The eye could be filled from them, but the placement
  // must stay whole, so neither vector may change.
  write(20);
  Demo::CCameraPlacement placement{Util::CVector(7, 7, 7), Util::CVector(8, 8, 8)};
  EXPECT_FALSE(Demo::readCameraFile(path, placement));
  std::remove(path.c_str());
  EXPECT_FALSE(Demo::readCameraFile(path, placement));
  EXPECT_EQ(Util::CVector(7, 7, 7), placement.eye);
  EXPECT_EQ(Util::CVector(8, 8, 8), placement.lookAt);
}

TEST(OcclusionSettings, FromThePanelValues) {
  const Demo::COcclusionSettings start = Demo::COcclusionSettings::fromControls({});
  EXPECT_EQ(Demo::OcclusionOnly, start.viewMode);
  EXPECT_EQ(16u, start.rayCount);
  EXPECT_FLOAT_EQ(140.0f, start.aoExtent);
  EXPECT_FLOAT_EQ(2.0f, start.bumpiness);
  EXPECT_FLOAT_EQ(1.0f, start.blurScale);
  EXPECT_FLOAT_EQ(1.0f, start.darkening);
  EXPECT_TRUE(start.useZDelta);
  // 17 is 1 + 16: normal mapping and the depth delta, in the bit order of occlusionMacros.
  EXPECT_EQ(17, start.getOcclusionVariant());
  // The argument sets the first pass bit, worth 4: 5 with it and 1 without, the 1 being normal
  // mapping.
  EXPECT_EQ(5, start.getBlurVariant(true));
  EXPECT_EQ(1, start.getBlurVariant(false));
  EXPECT_EQ(1u, start.getTargetCount());
  EXPECT_TRUE(start.skipsScene());

  Demo::COcclusionControls controls;
  controls.rayCount = 64;
  controls.diffuseBleeding = true;
  controls.depthMode = 1;
  controls.darkening = 0;
  const Demo::COcclusionSettings changed = Demo::COcclusionSettings::fromControls(controls);
  // The ray count is twice the control's value, so 64 gives 128.
  EXPECT_EQ(128u, changed.rayCount);
  EXPECT_EQ(3u, changed.getTargetCount());
  // Bleeding adds 2 and depth mode 1 drops the 16 of the depth delta, which leaves 1 + 2 = 3.
  EXPECT_EQ(3, changed.getOcclusionVariant());
  EXPECT_EQ(7, changed.getBlurVariant(true));
  // The view is still occlusion only, yet with bleeding on the scene is not skipped.
  EXPECT_FALSE(changed.skipsScene());
  EXPECT_FLOAT_EQ(0.0f, changed.darkening);
}

}  // namespace
