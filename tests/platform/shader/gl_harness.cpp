/*
 * Compiles generated GLSL, draws triangles with it in a hidden SDL window's OpenGL context and
 * reads the pixels back. Setters only record registers, alpha test and fog on the CPU; drawInto
 * uploads them at each draw, so they can be set before or after link. Textures are the exception:
 * they go to their unit at once and stay there until reset. This state lives in one shared harness
 * and carries over from draw to draw, so a test that needs defaults calls reset first. Fetch the
 * harness through instance before other GL work, since that call makes the context current.
 */
#include "gl_harness.h"

#include "platform/shader/system_uniforms.h"

namespace shadertest {
namespace {

// Returns a shader the caller must delete, or 0 with `log` filled. On success `log` is left
// untouched, which is why compileStage can return it as its result. The log is cut at 4095
// characters plus the terminator.
unsigned compileShaderObject(GLenum kind, const std::string& source, std::string& log) {
  const unsigned shader = glCreateShader(kind);
  const char* text = source.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char buffer[4096] = {};
    glGetShaderInfoLog(shader, sizeof buffer, nullptr, buffer);
    log = buffer;
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

GLenum stageKind(const shadercc::ProgramText& program) {
  return program.stage == shadercc::Stage::Vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER;
}

void setRegisters(unsigned program, const char* name,
                  const std::map<int, std::array<float, 4>>& regs) {
  for (const auto& entry : regs) {
    const std::string element = std::string(name) + "[" + std::to_string(entry.first) + "]";
    const GLint location = glGetUniformLocation(program, element.c_str());
    // The location is -1 when the program has no such active element, for example when the linker
    // dropped an unused register, so a test may set registers its shader never reads. glUniform4fv
    // writes to the current program, so glUseProgram must come first.
    if (location >= 0) glUniform4fv(location, 1, entry.second.data());
  }
}

void setVec4(unsigned program, const char* name, const std::array<float, 4>& value) {
  const GLint location = glGetUniformLocation(program, name);
  if (location >= 0) glUniform4fv(location, 1, value.data());
}

}  // namespace

GlHarness& GlHarness::instance() {
  static GlHarness harness;
  // A graphics device made and destroyed in between leaves no context current.
  if (harness.context_) SDL_GL_MakeCurrent(harness.window_, harness.context_);
  return harness;
}

// Each failed step returns early and leaves context_ null, which ready() reports.
GlHarness::GlHarness() {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  window_ = SDL_CreateWindow("shader tests", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (!window_) return;
  context_ = SDL_GL_CreateContext(window_);
  // With an upper-left origin, clip y = +1 lands on window row 0, so glReadPixels delivers the top
  // row first. Clip depth runs from 0 to 1 instead of -1 to 1.
  if (context_) glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
}

std::string GlHarness::compileStage(const shadercc::ProgramText& program) {
  std::string log;
  const unsigned shader = compileShaderObject(stageKind(program), program.glsl, log);
  if (shader) glDeleteShader(shader);
  return log;
}

// The caller owns the returned program; reset does not delete it.
unsigned GlHarness::link(const shadercc::ProgramText& vertex, const shadercc::ProgramText& pixel,
                         std::string& log) {
  const unsigned vs = compileShaderObject(GL_VERTEX_SHADER, vertex.glsl, log);
  if (!vs) return 0;
  const unsigned ps = compileShaderObject(GL_FRAGMENT_SHADER, pixel.glsl, log);
  if (!ps) {
    glDeleteShader(vs);
    return 0;
  }
  const unsigned program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, ps);
  glLinkProgram(program);
  // An attached shader is only marked for deletion here and lives as long as the program holds it.
  glDeleteShader(vs);
  glDeleteShader(ps);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    char buffer[4096] = {};
    glGetProgramInfoLog(program, sizeof buffer, nullptr, buffer);
    log = buffer;
    glDeleteProgram(program);
    return 0;
  }
  return program;
}

// With first = 4 and rows = 3, register 4 gets (1,0,0,0), 5 gets (0,1,0,0) and 6 gets (0,0,1,0).
// `rows` must not exceed 4, the size of `value`.
void GlHarness::setVertexIdentity(int first, int rows) {
  for (int row = 0; row < rows; ++row) {
    std::array<float, 4> value{0, 0, 0, 0};
    value[row] = 1;
    setVertexRegister(first + row, value);
  }
}

// Takes ownership of the texture. Rebinding a unit keeps the earlier texture in the list until
// reset.
void GlHarness::bindFilled(int unit, unsigned texture) {
  glTextureParameteri(texture, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTextureParameteri(texture, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glBindTextureUnit(unit, texture);
  textures_.push_back(texture);
}

// `rgba` must hold at least width * height * 4 bytes, as GL reads that many without knowing the
// vector's size.
void GlHarness::bindTexture2D(int unit, int width, int height,
                              const std::vector<unsigned char>& rgba) {
  unsigned texture = 0;
  glCreateTextures(GL_TEXTURE_2D, 1, &texture);
  glTextureStorage2D(texture, 1, GL_RGBA8, width, height);
  glTextureSubImage2D(texture, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  bindFilled(unit, texture);
}

void GlHarness::bindTextureCube(int unit,
                                const std::array<std::array<unsigned char, 4>, 6>& faces) {
  unsigned texture = 0;
  glCreateTextures(GL_TEXTURE_CUBE_MAP, 1, &texture);
  glTextureStorage2D(texture, 1, GL_RGBA8, 1, 1);
  for (int face = 0; face < 6; ++face)
    glTextureSubImage3D(texture, 0, 0, 0, face, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                        faces[face].data());
  bindFilled(unit, texture);
}

void GlHarness::bindTexture3D(int unit, int size, const std::vector<unsigned char>& rgba) {
  unsigned texture = 0;
  glCreateTextures(GL_TEXTURE_3D, 1, &texture);
  glTextureStorage3D(texture, 1, GL_RGBA8, size, size, size);
  // Texels run along x first, then y, then slice, for size * size * size * 4 bytes in total.
  glTextureSubImage3D(texture, 0, 0, 0, 0, size, size, size, GL_RGBA, GL_UNSIGNED_BYTE,
                      rgba.data());
  bindFilled(unit, texture);
}

void GlHarness::reset() {
  vc_.clear();
  pc_.clear();
  // Must match the initial value of alphaTest_ in the class, so a reset harness behaves like a new
  // one.
  alphaTest_ = {8, 0, 0, 0};
  fog_ = {0, 0, 0, 0};
  fogColor_ = {0, 0, 0, 0};
  if (!textures_.empty()) glDeleteTextures(static_cast<int>(textures_.size()), textures_.data());
  textures_.clear();
}

std::vector<Pixel> GlHarness::draw(unsigned program, const std::vector<Attribute>& attributes,
                                   int vertexCount, int size) {
  std::vector<unsigned char> bytes(size * size * 4);
  drawInto(program, attributes, vertexCount, size, GL_RGBA8, GL_UNSIGNED_BYTE, bytes.data());
  std::vector<Pixel> pixels(size * size);
  // Pixels are row by row: at size 8, i = 9 is row 1, column 1, taken from bytes 36 to 39.
  for (int i = 0; i < size * size; ++i)
    pixels[i] = {bytes[i * 4], bytes[i * 4 + 1], bytes[i * 4 + 2], bytes[i * 4 + 3]};
  return pixels;
}

std::vector<std::array<float, 4>> GlHarness::drawFloat(unsigned program,
                                                       const std::vector<Attribute>& attributes,
                                                       int vertexCount, int size) {
  std::vector<std::array<float, 4>> pixels(size * size);
  // The arrays lie contiguously, so GL writes four floats straight into each pixel. Values outside
  // 0 to 1 survive in this format.
  drawInto(program, attributes, vertexCount, size, GL_RGBA32F, GL_FLOAT, pixels.data());
  return pixels;
}

// `out` must have room for size * size RGBA texels of `type`. The target has no depth attachment,
// so later triangles overwrite earlier ones.
void GlHarness::drawInto(unsigned program, const std::vector<Attribute>& attributes,
                         int vertexCount, int size, GLenum format, GLenum type, void* out) {
  unsigned colour = 0, framebuffer = 0, vao = 0;
  glCreateTextures(GL_TEXTURE_2D, 1, &colour);
  glTextureStorage2D(colour, 1, format, size, size);
  glCreateFramebuffers(1, &framebuffer);
  glNamedFramebufferTexture(framebuffer, GL_COLOR_ATTACHMENT0, colour, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glViewport(0, 0, size, size);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glUseProgram(program);
  using shadercc::SystemUniform;
  using shadercc::uniformName;
  setRegisters(program, uniformName(SystemUniform::VertexConstants), vc_);
  setRegisters(program, uniformName(SystemUniform::PixelConstants), pc_);
  // The dot product of this plane with a position is its w, for example 1 for the vertices of
  // fullScreenPositions.
  const std::array<float, 4> noClip{0, 0, 0, 1};
  for (int i = 0; i < 6; ++i) {
    const std::string name =
        std::string(uniformName(SystemUniform::ClipPlanes)) + "[" + std::to_string(i) + "]";
    const GLint location = glGetUniformLocation(program, name.c_str());
    if (location >= 0) glUniform4fv(location, 1, noClip.data());
  }
  setVec4(program, uniformName(SystemUniform::AlphaTest), alphaTest_);
  setVec4(program, uniformName(SystemUniform::Fog), fog_);
  setVec4(program, uniformName(SystemUniform::FogColor), fogColor_);
  glCreateVertexArrays(1, &vao);
  glBindVertexArray(vao);
  std::vector<unsigned> buffers(attributes.size());
  for (size_t i = 0; i < attributes.size(); ++i) {
    glCreateBuffers(1, &buffers[i]);
    glNamedBufferData(buffers[i], attributes[i].values.size() * sizeof(float),
                      attributes[i].values.data(), GL_STATIC_DRAW);
    // glVertexAttribPointer captures the buffer bound at that moment, so the bind has to precede
    // it. Stride 0 means tightly packed, so each stream needs vertexCount * components floats.
    glBindBuffer(GL_ARRAY_BUFFER, buffers[i]);
    glEnableVertexAttribArray(attributes[i].location);
    glVertexAttribPointer(attributes[i].location, attributes[i].components, GL_FLOAT, GL_FALSE, 0,
                          nullptr);
  }
  glDrawArrays(GL_TRIANGLES, 0, vertexCount);
  // Reads from the framebuffer bound above and waits for the draw to finish, so everything can be
  // deleted afterwards.
  glReadPixels(0, 0, size, size, GL_RGBA, type, out);
  glDeleteBuffers(static_cast<int>(buffers.size()), buffers.data());
  glDeleteVertexArrays(1, &vao);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteTextures(1, &colour);
}

// Six vertices, so pass a vertexCount of 6. The triangles share the diagonal from top right to
// bottom left, and z = 0.5 sits midway in the 0 to 1 depth range.
Attribute fullScreenPositions() {
  return {0, 4, {-1, 1, 0.5f, 1, 1, 1,  0.5f, 1, -1, -1, 0.5f, 1,
                 1,  1, 0.5f, 1, 1, -1, 0.5f, 1, -1, -1, 0.5f, 1}};
}

}  // namespace shadertest
