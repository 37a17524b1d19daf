// Faults show: OpenGL's debug messages reach the test, refused draws say why, and objects
// left alive keep their device and are named.
#include <epoxy/gl.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/platform/gfx/gfx_fixture.h"

namespace gfxtest {
namespace {

// The handler is a plain function with no object of its own, so the messages go into a static list
// made on first use. The list outlives a test, so whoever records must clear it first.
std::vector<std::string>& recordedMessages() {
  static std::vector<std::string> messages;
  return messages;
}

// The severity argument is dropped, so a test can check it only where the text itself names it.
void recordMessage(DebugSeverity, const std::string& text) { recordedMessages().push_back(text); }

class DiagnosticsTest : public GfxDeviceTest {
 protected:
  // The number of references on the Direct3D object; each live device holds one.
  uint32_t direct3dReferences() {
    // release returns the count that remains, so taking a reference and giving it back reads the
    // number without changing it.
    d3d_->addRef();
    return d3d_->release();
  }
};

// OpenGL need not produce debug messages on a context without the debug flag. Should the flag or
// the output be missing, faults in other tests could go by unseen, so both are checked here.
TEST_F(DiagnosticsTest, TestProgramsDrawOnADebugContext) {
  GLint flags = 0;
  glGetIntegerv(GL_CONTEXT_FLAGS, &flags);
  EXPECT_TRUE(flags & GL_CONTEXT_FLAG_DEBUG_BIT);
  EXPECT_TRUE(glIsEnabled(GL_DEBUG_OUTPUT));
}

TEST_F(DiagnosticsTest, DebugMessagesAboveNotificationReachTheHandler) {
  recordedMessages().clear();
  // The recording handler stands in for failOnDebugMessage only while the faults are caused on
  // purpose. The usual handler returns before the first ASSERT, because a failed ASSERT leaves the
  // test at once and would otherwise leave the recorder in place.
  setDebugMessageHandler(&recordMessage);
  glDebugMessageInsert(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_OTHER, 7,
                       GL_DEBUG_SEVERITY_NOTIFICATION, -1, "only a notification");
  glDebugMessageInsert(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_ERROR, 8, GL_DEBUG_SEVERITY_LOW,
                       -1, "a small fault");
  glBindTexture(GL_TEXTURE_2D, 0xBAD);  // a real OpenGL error: no such texture name
  setDebugMessageHandler(&failOnDebugMessage);
  // Three messages were caused and two must arrive, as the notification is filtered out. They have
  // to be delivered during the calls themselves, or the list would still be short at this point.
  ASSERT_EQ(recordedMessages().size(), 2u);
  EXPECT_NE(recordedMessages()[0].find("a small fault"), std::string::npos);
  // The wording of a real error belongs to the OpenGL implementation, so only the severity in the
  // text is checked, not the sentence.
  EXPECT_NE(recordedMessages()[1].find("high"), std::string::npos) << recordedMessages()[1];
  // The error was reported, not left in the queue for a later call to trip over.
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_INVALID_OPERATION));
}

TEST_F(DiagnosticsTest, DrawIntoTargetsThatCannotBeCombinedIsRefusedWithItsCause) {
  int samples = 0;
  // The loop stops at the smallest supported count from 2 upwards; zero afterwards means there is
  // none.
  for (int n = 2; n <= 16 && !samples; ++n)
    if (d3d_->supportsSampleCount(n)) samples = n;
  if (!samples) GTEST_SKIP() << "no multisampling here";
  Ref<Surface> depth;
  // The depth buffer gets the usual size and differs in its sample count, so the refusal can be
  // put down to the samples.
  ASSERT_EQ(device_->createDepthStencilSurface(kWidth, kHeight, Format::D24S8, samples, 0, false,
                                               depth.out()),
            Result::Ok);
  ASSERT_EQ(device_->setDepthStencilSurface(depth), Result::Ok);

  testing::internal::CaptureStderr();
  const ScreenVertex v[3] = {
      {0, 0, 0.5f, 1, 0xFFFFFFFF}, {8, 0, 0.5f, 1, 0xFFFFFFFF}, {0, 8, 0.5f, 1, 0xFFFFFFFF}};
  ASSERT_EQ(device_->setFVF(kScreenFvf), Result::Ok);
  EXPECT_EQ(device_->drawPrimitiveUP(PrimitiveType::TriangleList, 1, v, sizeof(ScreenVertex)),
            Result::InvalidCall);
  // The clear names only the colour target, yet it is refused too, since the depth buffer is still
  // bound alongside it.
  EXPECT_EQ(device_->clear(0, nullptr, ClearFlags::Target, 0, 1.0f, 0), Result::InvalidCall);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("cannot be drawn into together"), std::string::npos) << log;

  // Without the mismatched depth buffer the same draw goes through.
  ASSERT_EQ(device_->setDepthStencilSurface(nullptr), Result::Ok);
  EXPECT_EQ(device_->drawPrimitiveUP(PrimitiveType::TriangleList, 1, v, sizeof(ScreenVertex)),
            Result::Ok);
}

TEST_F(DiagnosticsTest, LiveObjectsAreCountedByKind) {
  // A fresh device must list nothing, so what it makes for itself, such as its back buffer, is not
  // counted.
  EXPECT_EQ(device_->liveObjectsText(), "");
  Ref<Texture> a, b;
  Ref<VertexBuffer> vertices;
  Ref<Query> query;
  ASSERT_EQ(device_->createTexture(4, 4, 1, 0, Format::A8R8G8B8, Pool::Managed, a.out()),
            Result::Ok);
  ASSERT_EQ(device_->createTexture(4, 4, 1, 0, Format::A8R8G8B8, Pool::Managed, b.out()),
            Result::Ok);
  ASSERT_EQ(device_->createVertexBuffer(64, 0, 0, Pool::Managed, vertices.out()), Result::Ok);
  ASSERT_EQ(device_->createQuery(QueryType::Occlusion, query.out()), Result::Ok);
  EXPECT_EQ(device_->liveObjectCount(ObjectKind::Texture), 2u);
  // Kinds with no live object are left out, and the plural appears only from two upwards.
  EXPECT_EQ(device_->liveObjectsText(), "2 textures, 1 vertex buffer, 1 query");
  // Level surfaces are part of their texture, not objects of their own.
  Ref<Surface> level;
  ASSERT_EQ(a->getSurfaceLevel(0, level.out()), Result::Ok);
  EXPECT_EQ(device_->liveObjectCount(ObjectKind::Surface), 0u);
  // The level surface taken from `a` is still held here, and the list must name just the one
  // texture it belongs to.
  b.reset();
  query.reset();
  EXPECT_EQ(device_->liveObjectsText(), "1 texture, 1 vertex buffer");
}

TEST_F(DiagnosticsTest, ADeviceReleasedWithObjectsAliveNamesThemAndLivesOnUntilTheyGo) {
  // The count is compared with itself later on, not with a fixed number, since others may hold
  // references to the Direct3D object too.
  const uint32_t withDevice = direct3dReferences();
  // A raw pointer keeps the texture alive until the test releases it by hand; a Ref would choose
  // that moment itself.
  Texture* leaked = nullptr;
  ASSERT_EQ(device_->createTexture(4, 4, 1, 0, Format::A8R8G8B8, Pool::Managed, &leaked),
            Result::Ok);
  testing::internal::CaptureStderr();
  // The test gives up its reference and one remains, held on behalf of the live texture. The
  // device therefore still exists, and the Direct3D count below must not have moved.
  EXPECT_EQ(device_->release(), 1u);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("still alive: 1 texture"), std::string::npos) << log;
  EXPECT_EQ(direct3dReferences(), withDevice);
  // The reference is already given up, so the pointer is cleared to keep it from being released a
  // second time.
  device_ = nullptr;
  EXPECT_EQ(leaked->release(), 0u);
  EXPECT_EQ(direct3dReferences(), withDevice - 1);  // the device went with its last object
}

TEST_F(DiagnosticsTest, ObjectsOnlyBoundToTheDeviceDoNotKeepItAlive) {
  const uint32_t withDevice = direct3dReferences();
  {
    // These references end with the inner block, which leaves the device's own bindings as the
    // last holders. If a bound object also kept the device alive, the two would hold each other
    // and neither would ever go.
    Ref<Texture> texture(solidTexture(0xFF00FF00));
    Ref<VertexBuffer> vertices;
    ASSERT_EQ(device_->createVertexBuffer(64, 0, 0, Pool::Managed, vertices.out()), Result::Ok);
    device_->setTexture(0, texture);
    device_->setStreamSource(0, vertices, 0, 16);
  }
  expectDeviceGone(device_);
  EXPECT_EQ(direct3dReferences(), withDevice - 1);
}

// What the layer traced while `call` ran.
template <class Call>
std::string tracedBy(Call call) {
  // GoogleTest allows only one capture of stderr at a time, so `call` must not start one itself.
  testing::internal::CaptureStderr();
  call();
  return testing::internal::GetCapturedStderr();
}

// Lines the layer traced.
int lineCount(const std::string& text) {
  int lines = 0;
  // The search goes on one character after each hit, so it counts occurrences of the prefix. That
  // equals the number of lines as long as no message repeats the prefix inside its text.
  for (size_t at = text.find("gfx: "); at != std::string::npos; at = text.find("gfx: ", at + 1))
    ++lines;
  return lines;
}

TEST_F(DiagnosticsTest, EveryRefusalNamesItsCauseOnce) {
  Ref<Texture> texture(solidTexture(0xFFFFFFFF));
  Ref<VertexBuffer> vertices;
  // With the stride of 16 bound in the table below, these 32 bytes hold two vertices.
  ASSERT_EQ(device_->createVertexBuffer(32, 0, 0, Pool::Managed, vertices.out()), Result::Ok);
  Ref<Surface> target;
  ASSERT_EQ(device_->createRenderTarget(4, 4, Format::A8R8G8B8, 0, 0, false, target.out()),
            Result::Ok);
  struct Case {
    const char* name;
    Result expected;
    std::function<Result()> call;
  };
  Texture* noTexture = nullptr;
  Surface* noSurface = nullptr;
  void* noData = nullptr;
  // The rows run in order on one device and some build on earlier ones. The row without a vertex
  // format binds the stream that "draw past the buffer" then uses: a triangle from vertex 1 needs
  // vertices 1 to 3, but only 0 and 1 exist. Moving or removing a row can change the cause that a
  // later one meets.
  const Case cases[] = {
      {"empty texture", Result::InvalidCall,
       [&] {
         return device_->createTexture(0, 4, 1, 0, Format::A8R8G8B8, Pool::Managed, &noTexture);
       }},
      {"depth format as texture", Result::NotAvailable,
       [&] {
         return device_->createTexture(4, 4, 1, 0, Format::D24S8, Pool::Managed, &noTexture);
       }},
      {"render state out of range", Result::InvalidCall,
       [&] { return device_->setRenderState(RenderState::Count, 0); }},
      {"sampler out of range", Result::InvalidCall,
       [&] { return device_->setSamplerState(99, SamplerState::MagFilter, 0); }},
      {"no target 0", Result::InvalidCall, [&] { return device_->setRenderTarget(0, nullptr); }},
      {"unset target read", Result::NotAvailable,
       [&] { return device_->getRenderTarget(3, &noSurface); }},
      {"lock past the end", Result::InvalidCall,
       [&] { return vertices->lock(16, 32, &noData, 0); }},
      {"unlock without lock", Result::InvalidCall, [&] { return vertices->unlock(); }},
      {"lock a level that does not exist", Result::InvalidCall,
       [&] {
         LockedRect locked{};
         return texture->lockRect(5, &locked, nullptr, 0);
       }},
      {"draw with no vertex format", Result::InvalidCall,
       [&] {
         device_->setFVF(0);
         device_->setStreamSource(0, vertices, 0, 16);
         return device_->drawPrimitive(PrimitiveType::TriangleList, 0, 1);
       }},
      {"draw past the buffer", Result::InvalidCall,
       [&] {
         device_->setFVF(kScreenFvf);
         return device_->drawPrimitive(PrimitiveType::TriangleList, 1, 1);
       }},
      {"indexed draw without indices", Result::InvalidCall,
       [&] { return device_->drawIndexedPrimitive(PrimitiveType::TriangleList, 0, 0, 3, 0, 1); }},
      {"copy onto itself", Result::InvalidCall,
       [&] { return device_->stretchRect(target, nullptr, target, nullptr, TextureFilter::None); }},
      {"end scene without begin", Result::InvalidCall, [&] { return device_->endScene(); }},
  };
  for (const Case& c : cases) {
    Result result = Result::Ok;
    // tracedBy hands back only the text, so the result comes out through the captured variable.
    const std::string log = tracedBy([&] { result = c.call(); });
    EXPECT_EQ(result, c.expected) << c.name;
    // No line would mean a silent refusal, and more than one that the same refusal was reported at
    // several levels.
    EXPECT_EQ(lineCount(log), 1) << c.name << ":\n" << log;
  }
}

// OpenGL state changed behind the device's back stands for a stale cache: without the cache,
// each set call and each draw sends its state and constants again, so the frame comes out
// right even though the device already holds every value it is given.
TEST_F(DiagnosticsTest, WithoutTheStateCacheStaleOpenGlStateIsSentAgain) {
  Ref<PixelShader> ps;
  ASSERT_EQ(device_->createPixelShader(constantColorPixel(), ps.out()), Result::Ok);
  ASSERT_NO_FATAL_FAILURE(useClipSpaceVertexShader());
  device_->setPixelShader(ps);
  device_->setStateCacheEnabled(false);
  const float red[4] = {1, 0, 0, 1};
  const float quad[4][4] = {{-1, 1, 0.5f, 1}, {1, 1, 0.5f, 1}, {-1, -1, 0.5f, 1}, {1, -1, 0.5f, 1}};
  clear(0xFF000000);
  ASSERT_EQ(device_->setPixelShaderConstantF(0, red, 1), Result::Ok);
  ASSERT_EQ(device_->drawPrimitiveUP(PrimitiveType::TriangleStrip, 2, quad, 16), Result::Ok);
  // Behind the device's back: the program's register 0 turns blue, blending goes on.
  GLint program = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  // The location of an array is that of its first element, so the write below changes register 0
  // alone.
  const GLint registers = glGetUniformLocation(static_cast<GLuint>(program), "dx9_pc");
  ASSERT_GE(registers, 0);
  glProgramUniform4f(static_cast<GLuint>(program), registers, 0, 0, 1, 1);
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ONE);
  // The device already holds 0 for this state, so a cache would drop the call and leave blending
  // on.
  rs(RenderState::AlphaBlendEnable, 0);
  clear(0xFF00FF00);
  ASSERT_EQ(device_->setPixelShaderConstantF(0, red, 1), Result::Ok);
  ASSERT_EQ(device_->drawPrimitiveUP(PrimitiveType::TriangleStrip, 2, quad, 16), Result::Ok);
  // Red is right only if both the constant and the blend state were sent again. A stale constant
  // alone would give blue, stale blending alone red + green = yellow, and both together blue +
  // green = cyan.
  EXPECT_EQ(pixel(4, 4), 0xFFFF0000u);
}

TEST(FramebufferKeyTest, KeysCompareByFieldsWhateverThePaddingHolds) {
  // The keys are built in raw, suitably aligned storage so that the test decides what the bytes
  // between the fields hold.
  alignas(FramebufferKey) unsigned char a[sizeof(FramebufferKey)], b[sizeof(FramebufferKey)];
  // The two fills differ, so comparing whole objects byte by byte, as memcmp does, would tell
  // equal keys apart wherever there is padding.
  std::memset(a, 0x00, sizeof(a));
  std::memset(b, 0xA5, sizeof(b));
  FramebufferKey* first = new (a) FramebufferKey;
  FramebufferKey* second = new (b) FramebufferKey;
  // Placement-new zeroes the fields; the padding keeps each buffer's bytes.
  first->color[0] = second->color[0] = 3;
  first->depthStencil = second->depthStencil = true;
  EXPECT_TRUE(*first == *second);
  // One differing field is enough to make the keys unequal, even in a colour slot that was not
  // assigned above.
  second->colorLayer[2] = 1;
  EXPECT_FALSE(*first == *second);
}

}  // namespace
}  // namespace gfxtest
