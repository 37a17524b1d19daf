#include "platform/gfx/gl_program.h"

#include <cstring>
#include <vector>

namespace gfx {
namespace {

// Size of a uniform array as the linker kept it (unused tail registers are dropped).
int arraySize(GLuint program, const char* name) {
  const GLuint index = glGetProgramResourceIndex(program, GL_UNIFORM, name);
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
  const GLuint g = p.program;
  p.vc = glGetUniformLocation(g, "dx9_vc");
  p.pc = glGetUniformLocation(g, "dx9_pc");
  p.vcCount = p.vc >= 0 ? arraySize(g, "dx9_vc[0]") : 0;
  p.pcCount = p.pc >= 0 ? arraySize(g, "dx9_pc[0]") : 0;
  p.pixelOffset = glGetUniformLocation(g, "dx9_pixelOffset");
  p.clipPlane = glGetUniformLocation(g, "dx9_clipPlane");
  p.alphaTest = glGetUniformLocation(g, "dx9_alphaTest");
  p.fog = glGetUniformLocation(g, "dx9_fog");
  p.fogColor = glGetUniformLocation(g, "dx9_fogColor");
  p.worldViewProj = glGetUniformLocation(g, "ff_worldViewProj");
  p.world = glGetUniformLocation(g, "ff_world");
  p.screen = glGetUniformLocation(g, "ff_screen");
  p.emissive = glGetUniformLocation(g, "ff_materialEmissive");
  p.materialAmbient = glGetUniformLocation(g, "ff_materialAmbient");
  p.materialDiffuse = glGetUniformLocation(g, "ff_materialDiffuse");
  p.ambient = glGetUniformLocation(g, "ff_ambient");
  p.textureFactor = glGetUniformLocation(g, "ff_textureFactor");
  p.bumpMat = glGetUniformLocation(g, "ff_bumpMat");
  return true;
}

}  // namespace gfx
