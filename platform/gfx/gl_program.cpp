/*
 * Compiles GLSL stages, links a vertex and a pixel shader into one program and finds out which
 * system uniforms it uses. A failure comes back as 0 or false with the driver's log in the
 * caller's string, after the half-made GL object is deleted. Flat-coloured variants start from the
 * source GL keeps for a compiled shader, which is edited and sent through the normal compile path
 * again. After a link the uniform locations are read first, because the register counts depend on
 * them.
 */
#include "platform/gfx/gl_program.h"

#include <cstring>
#include <vector>

namespace gfx {
namespace {

// Size of a uniform array as the linker kept it (unused tail registers are dropped).
int arraySize(GLuint program, const char* name) {
  const GLuint index = glGetProgramResourceIndex(program, GL_UNIFORM, name);
  // A uniform the linker dropped has no resource index, so the count is 0.
  if (index == GL_INVALID_INDEX) return 0;
  const GLenum property = GL_ARRAY_SIZE;
  GLint size = 0;
  glGetProgramResourceiv(program, GL_UNIFORM, index, 1, &property, 1, nullptr, &size);
  return size;
}

}  // namespace

GLuint compileShader(shadercc::Stage stage, const std::string& source, std::string& log) {
  GLuint shader =
      glCreateShader(stage == shadercc::Stage::Vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
  const char* text = source.c_str();
  const GLint length = static_cast<GLint>(source.size());
  glShaderSource(shader, 1, &text, &length);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok) return shader;
  GLint size = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &size);
  // The length GL reports includes the terminating zero; at least one zero byte keeps the text
  // readable when there is no log.
  std::vector<char> text2(static_cast<size_t>(size > 0 ? size : 1), '\0');
  glGetShaderInfoLog(shader, static_cast<GLsizei>(text2.size()), nullptr, text2.data());
  log = text2.data();
  glDeleteShader(shader);
  return 0;
}

GLuint compileFlatColours(shadercc::Stage stage, GLuint shader, std::string& log) {
  GLint size = 0;
  glGetShaderiv(shader, GL_SHADER_SOURCE_LENGTH, &size);
  std::vector<char> text(static_cast<size_t>(size > 0 ? size : 1), '\0');
  glGetShaderSource(shader, static_cast<GLsizei>(text.size()), nullptr, text.data());
  std::string source = text.data();
  // The search text ends with the direction and type, and "flat " goes in just before them:
  // "layout(location = 10) out vec4" becomes "layout(location = 10) flat out vec4". A location the
  // stage does not declare is passed over.
  const char* direction = stage == shadercc::Stage::Vertex ? "out vec4" : "in vec4";
  for (int location : {10, 11}) {
    const std::string declaration =
        "layout(location = " + std::to_string(location) + ") " + direction;
    const size_t at = source.find(declaration);
    if (at != std::string::npos)
      source.insert(at + declaration.size() - std::strlen(direction), "flat ");
  }
  return compileShader(stage, source, log);
}

bool linkProgram(GLuint vertexShader, GLuint pixelShader, LinkedProgram& p, std::string& log) {
  p.program = glCreateProgram();
  glAttachShader(p.program, vertexShader);
  glAttachShader(p.program, pixelShader);
  glLinkProgram(p.program);
  // The linked program keeps its own executable, so the shaders can be detached and used again in
  // other pairs.
  glDetachShader(p.program, vertexShader);
  glDetachShader(p.program, pixelShader);
  GLint ok = GL_FALSE;
  glGetProgramiv(p.program, GL_LINK_STATUS, &ok);
  if (!ok) {
    GLint size = 0;
    glGetProgramiv(p.program, GL_INFO_LOG_LENGTH, &size);
    std::vector<char> text(static_cast<size_t>(size > 0 ? size : 1), '\0');
    glGetProgramInfoLog(p.program, static_cast<GLsizei>(text.size()), nullptr, text.data());
    log = text.data();
    glDeleteProgram(p.program);
    p.program = 0;
    return false;
  }
  using shadercc::SystemUniform;
  for (int id = 0; id < static_cast<int>(SystemUniform::Count); ++id)
    p.location[id] =
        glGetUniformLocation(p.program, shadercc::uniformName(static_cast<SystemUniform>(id)));
  // GL lists an array uniform under its first element, hence the "[0]".
  const auto registers = [&](SystemUniform file) {
    return p.at(file) >= 0
               ? arraySize(p.program, (std::string(shadercc::uniformName(file)) + "[0]").c_str())
               : 0;
  };
  p.vcCount = registers(SystemUniform::VertexConstants);
  p.pcCount = registers(SystemUniform::PixelConstants);
  return true;
}

}  // namespace gfx
