// Client-memory draws take their bytes from one ring buffer by offset: draws that wrap around
// it, outgrow it or mix indexed and plain draws still show what they were given.
#include <epoxy/gl.h>

#include <vector>

#include "tests/platform/gfx/gfx_fixture.h"

namespace gfxtest {
namespace {

class StreamRingTest : public GfxDeviceTest {
 protected:
  // A rectangle of `color` as a triangle list, followed by zero-area triangles up to
  // `vertexCount` vertices, so one draw carries many bytes.
  std::vector<ScreenVertex> bulkyRect(float x0, float y0, float x1, float y1, uint32_t color,
                                      size_t vertexCount) {
    std::vector<ScreenVertex> v = {
        {x0 - 0.5f, y0 - 0.5f, 0.5f, 1, color}, {x1 - 0.5f, y0 - 0.5f, 0.5f, 1, color},
        {x0 - 0.5f, y1 - 0.5f, 0.5f, 1, color}, {x1 - 0.5f, y0 - 0.5f, 0.5f, 1, color},
        {x1 - 0.5f, y1 - 0.5f, 0.5f, 1, color}, {x0 - 0.5f, y1 - 0.5f, 0.5f, 1, color}};
    v.resize(vertexCount - vertexCount % 3, ScreenVertex{0, 0, 0.5f, 1, 0xFFFFFFFF});
    return v;
  }

  void drawList(const std::vector<ScreenVertex>& v) {
    ASSERT_EQ(device_->setFVF(kScreenFvf), Result::Ok);
    ASSERT_EQ(
        device_->drawPrimitiveUP(PrimitiveType::TriangleList, static_cast<uint32_t>(v.size() / 3),
                                 v.data(), sizeof(ScreenVertex)),
        Result::Ok);
  }

  // The buffer and offset stream 0 of the bound vertex array reads.
  void streamBinding(GLint& buffer, GLint& offset) {
    GLint vao = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    glGetVertexArrayIndexediv(static_cast<GLuint>(vao), 0, GL_VERTEX_BINDING_BUFFER, &buffer);
    GLint64 wide = 0;
    glGetVertexArrayIndexed64iv(static_cast<GLuint>(vao), 0, GL_VERTEX_BINDING_OFFSET, &wide);
    offset = static_cast<GLint>(wide);
  }

  const uint32_t colors_[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00};
};

TEST_F(StreamRingTest, DrawsAreHandedOutByOffsetFromStorageMadeOnce) {
  clear(0xFF000000);
  drawRect(0, 0, 4, 4, colors_[0]);
  GLint firstBuffer = 0, firstOffset = 0;
  streamBinding(firstBuffer, firstOffset);
  drawRect(4, 0, 8, 4, colors_[1]);
  GLint secondBuffer = 0, secondOffset = 0;
  streamBinding(secondBuffer, secondOffset);
  EXPECT_EQ(secondBuffer, firstBuffer);
  EXPECT_GE(secondOffset, firstOffset + static_cast<GLint>(4 * sizeof(ScreenVertex)));
  GLint immutable = GL_FALSE;
  glGetNamedBufferParameteriv(static_cast<GLuint>(firstBuffer), GL_BUFFER_IMMUTABLE_STORAGE,
                              &immutable);
  EXPECT_EQ(immutable, GL_TRUE) << "the ring's storage is never specified again";
  EXPECT_EQ(pixel(1, 1), colors_[0]);
  EXPECT_EQ(pixel(5, 1), colors_[1]);
}

TEST_F(StreamRingTest, AFrameLargerThanTheRingWrapsWithoutLosingADraw) {
  // Each draw carries about 320 KiB: four of them go round a 1 MiB ring within one frame,
  // and the next frames go round again.
  for (int frame = 0; frame < 3; ++frame) {
    clear(0xFF000000);
    for (int i = 0; i < 4; ++i)
      drawList(bulkyRect(static_cast<float>(i * 4), 0, static_cast<float>(i * 4 + 4), 16,
                         colors_[(i + frame) % 4], 16000));
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(pixel(static_cast<uint32_t>(i * 4 + 2), 8), colors_[(i + frame) % 4])
          << "frame " << frame << " draw " << i;
    ASSERT_EQ(device_->present(), Result::Ok);
  }
}

TEST_F(StreamRingTest, ADrawLargerThanTheRingGrowsIt) {
  clear(0xFF000000);
  drawRect(0, 0, 16, 8, colors_[0]);
  drawList(bulkyRect(0, 8, 16, 16, colors_[1], 120000));  // about 2.3 MiB
  drawRect(0, 0, 8, 8, colors_[2]);
  EXPECT_EQ(pixel(12, 4), colors_[0]);
  EXPECT_EQ(pixel(4, 12), colors_[1]);
  EXPECT_EQ(pixel(4, 4), colors_[2]);
}

TEST_F(StreamRingTest, IndexedAndPlainDrawsShareTheRing) {
  const std::vector<ScreenVertex> quad = {{-0.5f, -0.5f, 0.5f, 1, colors_[3]},
                                          {7.5f, -0.5f, 0.5f, 1, colors_[3]},
                                          {-0.5f, 7.5f, 0.5f, 1, colors_[3]},
                                          {7.5f, 7.5f, 0.5f, 1, colors_[3]}};
  const uint16_t indices16[6] = {0, 1, 2, 1, 3, 2};
  const uint32_t indices32[6] = {0, 1, 2, 1, 3, 2};
  // Bulky plain draws between the indexed ones make the ring wrap several times.
  for (int round = 0; round < 6; ++round) {
    clear(0xFF000000);
    drawList(bulkyRect(8, 8, 16, 16, colors_[round % 3], 16000));
    const bool wide = round % 2 != 0;
    ASSERT_EQ(device_->setFVF(kScreenFvf), Result::Ok);
    ASSERT_EQ(device_->drawIndexedPrimitiveUP(
                  PrimitiveType::TriangleList, 0, 4, 2,
                  wide ? static_cast<const void*>(indices32) : static_cast<const void*>(indices16),
                  wide ? Format::Index32 : Format::Index16, quad.data(), sizeof(ScreenVertex)),
              Result::Ok);
    EXPECT_EQ(pixel(3, 3), colors_[3]) << "round " << round;
    EXPECT_EQ(pixel(12, 12), colors_[round % 3]) << "round " << round;
  }
}

}  // namespace
}  // namespace gfxtest
