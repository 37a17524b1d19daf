// What the sampler objects are given: anisotropic filtering where OpenGL has it.
#include <epoxy/gl.h>

#include "tests/platform/gfx/gfx_fixture.h"

namespace gfxtest {
namespace {

// Anisotropic filtering became core in OpenGL 4.6, which epoxy reports as 46. Older contexts can
// have it through either extension. Needs a current context.
bool openGlHasAnisotropy() {
  return epoxy_gl_version() >= 46 || epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic") ||
         epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic");
}

// The anisotropy OpenGL's sampler on `unit` is set to.
float samplerAnisotropy(GLuint unit) {
  // GL_SAMPLER_BINDING answers for the active texture unit, so the unit is selected first, and
  // unit 0 is made active again before returning.
  glActiveTexture(GL_TEXTURE0 + unit);
  GLint sampler = 0;
  glGetIntegerv(GL_SAMPLER_BINDING, &sampler);
  glActiveTexture(GL_TEXTURE0);
  GLfloat degree = 0.0f;
  glGetSamplerParameterfv(static_cast<GLuint>(sampler), GL_TEXTURE_MAX_ANISOTROPY_EXT, &degree);
  return degree;
}

TEST_F(GfxDeviceTest, CapsOfferAnisotropyExactlyWhenOpenGlHasIt) {
  Caps caps{};
  ASSERT_EQ(device_->getDeviceCaps(&caps), Result::Ok);
  if (!openGlHasAnisotropy()) {
    EXPECT_FALSE(caps.anisotropicFilter);
    EXPECT_EQ(caps.maxAnisotropy, 1u);
    return;
  }
  GLfloat most = 0.0f;
  glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &most);
  // OpenGL reports the limit as a float while the caps hold an integer, so 16.0 must appear as 16.
  EXPECT_EQ(caps.maxAnisotropy, static_cast<uint32_t>(most));
  EXPECT_EQ(caps.anisotropicFilter, most > 1.0f);
}

TEST_F(GfxDeviceTest, AnisotropicFilterSetsTheSamplersDegree) {
  Caps caps{};
  ASSERT_EQ(device_->getDeviceCaps(&caps), Result::Ok);
  if (!caps.anisotropicFilter) GTEST_SKIP() << "OpenGL here has no anisotropic filtering";
  // Held to the device's limit so that the value read back is not a clamped one.
  const uint32_t asked = std::min(4u, caps.maxAnisotropy);
  ASSERT_EQ(device_->setSamplerState(2, SamplerState::MaxAnisotropy, asked), Result::Ok);
  EXPECT_EQ(samplerAnisotropy(2), 1.0f) << "linear filtering keeps one sample";
  ASSERT_EQ(device_->setSamplerState(2, SamplerState::MinFilter,
                                     static_cast<uint32_t>(TextureFilter::Anisotropic)),
            Result::Ok);
  EXPECT_EQ(samplerAnisotropy(2), static_cast<float>(asked));
  // More than the device offers is held to its limit.
  ASSERT_EQ(device_->setSamplerState(2, SamplerState::MaxAnisotropy, caps.maxAnisotropy + 100),
            Result::Ok);
  EXPECT_EQ(samplerAnisotropy(2), static_cast<float>(caps.maxAnisotropy));
  // MaxAnisotropy is still set to the oversized value here. Going back to linear alone must bring
  // the sampler's degree down to 1.
  ASSERT_EQ(device_->setSamplerState(2, SamplerState::MinFilter,
                                     static_cast<uint32_t>(TextureFilter::Linear)),
            Result::Ok);
  EXPECT_EQ(samplerAnisotropy(2), 1.0f);
  EXPECT_EQ(samplerAnisotropy(3), 1.0f) << "other samplers keep theirs";
}

TEST_F(GfxDeviceTest, AvailableTextureMemoryCountsDownWhatTheDeviceHolds) {
  const uint32_t before = device_->getAvailableTextureMem();
  EXPECT_GT(before, 0u);
  EXPECT_EQ(before % (1u << 20), 0u) << "answered in whole MiB";
  EXPECT_LE(before, Device::kTextureMemoryBudget);
  {
    Ref<Texture> texture;  // 4 MiB of pixels
    ASSERT_EQ(
        device_->createTexture(1024, 1024, 1, 0, Format::A8R8G8B8, Pool::Managed, texture.out()),
        Result::Ok);
    // 1024 x 1024 x 4 bytes is 4 MiB and this buffer adds 2 MiB, so 6 MiB go missing. Both sizes
    // are whole MiB, so rounding cannot blur the difference. The inner block ends the life of both
    // objects before the last check.
    Ref<VertexBuffer> buffer;
    ASSERT_EQ(device_->createVertexBuffer(2u << 20, 0, 0, Pool::Managed, buffer.out()), Result::Ok);
    EXPECT_EQ(device_->getAvailableTextureMem(), before - (6u << 20));
  }
  EXPECT_EQ(device_->getAvailableTextureMem(), before);
}

}  // namespace
}  // namespace gfxtest
