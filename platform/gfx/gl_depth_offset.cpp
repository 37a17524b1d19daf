/*
 * Finds how far one polygon offset unit moves a depth value, by drawing a triangle at a known
 * depth with a known offset and reading the result. The public lookup tries the compile cache
 * first and measures only when no usable value is kept. Both paths accept only results above 0 and
 * below 0.001. An OpenGL context must be current, as the cache request itself is built from its
 * strings.
 */
#include "platform/gfx/gl_depth_offset.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/gfx/gl_program.h"
#include "platform/shader/compile_cache.h"

namespace gfx {
namespace {

// One triangle covering the pixel, at depth 0.5.
const char* const kVertexGlsl =
    "#version 450\n"
    "void main() {\n"
    "  vec2 corner = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);\n"
    "  gl_Position = vec4(corner, 0.5, 1.0);\n"
    "}\n";
// No colour is needed: the depth comes from the rasteriser, offset included.
const char* const kPixelGlsl = "#version 450\nvoid main() {}\n";

// Many units at once make the shift large against rounding, yet keep it in range: at a step of
// 2^-16 it is 0.0625, so 0.5 becomes 0.5625.
constexpr float kProbeUnits = 4096.0f;

}  // namespace

float measureDepthOffsetUnit(GLenum depthFormat, int depthBits) {
  // One step of a depthBits-wide integer format: 16 bits give 2^-16, about 0.0000153.
  const float fallback = std::ldexp(1.0f, -depthBits);
  std::string log;
  const GLuint vs = compileShader(shadercc::Stage::Vertex, kVertexGlsl, log);
  const GLuint ps = compileShader(shadercc::Stage::Pixel, kPixelGlsl, log);
  LinkedProgram program;
  const bool linked = vs && ps && linkProgram(vs, ps, program, log);
  // The linked program keeps its own executable, so the shaders can go whether or not linking
  // succeeded.
  if (vs) glDeleteShader(vs);
  if (ps) glDeleteShader(ps);
  if (!linked) return fallback;

  GLuint texture = 0, framebuffer = 0, vertexArray = 0;
  glCreateTextures(GL_TEXTURE_2D, 1, &texture);
  glTextureStorage2D(texture, 1, depthFormat, 1, 1);
  glCreateFramebuffers(1, &framebuffer);
  // A combined format must be attached to both points at once.
  const bool stencil = depthFormat == GL_DEPTH24_STENCIL8;
  glNamedFramebufferTexture(
      framebuffer, stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT, texture, 0);
  // The framebuffer has no colour image, so drawing and reading colour are turned off.
  glNamedFramebufferDrawBuffer(framebuffer, GL_NONE);
  glNamedFramebufferReadBuffer(framebuffer, GL_NONE);
  glCreateVertexArrays(1, &vertexArray);

  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glViewport(0, 0, 1, 1);
  glDepthRangef(0.0f, 1.0f);
  // Scissoring or culling left on by earlier work could discard the triangle.
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_CULL_FACE);
  // OpenGL writes depth only while the depth test is enabled, hence a test that passes everything.
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_ALWAYS);
  glDepthMask(GL_TRUE);
  glEnable(GL_POLYGON_OFFSET_FILL);
  // The slope factor is 0, so the shift comes from the units alone.
  glPolygonOffset(0.0f, kProbeUnits);
  glUseProgram(program.program);
  glBindVertexArray(vertexArray);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  // If the read fails and leaves this untouched, the unit works out as 0 and the fallback is
  // returned.
  float depth = 0.5f;
  glReadPixels(0, 0, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);

  glBindVertexArray(0);
  glUseProgram(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteVertexArrays(1, &vertexArray);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteTextures(1, &texture);
  glDeleteProgram(program.program);

  // A depth of 0.5625 gives 0.0625 / 4096 = 2^-16.
  const float unit = (depth - 0.5f) / kProbeUnits;
  // A unit is a small positive step; anything else means the probe did not work.
  return unit > 0.0f && unit < 0.001f ? unit : fallback;
}

namespace {

std::string glText(GLenum name) {
  const auto* text = reinterpret_cast<const char*>(glGetString(name));
  return text ? text : "";
}

}  // namespace

float depthOffsetUnit(GLenum depthFormat, int depthBits) {
  // The driver's strings are part of the request, so a changed driver or renderer measures afresh.
  // depthBits is left out because it only shapes the fallback, which is not stored.
  const std::string request = "depth offset unit\n" + glText(GL_VENDOR) + "\n" +
                              glText(GL_RENDERER) + "\n" + glText(GL_VERSION) + "\n" +
                              std::to_string(depthFormat);
  shadercc::CompileCache& cache = shadercc::CompileCache::instance();
  std::string kept;
  if (cache.find(request, kept)) {
    // Text that is not a number parses as 0, fails the range test and leads to a new measurement.
    const float unit = std::strtof(kept.c_str(), nullptr);
    if (unit > 0.0f && unit < 0.001f) return unit;
  }
  const float unit = measureDepthOffsetUnit(depthFormat, depthBits);
  // A fallback is not a measurement: the next device measures again.
  if (unit != std::ldexp(1.0f, -depthBits)) {
    char text[32];
    // Nine significant digits bring a float back exactly.
    std::snprintf(text, sizeof(text), "%.9g", double(unit));
    cache.store(request, text, {});
  }
  return unit;
}

}  // namespace gfx
