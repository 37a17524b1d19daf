#include "platform/gfx/gl_present_pass.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/gfx/gl_program.h"
#include "platform/gfx/trace.h"

namespace gfx {
namespace {

// One triangle over the whole viewport; every clip distance is written, so that the user clip
// planes the device may have enabled clip nothing.
const char* const kVertexSource = R"(#version 450 core
out gl_PerVertex {
  vec4 gl_Position;
  float gl_ClipDistance[6];
};
void main() {
  gl_Position = vec4(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID & 2) * 2 - 1), 0.0, 1.0);
  for (int i = 0; i < 6; ++i) gl_ClipDistance[i] = 1.0;
}
)";

// The texel under each window pixel is origin + pixel centre * scale, in texels (a negative y
// scale turns the rows over). The copy of the same size takes that texel; the stretched copy
// filters, inside the frame's area only: no colour from beyond its edges bleeds in. Apart,
// the copy Mesa's rasteriser compiles for the usual present is a small one.
const char* const kPixelSources[PresentPass::kKinds] = {
    R"(#version 450 core
layout(binding = 16) uniform sampler2D frame;
layout(location = 0) uniform vec4 mapping;
layout(location = 0) out vec4 colour;
void main() {
  colour = texelFetch(frame, ivec2(floor(mapping.xy + gl_FragCoord.xy * mapping.zw)), 0);
}
)",
    R"(#version 450 core
layout(binding = 16) uniform sampler2D frame;
layout(location = 0) uniform vec4 mapping;
layout(location = 1) uniform vec4 area;
layout(location = 0) out vec4 colour;
void main() {
  vec2 at = clamp(mapping.xy + gl_FragCoord.xy * mapping.zw, area.xy, area.zw);
  colour = texture(frame, at / vec2(textureSize(frame, 0)));
}
)"};

constexpr GLint kMappingLocation = 0, kAreaLocation = 1;
static_assert(PresentPass::kUnit == 16, "the pixel programs' sampler binding names the unit");

// Sends a vec4 uniform unless the program holds that value already.
void send(GLuint program, GLint location, float (&held)[4], const float (&value)[4]) {
  if (std::memcmp(held, value, sizeof(held)) == 0) return;
  glProgramUniform4fv(program, location, 1, value);
  std::memcpy(held, value, sizeof(held));
}

}  // namespace

PresentPass::~PresentPass() {
  for (const Program& program : programs_) glDeleteProgram(program.name);
  glDeleteVertexArrays(1, &vertexArray_);
  glDeleteSamplers(1, &sampler_);
}

bool PresentPass::build(Kind kind) {
  Program& program = programs_[kind];
  if (program.name || program.failed) return program.name != 0;
  std::string log;
  const GLuint vertex = compileShader(shadercc::Stage::Vertex, kVertexSource, log);
  const GLuint pixel = vertex ? compileShader(shadercc::Stage::Pixel, kPixelSources[kind], log) : 0;
  LinkedProgram linked;
  program.failed = !(pixel && linkProgram(vertex, pixel, linked, log));
  glDeleteShader(vertex);
  glDeleteShader(pixel);
  if (program.failed) {
    trace("present: a copy program does not build, frames are blitted: " + log);
    return false;
  }
  program.name = linked.program;
  if (!vertexArray_) {
    glCreateVertexArrays(1, &vertexArray_);
    glCreateSamplers(1, &sampler_);
    glSamplerParameteri(sampler_, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glSamplerParameteri(sampler_, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // No one else uses the unit: its sampler stays.
    glBindSampler(kUnit, sampler_);
  }
  return true;
}

bool PresentPass::draw(GLuint texture, const Rect& from, const Rect& to, int32_t targetHeight) {
  const bool sameSize =
      from.right - from.left == to.right - to.left && from.bottom - from.top == to.bottom - to.top;
  const Kind kind = sameSize ? Fetch : Filter;
  if (!build(kind)) return false;
  if (from.right == from.left || from.bottom == from.top || to.right == to.left ||
      to.bottom == to.top)
    return true;  // nothing to copy, as a blit of an empty area
  Program& program = programs_[kind];
  const float scaleX = float(from.right - from.left) / float(to.right - to.left);
  const float scaleY = float(from.bottom - from.top) / float(to.bottom - to.top);
  // Window row y (from the bottom) shows source row
  // from.top + (targetHeight - to.top - y) * scaleY.
  send(program.name, kMappingLocation, program.mapping,
       {float(from.left) - float(to.left) * scaleX,
        float(from.top) + float(targetHeight - to.top) * scaleY, scaleX, -scaleY});
  // The centres of the area's outer texels.
  if (kind == Filter)
    send(program.name, kAreaLocation, program.area,
         {float(std::min(from.left, from.right)) + 0.5f,
          float(std::min(from.top, from.bottom)) + 0.5f,
          float(std::max(from.left, from.right)) - 0.5f,
          float(std::max(from.top, from.bottom)) - 0.5f});
  glUseProgram(program.name);
  glBindVertexArray(vertexArray_);
  glBindTextureUnit(kUnit, texture);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  // The frame's texture is not held beyond the copy.
  glBindTextureUnit(kUnit, 0);
  return true;
}

}  // namespace gfx
