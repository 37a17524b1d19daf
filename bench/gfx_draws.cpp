// 10,000 draws of a small mesh per frame, with a render-state change and a constant upload
// between draws: through the graphics device, and the same frame in plain OpenGL. The device's
// frame is also drawn with the C library's initial allocator thresholds, to show what the
// layer's start-up tuning gains.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gfx/device.h"
#include "platform/gfx/direct3d.h"
#include "platform/system/allocator.h"

namespace {

using namespace gfx;

// Draws the same frame by two routes, through the device and by direct OpenGL calls, using one
// mesh and one pair of shader sources for both. Scene opens the device and its resources; the
// plain run opens it too, but only to have a current context. Each draw toggles blending and
// uploads a new offset, so there is state to change every time. Each frame ends in glFinish, which
// makes the timing include the completed drawing.
constexpr int kDraws = 10000;
constexpr int kTriangles = 8;

// The plain OpenGL run never sets dx9_clipPlane or dx9_pixelOffset. Uniforms start at zero after
// linking, so there the clip distances are 0, which cuts nothing away, and the position is not
// shifted.
const char* const kVertexGlsl =
    "#version 450\n"
    "uniform vec4 dx9_vc[256];\nuniform vec4 dx9_clipPlane[6];\nuniform vec2 dx9_pixelOffset;\n"
    "out float gl_ClipDistance[6];\n"
    "layout(location = 0) in vec4 pos;\n"
    "void main() {\n"
    "  gl_Position = vec4(pos.xy * 0.05 + dx9_vc[0].xy, 0.5, 1.0);\n"
    "  for (int i = 0; i < 6; ++i) gl_ClipDistance[i] = dot(gl_Position, dx9_clipPlane[i]);\n"
    "  gl_Position.xy += dx9_pixelOffset * gl_Position.w;\n"
    "}\n";
const char* const kPixelGlsl =
    "#version 450\nuniform vec4 dx9_pc[224];\nlayout(location = 0) out vec4 c;\n"
    "void main() { c = dx9_pc[0]; }\n";

// Puts a header of "//!" lines before the GLSL. Each line in extra must end with its own newline,
// because "//! end" is appended straight after it.
std::string codeText(const char* stage, const char* profile, const char* extra, const char* glsl) {
  return std::string("//! qarvel-program 1\n//! stage ") + stage + "\n//! profile " + profile +
         "\n" + extra + "//! end\n" + glsl;
}

// Lays the triangles out four to a row: triangle 5 has its first corner at (1, 1), then (2, 1) and
// (1, 2). Each vertex is four floats, hence the stride of 16 in both runs; the vertex shader reads
// only x and y.
std::vector<float> mesh() {
  std::vector<float> vertices;
  for (int t = 0; t < kTriangles; ++t) {
    const float x = static_cast<float>(t % 4), y = static_cast<float>(t / 4);
    const float corners[3][2] = {{x, y}, {x + 1, y}, {x, y + 1}};
    for (const auto& c : corners) vertices.insert(vertices.end(), {c[0], c[1], 0.0f, 1.0f});
  }
  return vertices;
}

struct Scene {
  Direct3D* d3d = nullptr;
  Device* device = nullptr;
  VertexBuffer* vb = nullptr;
  VertexDeclaration* declaration = nullptr;
  VertexShader* vs = nullptr;
  PixelShader* ps = nullptr;

  bool open() {
    d3d = createDirect3D();
    if (!d3d) return false;
    PresentParameters pp;
    pp.backBufferWidth = pp.backBufferHeight = 64;
    if (failed(d3d->createDevice(0, DeviceType::Hal, nullptr, CreateFlags::HardwareVertexProcessing,
                                 &pp, &device)))
      return false;
    const std::vector<float> vertices = mesh();
    // 8 triangles of 3 vertices at 16 bytes each make 384 bytes.
    const uint32_t bytes = static_cast<uint32_t>(vertices.size() * sizeof(float));
    device->createVertexBuffer(bytes, Usage::WriteOnly, 0, Pool::Managed, &vb);
    void* data = nullptr;
    vb->lock(0, 0, &data, 0);
    std::memcpy(data, vertices.data(), bytes);
    vb->unlock();
    const VertexElement elements[] = {
        {0, 0, DeclType::Float4, DeclMethod::Default, DeclUsage::Position, 0}, declEnd()};
    device->createVertexDeclaration(elements, &declaration);
    device->createVertexShader(
        codeText("vertex", "vs_3_0", "//! input 0 POSITION0\n//! const c 0 256\n", kVertexGlsl),
        &vs);
    device->createPixelShader(codeText("pixel", "ps_3_0", "//! const c 0 224\n", kPixelGlsl), &ps);
    return vs && ps;
  }
  // The device goes after the objects created from it, and d3d after the device.
  void close() {
    safeRelease(vs);
    safeRelease(ps);
    safeRelease(declaration);
    safeRelease(vb);
    safeRelease(device);
    safeRelease(d3d);
  }
};

// Body shared by the tuned and untuned benchmarks, so that the allocator thresholds are the only
// difference between them.
void drawThroughDevice(benchmark::State& state) {
  Scene scene;
  if (!scene.open()) {
    state.SkipWithError("no device");
    return;
  }
  Device* device = scene.device;
  device->setRenderState(RenderState::ZEnable, 0);
  device->setRenderState(RenderState::CullMode, static_cast<uint32_t>(CullMode::None));
  device->setVertexDeclaration(scene.declaration);
  device->setVertexShader(scene.vs);
  device->setPixelShader(scene.ps);
  device->setStreamSource(0, scene.vb, 0, 16);
  const float color[4] = {1, 1, 1, 1};
  device->setPixelShaderConstantF(0, color, 1);
  for (auto _ : state) {
    device->clear(0, nullptr, ClearFlags::Target, 0, 1, 0);
    for (int i = 0; i < kDraws; ++i) {
      // x runs from -0.9 to 0.9 and y from -0.9 to 0.6. As 37 and 31 have no common factor, a pair
      // returns only after 1147 draws, so consecutive uploads always differ.
      const float offset[4] = {(i % 37) * 0.05f - 0.9f, (i % 31) * 0.05f - 0.9f, 0, 0};
      // Odd draws blend and even ones do not. The last draw of a frame is odd and the next frame
      // starts even, so the state changes across frames too.
      device->setRenderState(RenderState::AlphaBlendEnable, i & 1);
      device->setVertexShaderConstantF(0, offset, 1);
      device->drawPrimitive(PrimitiveType::TriangleList, 0, kTriangles);
    }
    glFinish();
  }
  state.SetItemsProcessed(state.iterations() * kDraws);
  // Drop the device's bindings before close releases the objects they refer to.
  device->setVertexShader(nullptr);
  device->setPixelShader(nullptr);
  device->setVertexDeclaration(nullptr);
  device->setStreamSource(0, nullptr, 0, 0);
  scene.close();
}

void BM_DrawsThroughDeviceUntunedAllocator(benchmark::State& state) {
  // glibc starts with 128 KiB for both thresholds.
  const size_t initialThreshold = 128 * 1024;
  sys::tuneAllocator(initialThreshold, initialThreshold);
  drawThroughDevice(state);
  // The thresholds outlive this function, so the call without arguments puts the default tuning
  // back for the benchmarks that run later in the same process.
  sys::tuneAllocator();
}

void BM_DrawsThroughDevice(benchmark::State& state) { drawThroughDevice(state); }

GLuint compile(GLenum stage, const char* source) {
  GLuint shader = glCreateShader(stage);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  return shader;
}

void BM_DrawsInPlainOpenGL(benchmark::State& state) {
  // The device only provides the context; everything below is plain OpenGL.
  Scene scene;
  if (!scene.open()) {
    state.SkipWithError("no device");
    return;
  }
  // A separate 64 x 64 target, the same size as the back buffer Scene asks for, so both runs fill
  // a similar number of pixels.
  GLuint fbo = 0, color = 0;
  glCreateTextures(GL_TEXTURE_2D, 1, &color);
  glTextureStorage2D(color, 1, GL_RGBA8, 64, 64);
  glCreateFramebuffers(1, &fbo);
  glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, color, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glViewport(0, 0, 64, 64);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_SCISSOR_TEST);
  GLuint program = glCreateProgram();
  const GLuint vs = compile(GL_VERTEX_SHADER, kVertexGlsl),
               ps = compile(GL_FRAGMENT_SHADER, kPixelGlsl);
  glAttachShader(program, vs);
  glAttachShader(program, ps);
  glLinkProgram(program);
  glUseProgram(program);
  // The location of the array's name is that of its element 0, the only element the shader reads
  // and the loop writes.
  const GLint vc = glGetUniformLocation(program, "dx9_vc");
  // glUniform calls act on the program in use, so this has to follow glUseProgram.
  glUniform4f(glGetUniformLocation(program, "dx9_pc"), 1, 1, 1, 1);
  const std::vector<float> vertices = mesh();
  GLuint buffer = 0, vao = 0;
  glCreateBuffers(1, &buffer);
  glNamedBufferData(buffer, static_cast<GLsizeiptr>(vertices.size() * sizeof(float)),
                    vertices.data(), GL_STATIC_DRAW);
  glCreateVertexArrays(1, &vao);
  glEnableVertexArrayAttrib(vao, 0);
  glVertexArrayAttribFormat(vao, 0, 4, GL_FLOAT, GL_FALSE, 0);
  glVertexArrayAttribBinding(vao, 0, 0);
  glVertexArrayVertexBuffer(vao, 0, buffer, 0, 16);
  glBindVertexArray(vao);
  // One and zero make blending write the source color unchanged: switching GL_BLEND costs a state
  // change but leaves the picture the same.
  glBlendFunc(GL_ONE, GL_ZERO);
  for (auto _ : state) {
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    for (int i = 0; i < kDraws; ++i) {
      // Must stay the same formula as in drawThroughDevice, or the two runs would no longer draw
      // the same frame.
      const float offset[4] = {(i % 37) * 0.05f - 0.9f, (i % 31) * 0.05f - 0.9f, 0, 0};
      if (i & 1)
        glEnable(GL_BLEND);
      else
        glDisable(GL_BLEND);
      glUniform4fv(vc, 1, offset);
      glDrawArrays(GL_TRIANGLES, 0, kTriangles * 3);
    }
    glFinish();
  }
  state.SetItemsProcessed(state.iterations() * kDraws);
  glBindVertexArray(0);
  glDeleteVertexArrays(1, &vao);
  glDeleteBuffers(1, &buffer);
  // The program is still current, so OpenGL only marks it for deletion until it stops being so;
  // its attached shaders wait for it in the same way.
  glDeleteProgram(program);
  glDeleteShader(vs);
  glDeleteShader(ps);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
  glDeleteTextures(1, &color);
  // Last, because the OpenGL deletions above need the context that the device provides.
  scene.close();
}

// The final 0 keeps a value already set in the environment, so another video driver can be chosen
// from outside.
void initVideo() { setenv("SDL_VIDEODRIVER", "offscreen", 0); }

// Setup runs before the benchmark function, so the variable is in place by the time Scene creates
// the device.
BENCHMARK(BM_DrawsThroughDeviceUntunedAllocator)
    ->Unit(benchmark::kMillisecond)
    ->Setup([](const benchmark::State&) { initVideo(); });
BENCHMARK(BM_DrawsThroughDevice)->Unit(benchmark::kMillisecond)->Setup([](const benchmark::State&) {
  initVideo();
});
BENCHMARK(BM_DrawsInPlainOpenGL)->Unit(benchmark::kMillisecond)->Setup([](const benchmark::State&) {
  initVideo();
});

}  // namespace
